// The terminal view: whatever the window size, every frame fills it exactly (no line wraps or
// scrolls the screen) or asks for a larger window; the console keeps a third of the window and
// scrolls back through the session; the digit reads without colour; the panel keeps its grey
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "host/terminal.h"

namespace {

std::string plain(const std::string& line) {
  static const std::regex escape("\x1b\\[[0-9;?]*[A-Za-z]");
  return std::regex_replace(line, escape, "");
}

// Columns a line takes on screen: escape sequences take none, every UTF-8 code point one.
int columns(const std::string& line) {
  int n = 0;
  for (unsigned char c : plain(line))
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<std::string> plain_rows(ev40::TerminalView& view, int cols, int rows) {
  std::vector<std::string> out;
  for (const std::string& r : view.frame_rows(cols, rows)) out.push_back(plain(r));
  return out;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A view with a grey panel, a status and help line and `lines` numbered console lines.
struct Fixture {
  explicit Fixture(int lines) {
    std::vector<uint8_t> levels(320 * 240, 7);
    view.set_panel(levels.data(), true);
    view.set_status("status");
    view.set_help_line("q quit");
    view.set_help_page({"keypad help"});
    for (int i = 0; i < lines; ++i) view.console_bytes("line " + std::to_string(i) + "\n");
  }
  ev40::TerminalView view{-1, -1};
};

struct Size {
  int cols, rows;
};

TEST(TerminalView, EveryFrameFillsTheWindowWithAConsoleOfAThird) {
  Fixture f(300);
  for (Size s : {Size{56, 18}, Size{80, 24}, Size{120, 40}, Size{200, 60}, Size{400, 140}, Size{57, 100}}) {
    for (bool help : {false, true}) {
      if (help != f.view.help_on()) f.view.toggle_help();
      const std::vector<std::string> rows = f.view.frame_rows(s.cols, s.rows);
      const std::string where = std::to_string(s.cols) + "x" + std::to_string(s.rows) + (help ? " help" : "");
      ASSERT_EQ(static_cast<int>(rows.size()), s.rows) << where;
      for (const std::string& r : rows) EXPECT_EQ(columns(r), s.cols) << where << ": " << plain(r);
      EXPECT_NE(plain(rows.front()).find("status"), std::string::npos) << where;
      EXPECT_NE(plain(rows.back()).find("q quit"), std::string::npos) << where;
      if (help) {
        EXPECT_NE(plain(rows[1]).find("keypad help"), std::string::npos) << where;
        continue;
      }
      // The console: the rows from the first log line down, the newest complete line last.
      int first = -1;
      for (int i = 0; i < s.rows; ++i)
        if (starts_with(plain(rows[i]), "line ")) {
          first = i;
          break;
        }
      ASSERT_GE(first, 0) << where;
      EXPECT_GE(s.rows - 1 - first, (s.rows + 2) / 3) << where;
      EXPECT_TRUE(starts_with(plain(rows[rows.size() - 2]), "line 299")) << where;
    }
  }
}

TEST(TerminalView, TooSmallAWindowAsksToBeEnlarged) {
  Fixture f(3);
  for (Size s : {Size{55, 40}, Size{120, 17}, Size{20, 5}, Size{8, 2}, Size{7, 1}}) {
    const std::vector<std::string> rows = f.view.frame_rows(s.cols, s.rows);
    const std::string where = std::to_string(s.cols) + "x" + std::to_string(s.rows);
    ASSERT_EQ(static_cast<int>(rows.size()), s.rows) << where;
    std::string all;
    for (const std::string& r : rows) {
      EXPECT_EQ(columns(r), s.cols) << where;
      all += plain(r);
    }
    EXPECT_EQ(all.find("line"), std::string::npos) << where << ": no part of the board is drawn";
    EXPECT_NE(all.find("q quit"), std::string::npos) << where << ": no way out shown";
    if (s.cols >= 20 && s.rows >= 3) {
      EXPECT_NE(all.find("Enlarge the window"), std::string::npos) << where;
      EXPECT_NE(all.find("to 56x18"), std::string::npos) << where;
    }
  }
}

// Scrolling back shows every line of the session, a page at a time; the view stays put while
// new lines arrive and follows the log again once back at the newest line.
TEST(TerminalView, ConsoleScrollsBackThroughTheWholeSession) {
  Fixture f(300);
  const Size s{80, 24};
  const auto console = [&] {
    std::vector<std::string> lines;
    for (const std::string& r : plain_rows(f.view, s.cols, s.rows))
      if (starts_with(r, "line ")) lines.push_back(r.substr(0, r.find_last_not_of(' ') + 1));
    return lines;
  };
  std::vector<std::string> seen = console();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "line 299");
  for (int page = 0; page < 400 && seen.front() != "line 0"; ++page) {
    f.view.scroll_console(-1);
    const std::vector<std::string> shown = console();
    ASSERT_FALSE(shown.empty());
    // Pages overlap or touch: no line is skipped on the way back.
    const int newest = std::stoi(shown.back().substr(5)), oldest_seen = std::stoi(seen.front().substr(5));
    EXPECT_GE(newest + 1, oldest_seen) << "a line skipped";
    seen = shown;
  }
  EXPECT_EQ(seen.front(), "line 0");
  EXPECT_TRUE(f.view.console_scrolled());
  const std::vector<std::string> rows = plain_rows(f.view, s.cols, s.rows);
  EXPECT_NE(rows[rows.size() - 2].find("newer lines below"), std::string::npos);

  f.view.console_bytes("line 300\n");  // the page read stays where it is
  EXPECT_EQ(console(), seen);
  f.view.scroll_console(-1);  // nothing before the first line
  EXPECT_EQ(console(), seen);
  for (int page = 0; page < 400 && f.view.console_scrolled(); ++page) f.view.scroll_console(+1);
  EXPECT_FALSE(f.view.console_scrolled());
  EXPECT_EQ(console().back(), "line 300");
}

TEST(TerminalView, ConsoleIsShownAsUtf8WithNotesOnLinesOfTheirOwn) {
  ev40::TerminalView view(-1, -1);
  view.console_bytes(" Abre la caja n\xFAmero 3\n Est\xE1 libre");
  view.console_note("ev40sim: note");
  view.console_bytes("x");
  ASSERT_EQ(view.console_lines().size(), 4u);
  EXPECT_EQ(view.console_lines()[0], " Abre la caja n\u00famero 3");
  EXPECT_EQ(view.console_lines()[1], " Est\u00e1 libre");
  EXPECT_EQ(view.console_lines()[2], "ev40sim: note");
  EXPECT_EQ(view.console_lines()[3], "x");  // the unfinished line is kept
}

// The digit's art with colour stripped: lit segments are heavy lines, dark ones light dashes.
TEST(TerminalView, DigitReadsWithoutColour) {
  struct DigitCase {
    uint8_t pattern;
    std::vector<std::string> art;  // the five art rows
  };
  const std::vector<DigitCase> digits = {
      {0x9f, {" \u254c\u254c\u254c\u254c ", "\u254e    \u2503", " \u254c\u254c\u254c\u254c ",
              "\u254e    \u2503", " \u254c\u254c\u254c\u254c \u00b7"}},  // 1: b and c
      {0x00, {" \u2501\u2501\u2501\u2501 ", "\u2503    \u2503", " \u2501\u2501\u2501\u2501 ",
              "\u2503    \u2503", " \u2501\u2501\u2501\u2501 \u25cf"}},  // everything lit
      {0xff, {" \u254c\u254c\u254c\u254c ", "\u254e    \u254e", " \u254c\u254c\u254c\u254c ",
              "\u254e    \u254e", " \u254c\u254c\u254c\u254c \u00b7"}},  // dark
  };
  for (const DigitCase& d : digits) {
    Fixture f(0);
    f.view.set_segments(d.pattern);
    const std::vector<std::string> rows = plain_rows(f.view, 80, 24);
    size_t at = 0;
    while (at < rows.size() && rows[at].find("Display") == std::string::npos) ++at;
    ASSERT_LT(at + 5, rows.size());
    const size_t col = rows[at].find("Display");
    for (size_t i = 0; i < 5; ++i) {
      const std::string& r = rows[at + 1 + i];
      // Byte offsets differ from columns once multi-byte characters come; find the art instead.
      EXPECT_NE(r.find("  " + d.art[i]), std::string::npos)
          << "pattern " << int(d.pattern) << " row " << i << ": " << r.substr(std::min(col, r.size()));
    }
  }
}

// xterm grey colour of the top pixel of the first panel cell.
int first_cell_colour(ev40::TerminalView& view) {
  std::string all;
  for (const std::string& r : view.frame_rows(80, 24)) all += r;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(all, m, std::regex("\x1b\\[38;5;([0-9]+)m")));
  return std::stoi(m[1]);
}

TEST(TerminalView, PanelLevelsRunFromWhiteToBlackAndDarkWhenOff) {
  ev40::TerminalView view(-1, -1);
  std::vector<uint8_t> levels(320 * 240, 0);
  view.set_panel(levels.data(), true);
  EXPECT_EQ(first_cell_colour(view), 231);  // level 0: white
  std::fill(levels.begin(), levels.end(), 15);
  view.set_panel(levels.data(), true);
  EXPECT_EQ(first_cell_colour(view), 16);  // level 15: black
  std::fill(levels.begin(), levels.end(), 0);
  view.set_panel(levels.data(), false);
  EXPECT_EQ(first_cell_colour(view), 16);  // video off: a dark panel
}

}  // namespace
