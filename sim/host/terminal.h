// The board drawn in a terminal: the LCD panel in grey with Unicode half blocks, scaled to fit
// the window; the seven-segment digit and the two LEDs beside it; the console log below; a help
// line at the bottom. It knows nothing of the board: the caller feeds it what the board shows
// and asks it for the keys typed.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

class TerminalView {
 public:
  static constexpr int kPanelWidth = 320;
  static constexpr int kPanelHeight = 240;

  TerminalView(int in_fd, int out_fd);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // Raw keyboard, alternate screen, hidden cursor; stop() (or the destructor) undoes it all.
  bool start();
  void stop();

  // Bytes typed since the last call (never blocks).
  std::string poll_keys();

  // What the board shows. Levels are the panel's: 0 white .. 15 black, row by row.
  void set_panel(const uint8_t* levels, bool on);
  void set_segments(uint8_t pattern);  // the latch byte: a 0 bit lights a segment
  void set_leds(bool left, bool right);
  void console_bytes(const std::string& iso_8859_1);
  void set_status(const std::string& text) { status_ = text; }
  void set_help(const std::string& text) { help_ = text; }

  // Redraws the screen if anything changed since the last call.
  void render();

  // The console log as UTF-8 lines, the last possibly unfinished (for tests).
  const std::vector<std::string>& console_lines() const { return lines_; }

  // One frame for a window of `cols` x `rows` characters (without cursor positioning), for tests.
  std::string frame(int cols, int rows) const;

 private:
  void panel_rows(int width, int height, std::vector<std::string>& out) const;
  std::vector<std::string> segment_art() const;

  int in_fd_, out_fd_;
  bool started_ = false;
  struct termios_store;
  termios_store* saved_ = nullptr;

  std::array<uint8_t, kPanelWidth * kPanelHeight> levels_{};
  bool panel_on_ = false;
  uint8_t segments_ = 0xFF;
  bool led_left_ = false, led_right_ = false;
  std::vector<std::string> lines_{""};
  std::string status_, help_;
  std::string last_frame_;
};

}  // namespace ev40
