// The board drawn in a terminal: the LCD panel in grey with Unicode half blocks, scaled to fit
// the window; the seven-segment digit and the two LEDs beside it; the console log below, at
// least a third of the window and scrollable through the session; a status line at the top
// and a help line at the bottom, or the keypad's help in place of the board. It knows nothing
// of the board: the caller feeds it what the board shows and asks it for the keys typed.
//
// Only rows that changed are rewritten, so a still picture with a running clock costs one short
// row per redraw.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal_input.h"

namespace ev40 {

class TerminalView {
 public:
  static constexpr int kPanelWidth = 320;
  static constexpr int kPanelHeight = 240;
  // Below this the frame cannot hold the board; a single line asks for a larger window.
  static constexpr int kMinCols = 56;
  static constexpr int kMinRows = 18;
  // Console lines kept for scrolling back; older ones are dropped.
  static constexpr size_t kConsoleKeep = 100000;

  TerminalView(int in_fd, int out_fd);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // Raw keyboard, alternate screen, hidden cursor; stop() (or the destructor) undoes it all.
  bool start();
  void stop();
  // Ctrl-Z: gives the terminal back as it was and stops the process; once it is continued,
  // takes the terminal again and redraws everything. A SIGTSTP from outside while the view
  // runs comes out of poll_keys() as a Ctrl-Z.
  void suspend();

  // Waits until a key is typed or `timeout` passes (a zero timeout only looks).
  void wait_for_input(std::chrono::milliseconds timeout);
  // Keys typed since the last call (never blocks). An ESC still alone at the next call is the
  // Escape key.
  std::vector<TermKey> poll_keys();

  // What the board shows. Levels are the panel's: 0 white .. 15 black, row by row.
  void set_panel(const uint8_t* levels, bool on);
  void set_segments(uint8_t pattern);  // the latch byte: a 0 bit lights a segment
  void set_leds(bool left, bool right);
  void console_bytes(const std::string& iso_8859_1);
  // The console starts again with these bytes (the board went back in time), scrolled to the
  // newest line.
  void replace_console(const std::string& iso_8859_1);
  // A line of the view's own (UTF-8) on a line of its own in the console.
  void console_note(const std::string& utf8);
  void set_status(const std::string& text) { status_ = text; }
  void set_help_line(const std::string& text) { help_line_ = text; }
  // The page shown instead of the board while help is on (one string per line).
  void set_help_page(std::vector<std::string> lines) { help_page_ = std::move(lines); }
  void toggle_help() { help_on_ = !help_on_; }
  bool help_on() const { return help_on_; }

  // Moves the console by pages of the last frame's console (PgUp: -1, PgDn: +1); back at
  // the newest line it follows the log again.
  void scroll_console(int pages);
  // Whether the console shows older lines than the newest.
  bool console_scrolled() const { return scroll_top_.has_value(); }

  // Rewrites the rows that changed since the last call (all of them after start, a resume or
  // a change of window size).
  void render();

  // The console log as UTF-8 lines, the last possibly unfinished (for tests).
  const std::deque<std::string>& console_lines() const { return lines_; }

  // One frame for a window of `cols` x `rows` characters, one string per row (no cursor
  // positioning); every row takes exactly `cols` columns.
  std::vector<std::string> frame_rows(int cols, int rows);

 private:
  struct Layout {
    int panel_w, panel_h, body, console;
  };
  static Layout layout(int cols, int rows);
  const std::vector<std::string>& panel_rows(int width, int height);
  std::vector<std::string> segment_art() const;
  std::vector<std::string> side_column() const;
  void console_rows(int rows, int cols, std::vector<std::string>& screen) const;
  size_t complete_lines() const;
  void window_size(int& cols, int& rows) const;

  int in_fd_, out_fd_;
  bool started_ = false;
  struct termios_store;
  termios_store* saved_ = nullptr;
  TermKeyDecoder decoder_;

  std::array<uint8_t, kPanelWidth * kPanelHeight> levels_{};
  bool panel_on_ = false;
  // The panel as drawn at the last size, redone only when the picture or the size changes.
  std::vector<std::string> panel_cache_;
  int cache_w_ = -1, cache_h_ = -1;
  bool panel_dirty_ = true;

  uint8_t segments_ = 0xFF;
  bool led_left_ = false, led_right_ = false;
  std::deque<std::string> lines_{""};
  size_t dropped_lines_ = 0;              // lines dropped from the front of lines_ so far
  std::optional<size_t> scroll_top_;      // first line shown (absolute), unset: the newest
  std::string status_, help_line_;
  std::vector<std::string> help_page_;
  bool help_on_ = false;

  int console_height_ = 0;          // console rows of the last frame
  std::vector<std::string> shown_;  // the rows on the screen
  int shown_cols_ = 0, shown_rows_ = 0;
};

}  // namespace ev40
