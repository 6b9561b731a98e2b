#include "host/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace ev40 {

struct TerminalView::termios_store {
  termios saved;
};

namespace {

constexpr int kSideWidth = 14;  // the seven-segment digit and the LEDs
constexpr int kMinConsole = 5;  // console lines kept visible under the panel

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// xterm's 256-colour palette: 16 is black, 231 white, 232..255 the grey ramp between.
int grey_colour(double brightness) {
  if (brightness <= 0.02) return 16;
  if (brightness >= 0.98) return 231;
  return 232 + static_cast<int>(std::lround(brightness * 23));
}

// Cuts UTF-8 text to `width` columns (escape sequences kept), then pads it with blanks.
std::string fit(const std::string& s, int width) {
  std::string out;
  int w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == 0x1B) {
      size_t end = s.find('m', i);
      if (end == std::string::npos) break;
      out.append(s, i, end - i + 1);
      i = end;
      continue;
    }
    if ((c & 0xC0) != 0x80) {
      if (w == width) break;
      ++w;
    }
    out += static_cast<char>(c);
  }
  out += "\x1b[0m";
  out.append(static_cast<size_t>(std::max(0, width - w)), ' ');
  return out;
}

}  // namespace

TerminalView::TerminalView(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

TerminalView::~TerminalView() {
  stop();
  delete saved_;
}

bool TerminalView::start() {
  if (started_) return true;
  saved_ = saved_ ? saved_ : new termios_store;
  if (tcgetattr(in_fd_, &saved_->saved) != 0) return false;
  termios raw = saved_->saved;
  // No line editing, no echo, no signals: q and Ctrl-C arrive as bytes and end the run cleanly.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
  started_ = true;
  write_all(out_fd_, "\x1b[?1049h\x1b[?25l\x1b[2J");
  last_frame_.clear();
  return true;
}

void TerminalView::stop() {
  if (!started_) return;
  write_all(out_fd_, "\x1b[0m\x1b[?25h\x1b[?1049l");
  tcsetattr(in_fd_, TCSANOW, &saved_->saved);
  started_ = false;
}

std::string TerminalView::poll_keys() {
  std::string keys;
  pollfd p{in_fd_, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    char buf[64];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n <= 0) break;
    keys.append(buf, static_cast<size_t>(n));
  }
  return keys;
}

void TerminalView::set_panel(const uint8_t* levels, bool on) {
  std::copy(levels, levels + levels_.size(), levels_.begin());
  panel_on_ = on;
}

void TerminalView::set_segments(uint8_t pattern) { segments_ = pattern; }

void TerminalView::set_leds(bool left, bool right) {
  led_left_ = left;
  led_right_ = right;
}

void TerminalView::console_bytes(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c == '\n') {
      lines_.emplace_back();
      continue;
    }
    std::string& line = lines_.back();
    if (c < 0x20 || c == 0x7F) continue;  // a log has no other control characters worth showing
    if (c < 0x80) {
      line += static_cast<char>(c);
    } else {  // ISO-8859-1 is the first 256 code points: two UTF-8 bytes each
      line += static_cast<char>(0xC0 | (c >> 6));
      line += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Only what fits on a screen is ever shown; keep a little more for a taller window.
  constexpr size_t kKeep = 500;
  if (lines_.size() > kKeep) lines_.erase(lines_.begin(), lines_.end() - kKeep);
}

// The panel as `height` rows of `width` half-block characters; each character is two pixels
// stacked, each pixel the mean level of the panel area it stands for.
void TerminalView::panel_rows(int width, int height, std::vector<std::string>& out) const {
  double sx = static_cast<double>(kPanelWidth) / width;
  double sy = static_cast<double>(kPanelHeight) / (2.0 * height);
  auto pixel = [&](int vx, int vy) {
    if (!panel_on_) return 16;  // video off: the panel is dark
    int x0 = static_cast<int>(vx * sx), x1 = std::max(x0 + 1, static_cast<int>((vx + 1) * sx));
    int y0 = static_cast<int>(vy * sy), y1 = std::max(y0 + 1, static_cast<int>((vy + 1) * sy));
    x1 = std::min(x1, kPanelWidth);
    y1 = std::min(y1, kPanelHeight);
    int sum = 0, n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += levels_[y * kPanelWidth + x], ++n;
    double level = n ? static_cast<double>(sum) / n : 0;
    return grey_colour(1.0 - level / 15.0);
  };
  for (int row = 0; row < height; ++row) {
    std::string line;
    int fg = -1, bg = -1;
    for (int col = 0; col < width; ++col) {
      int top = pixel(col, 2 * row), bottom = pixel(col, 2 * row + 1);
      if (top != fg) line += "\x1b[38;5;" + std::to_string(fg = top) + "m";
      if (bottom != bg) line += "\x1b[48;5;" + std::to_string(bg = bottom) + "m";
      line += "\u2580";
    }
    line += "\x1b[0m";
    out.push_back(line);
  }
}

