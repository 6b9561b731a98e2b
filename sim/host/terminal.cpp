#include "host/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace ev40 {

struct TerminalView::termios_store {
  termios saved;
  struct sigaction winch;
  struct sigaction tstp;
};

namespace {

constexpr int kSideWidth = 14;

// A change of window size interrupts the view's wait, so that it redraws at once.
void on_winch(int) {}

// A stop asked from outside (kill -TSTP, a job-control shell's suspend of a pipeline): taken
// like Ctrl-Z at the next look at the keyboard, so the terminal is put back before stopping.
volatile std::sig_atomic_t g_stop_asked = 0;
void on_tstp(int) { g_stop_asked = 1; }

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;  // a change of window size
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

std::string reverse(const std::string& s) { return "\x1b[7m " + s + " \x1b[0m"; }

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
  // No line editing, no echo, no signals: q, Ctrl-C and Ctrl-Z arrive as bytes, so that the
  // view ends or suspends itself with the terminal put back in order.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
  started_ = true;
  struct sigaction winch {};
  winch.sa_handler = on_winch;  // without SA_RESTART: poll() returns early
  sigemptyset(&winch.sa_mask);
  sigaction(SIGWINCH, &winch, &saved_->winch);
  struct sigaction tstp = winch;
  tstp.sa_handler = on_tstp;
  sigaction(SIGTSTP, &tstp, &saved_->tstp);
  write_all(out_fd_, "\x1b[?1049h\x1b[?25l\x1b[2J");
  shown_.clear();
  return true;
}

void TerminalView::stop() {
  if (!started_) return;
  write_all(out_fd_, "\x1b[0m\x1b[?25h\x1b[?1049l");
  tcsetattr(in_fd_, TCSANOW, &saved_->saved);
  sigaction(SIGWINCH, &saved_->winch, nullptr);
  sigaction(SIGTSTP, &saved_->tstp, nullptr);
  started_ = false;
}

void TerminalView::suspend() {
  stop();
  // Stops here until the shell continues the process (fg). The whole process group stops, as
  // when the terminal itself takes a Ctrl-Z: a parent waiting for the view (`make run`) must
  // stop too, or the shell, waiting for that parent, never gets its terminal back. Where nothing
  // could continue the group (no job control), the signal is discarded and the view carries on.
  ::kill(0, SIGTSTP);
  start();
}

void TerminalView::wait_for_input(std::chrono::milliseconds timeout) {
  pollfd p{in_fd_, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, timeout.count())));
}

std::vector<TermKey> TerminalView::poll_keys() {
  std::string bytes;
  pollfd p{in_fd_, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    char buf[256];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  // A sequence's bytes come together; one still unfinished a whole poll later is not one.
  std::vector<TermKey> keys = bytes.empty() ? decoder_.flush() : decoder_.feed(bytes);
  if (g_stop_asked) {
    g_stop_asked = 0;
    keys.push_back(TermKey{TermKey::Char, 0x1A});
  }
  return keys;
}

void TerminalView::set_panel(const uint8_t* levels, bool on) {
  if (on == panel_on_ && std::equal(levels, levels + levels_.size(), levels_.begin())) return;
  std::copy(levels, levels + levels_.size(), levels_.begin());
  panel_on_ = on;
  panel_dirty_ = true;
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
  while (lines_.size() > kConsoleKeep) {
    lines_.pop_front();
    ++dropped_lines_;
  }
}

void TerminalView::replace_console(const std::string& bytes) {
  lines_ = {""};
  dropped_lines_ = 0;
  scroll_top_.reset();
  console_bytes(bytes);
}

void TerminalView::console_note(const std::string& utf8) {
  if (!lines_.back().empty()) lines_.emplace_back();
  lines_.back() = utf8;
  lines_.emplace_back();
}

// Lines of the log that are shown: all of them, the unfinished last one too unless it is
// still empty.
size_t TerminalView::complete_lines() const {
  size_t count = lines_.size();
  if (count > 1 && lines_.back().empty()) --count;
  return count;
}

void TerminalView::scroll_console(int pages) {
  const size_t end = dropped_lines_ + complete_lines();
  const size_t height = static_cast<size_t>(std::max(console_height_, 2));
  if (end <= height) return;  // all of it is on screen already
  const size_t newest_top = end - height;
  const long page = static_cast<long>(std::max<size_t>(1, height - 2));
  const long top = static_cast<long>(scroll_top_ ? *scroll_top_ : newest_top);
  const long moved = std::max(static_cast<long>(dropped_lines_), top + pages * page);
  if (moved >= static_cast<long>(newest_top)) scroll_top_.reset();
  else scroll_top_ = static_cast<size_t>(moved);
}

// The panel as `height` rows of `width` half-block characters; each character is two pixels
// stacked, each pixel the mean level of the panel area it stands for.
const std::vector<std::string>& TerminalView::panel_rows(int width, int height) {
  if (!panel_dirty_ && width == cache_w_ && height == cache_h_) return panel_cache_;
  panel_dirty_ = false;
  cache_w_ = width;
  cache_h_ = height;
  panel_cache_.clear();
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
    panel_cache_.push_back(line);
  }
  return panel_cache_;
}

