// The terminal view: whatever the window size, every frame fills it exactly (no line wraps or
// scrolls the screen), the newest console lines stay visible, and the panel keeps its grey order.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/terminal.h"

namespace {

std::vector<std::string> lines_of(const std::string& frame) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = frame.find("\r\n", start);
    out.push_back(frame.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 2;
  }
}

// Columns a line takes on screen: escape sequences take none, every UTF-8 code point one.
int columns(const std::string& line) {
  std::string plain = std::regex_replace(line, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  int n = 0;
  for (unsigned char c : plain)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string plain(const std::string& line) {
  return std::regex_replace(line, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
}

TEST(TerminalView, EveryFrameFillsTheWindowExactly) {
  ev40::TerminalView view(-1, -1);
  std::vector<uint8_t> levels(320 * 240, 7);
  view.set_panel(levels.data(), true);
  view.set_status("status");
  view.set_help("help");
  for (int i = 0; i < 40; ++i) view.console_bytes("line " + std::to_string(i) + "\n");
  struct Size { int cols, rows; };
  for (Size s : {Size{80, 24}, Size{120, 40}, Size{200, 60}, Size{400, 140}, Size{57, 17}}) {
    auto lines = lines_of(view.frame(s.cols, s.rows));
    ASSERT_EQ(static_cast<int>(lines.size()), s.rows) << s.cols << "x" << s.rows;
    for (auto& l : lines) EXPECT_EQ(columns(l), s.cols) << s.cols << "x" << s.rows << ": " << plain(l);
    EXPECT_NE(plain(lines.front()).find("status"), std::string::npos);
    EXPECT_NE(plain(lines.back()).find("help"), std::string::npos);
    // The newest complete line of the log is the last console line shown.
    EXPECT_EQ(plain(lines[lines.size() - 2]).rfind("line 39", 0), 0u) << s.cols << "x" << s.rows;
  }
}

TEST(TerminalView, ConsoleIsShownAsUtf8) {
  ev40::TerminalView view(-1, -1);
  view.console_bytes(" Abre la caja n\xFAmero 3\n Est\xE1 libre");
  ASSERT_EQ(view.console_lines().size(), 2u);
  EXPECT_EQ(view.console_lines()[0], " Abre la caja n\u00famero 3");
  EXPECT_EQ(view.console_lines()[1], " Est\u00e1 libre");  // the unfinished line is kept
}

// xterm grey colour of the top pixel of the first panel cell.
int first_cell_colour(const std::string& frame) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(frame, m, std::regex("\x1b\\[38;5;([0-9]+)m")));
  return std::stoi(m[1]);
}

TEST(TerminalView, PanelLevelsRunFromWhiteToBlackAndDarkWhenOff) {
  ev40::TerminalView view(-1, -1);
  std::vector<uint8_t> levels(320 * 240, 0);
  view.set_panel(levels.data(), true);
  EXPECT_EQ(first_cell_colour(view.frame(80, 24)), 231);  // level 0: white
  std::fill(levels.begin(), levels.end(), 15);
  view.set_panel(levels.data(), true);
  EXPECT_EQ(first_cell_colour(view.frame(80, 24)), 16);  // level 15: black
  std::fill(levels.begin(), levels.end(), 0);
  view.set_panel(levels.data(), false);
  EXPECT_EQ(first_cell_colour(view.frame(80, 24)), 16);  // video off: a dark panel
}

}  // namespace