// The digit as seven lines of box-drawing art; lit segments red, dark ones dim.
std::vector<std::string> TerminalView::segment_art() const {
  auto lit = [&](int bit) { return !(segments_ >> bit & 1); };
  auto seg = [&](int bit, const char* s) {
    return std::string(lit(bit) ? "\x1b[1;91m" : "\x1b[90m") + s + "\x1b[0m";
  };
  constexpr int a = 7, b = 6, c = 5, dp = 4, d = 3, e = 2, g = 1, f = 0;
  std::string bar = "\u2501\u2501\u2501\u2501";
  return {
      " " + seg(a, bar.c_str()) + " ",
      seg(f, "\u2503") + "    " + seg(b, "\u2503"),
      seg(f, "\u2503") + "    " + seg(b, "\u2503"),
      " " + seg(g, bar.c_str()) + " ",
      seg(e, "\u2503") + "    " + seg(c, "\u2503"),
      seg(e, "\u2503") + "    " + seg(c, "\u2503"),
      " " + seg(d, bar.c_str()) + " " + seg(dp, "\u25cf"),
  };
}

std::string TerminalView::frame(int cols, int rows) const {
  cols = std::max(cols, 40);
  rows = std::max(rows, 16);
  // The panel takes what the side column, the console and the help line leave, keeping its
  // 4:3 shape (two pixels per character cell, stacked).
  int max_w = cols - kSideWidth - 2;
  int max_h = rows - 1 - 1 - kMinConsole;  // title, help, console
  double scale = std::max(static_cast<double>(kPanelWidth) / max_w,
                          static_cast<double>(kPanelHeight) / (2.0 * max_h));
  scale = std::max(scale, 1.0);
  int pw = static_cast<int>(kPanelWidth / scale);
  int ph = static_cast<int>(kPanelHeight / scale / 2);

  std::vector<std::string> panel;
  panel_rows(pw, ph, panel);

  std::vector<std::string> side = {"\x1b[1mDisplay\x1b[0m"};
  for (auto& s : segment_art()) side.push_back("  " + s);
  side.push_back("");
  side.push_back("\x1b[1mLEDs\x1b[0m");
  auto led = [](bool on) { return on ? std::string("\x1b[1;92m\u25cf on \x1b[0m") : std::string("\x1b[90m\u25cb off\x1b[0m"); };
  side.push_back("  1 " + led(led_left_));
  side.push_back("  2 " + led(led_right_));

  std::vector<std::string> screen;
  screen.push_back(fit("\x1b[1;7m " + status_ + " \x1b[0m", cols));
  int body = std::max(ph, static_cast<int>(side.size()));
  for (int i = 0; i < body; ++i) {
    std::string left = i < ph ? panel[i] : std::string();
    std::string right = i < static_cast<int>(side.size()) ? side[i] : std::string();
    screen.push_back(fit(left, pw) + "  " + fit(right, cols - pw - 2));
  }
  int console_rows = rows - 1 - static_cast<int>(screen.size());
  // The newest lines of the log, the unfinished one last.
  size_t count = lines_.size();
  if (count > 1 && lines_.back().empty()) --count;
  size_t first = count > static_cast<size_t>(console_rows) ? count - console_rows : 0;
  for (int i = 0; i < console_rows; ++i) {
    size_t k = first + i;
    screen.push_back(fit(k < count ? lines_[k] : std::string(), cols));
  }
  screen.push_back(fit("\x1b[7m " + help_ + " \x1b[0m", cols));

  std::string out;
  for (size_t i = 0; i < screen.size(); ++i) {
    out += screen[i];
    if (i + 1 < screen.size()) out += "\r\n";
  }
  return out;
}

void TerminalView::render() {
  winsize ws{};
  int cols = 80, rows = 24;
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  std::string f = frame(cols, rows);
  if (f == last_frame_) return;
  last_frame_ = f;
  write_all(out_fd_, "\x1b[H" + f);
}

}  // namespace ev40