// The digit as five lines of box-drawing art. Lit segments are heavy lines (and bright red),
// dark ones light dashes (and grey), so that the digit reads without colour too.
std::vector<std::string> TerminalView::segment_art() const {
  auto lit = [&](int bit) { return !(segments_ >> bit & 1); };
  auto bar = [&](int bit) {
    return lit(bit) ? std::string("\x1b[1;91m\u2501\u2501\u2501\u2501\x1b[0m")
                    : std::string("\x1b[90m\u254c\u254c\u254c\u254c\x1b[0m");
  };
  auto post = [&](int bit) {
    return lit(bit) ? std::string("\x1b[1;91m\u2503\x1b[0m") : std::string("\x1b[90m\u254e\x1b[0m");
  };
  constexpr int a = 7, b = 6, c = 5, dp = 4, d = 3, e = 2, g = 1, f = 0;
  const std::string point = lit(dp) ? "\x1b[1;91m\u25cf\x1b[0m" : "\x1b[90m\u00b7\x1b[0m";
  return {
      " " + bar(a) + " ",
      post(f) + "    " + post(b),
      " " + bar(g) + " ",
      post(e) + "    " + post(c),
      " " + bar(d) + " " + point,
  };
}

std::vector<std::string> TerminalView::side_column() const {
  std::vector<std::string> side = {"\x1b[1mDisplay\x1b[0m"};
  for (auto& s : segment_art()) side.push_back("  " + s);
  side.push_back("");
  side.push_back("\x1b[1mLEDs\x1b[0m");
  auto led = [](bool on) {
    return on ? std::string("\x1b[1;92m\u25cf on \x1b[0m") : std::string("\x1b[90m\u25cb off\x1b[0m");
  };
  side.push_back("  1 " + led(led_left_));
  side.push_back("  2 " + led(led_right_));
  return side;
}

// The panel takes what the side column, a console of a third of the window, the status and
// the help line leave, keeping its 4:3 shape (two pixels per character cell, stacked); the
// console gets every row the panel does not need.
TerminalView::Layout TerminalView::layout(int cols, int rows) {
  const int console_min = (rows + 2) / 3;
  const int max_w = cols - kSideWidth - 2;
  const int max_h = rows - 2 - console_min;
  double scale = std::max(static_cast<double>(kPanelWidth) / max_w,
                          static_cast<double>(kPanelHeight) / (2.0 * max_h));
  scale = std::max(scale, 1.0);
  Layout l;
  l.panel_w = static_cast<int>(kPanelWidth / scale);
  l.panel_h = static_cast<int>(kPanelHeight / scale / 2);
  l.body = std::max(l.panel_h, 10);  // the side column's height
  l.console = rows - 2 - l.body;
  return l;
}

void TerminalView::console_rows(int height, int cols, std::vector<std::string>& screen) const {
  const size_t count = complete_lines();
  const size_t end = dropped_lines_ + count;
  const size_t h = static_cast<size_t>(height);
  size_t top, shown = h;
  if (scroll_top_) {
    shown = h - 1;  // the last row says that newer lines wait below
    top = std::max(*scroll_top_, dropped_lines_);
  } else {
    top = end > h ? end - h : dropped_lines_;
  }
  for (size_t i = 0; i < shown; ++i) {
    const size_t k = top + i;
    screen.push_back(fit(k < end ? lines_[k - dropped_lines_] : std::string(), cols));
  }
  if (scroll_top_) {
    const size_t newer = end > top + shown ? end - top - shown : 0;
    screen.push_back(fit("\x1b[7m \u25bc " + std::to_string(newer) + " newer lines below: PgDn \x1b[0m", cols));
  }
}

std::vector<std::string> TerminalView::frame_rows(int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  std::vector<std::string> screen;
  if (cols < kMinCols || rows < kMinRows) {
    // Short lines, so that even a tiny window shows how to go on; q first when only one fits.
    std::vector<std::string> ask = {"Enlarge the window", "to " + std::to_string(kMinCols) + "x" + std::to_string(kMinRows) +
                                    " (now " + std::to_string(cols) + "x" + std::to_string(rows) + ")", "q quits"};
    if (rows < static_cast<int>(ask.size())) ask = {"q quits; enlarge the window"};
    const int top = (rows - static_cast<int>(ask.size())) / 2;
    for (int i = 0; i < rows; ++i) {
      const int k = i - top;
      screen.push_back(fit(k >= 0 && k < static_cast<int>(ask.size()) ? ask[k] : std::string(), cols));
    }
    return screen;
  }
  const Layout l = layout(cols, rows);
  console_height_ = l.console;
  screen.push_back(fit("\x1b[1m" + reverse(status_), cols));
  if (help_on_) {
    for (int i = 0; i < rows - 2; ++i)
      screen.push_back(fit(i < static_cast<int>(help_page_.size()) ? help_page_[i] : std::string(), cols));
  } else {
    const std::vector<std::string>& panel = panel_rows(l.panel_w, l.panel_h);
    const std::vector<std::string> side = side_column();
    for (int i = 0; i < l.body; ++i) {
      const std::string& left = i < l.panel_h ? panel[i] : std::string();
      const std::string right = i < static_cast<int>(side.size()) ? side[i] : std::string();
      screen.push_back(fit(left, l.panel_w) + "  " + fit(right, cols - l.panel_w - 2));
    }
    console_rows(l.console, cols, screen);
  }
  screen.push_back(fit(reverse(help_line_), cols));
  return screen;
}

void TerminalView::window_size(int& cols, int& rows) const {
  winsize ws{};
  cols = 80;
  rows = 24;
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
}

void TerminalView::render() {
  if (!started_) return;
  int cols, rows;
  window_size(cols, rows);
  std::string out;
  if (cols != shown_cols_ || rows != shown_rows_) {
    shown_.clear();
    shown_cols_ = cols;
    shown_rows_ = rows;
    out = "\x1b[2J";
  }
  const std::vector<std::string> screen = frame_rows(cols, rows);
  shown_.resize(screen.size());
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == shown_[i]) continue;
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + screen[i];
    shown_[i] = screen[i];
  }
  if (!out.empty()) write_all(out_fd_, out);
}

}  // namespace ev40
