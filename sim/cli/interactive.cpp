#include "cli/interactive.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <deque>
#include <thread>

#include "host/png.h"
#include "host/terminal.h"

namespace ev40 {

namespace {

// A keystroke is a press held long enough for the firmware's 30 ms debounce, then a pause long
// enough for its 100 ms release debounce, so that keys typed quickly are all taken.
constexpr Picos kHold = kPicosPerSecond * 15 / 100;
constexpr Picos kGap = kPicosPerSecond * 15 / 100;
// Simulated time per screen update (and per look at the keyboard).
constexpr Picos kFrame = kPicosPerSecond / 50;

int keypad_key(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool interactive_possible() { return isatty(0) && isatty(1); }

StopReason run_interactive(RunContext& ctx, const RunLimits& limits, const std::string& png_path,
                           const volatile int& interrupted) {
  Board& board = ctx.board;
  TerminalView view(0, 1);
  view.set_help("keys 0-9 a-f: keypad  (A/C+digit open/close, digit free, E customers, B status, "
                "D sales, F closing)  q: quit");
  board.add_uart0_sink([&view](uint8_t b) { view.console_bytes(std::string(1, static_cast<char>(b))); });

  // The panel as a PNG, rewritten whenever the picture changes.
  bool png_failed = false;
  auto previous = board.lcd().on_frame;
  board.lcd().on_frame = [&, previous](const Lcd::Levels& levels, bool on) {
    if (previous) previous(levels, on);
    if (png_failed) return;
    std::string err;
    if (!write_png_grey8(png_path, Lcd::kWidth, Lcd::kHeight, Lcd::to_grey8(levels).data(), &err)) png_failed = true;
  };

  if (!view.start()) return StopReason::Request;

  std::deque<int> typed;
  int held = -1;
  Picos release_at = 0, next_press = 0;
  const auto host_start = std::chrono::steady_clock::now();
  const Picos sim_start = board.now();
  StopReason why = StopReason::Request;
  bool quit = false;

  while (!quit && !interrupted) {
    for (char c : view.poll_keys()) {
      if (c == 'q' || c == 'Q' || c == 3 /* Ctrl-C */) quit = true;
      else if (int k = keypad_key(c); k >= 0) typed.push_back(k);
    }
    if (quit) break;

    // Play the typed keys one after another on the keypad.
    Picos now = board.now();
    if (held >= 0 && now >= release_at) {
      board.keypad().release(held);
      held = -1;
      next_press = now + kGap;
    }
    if (held < 0 && !typed.empty() && now >= next_press) {
      held = typed.front();
      typed.pop_front();
      board.keypad().press(held);
      release_at = now + kHold;
    }

    RunLimits step = limits;
    step.until = std::min({limits.until, now + kFrame, ctx.pause_at});
    why = board.run(step);
    ctx.run_between();

    const Lcd& lcd = board.lcd();
    if (lcd.levels().size() == static_cast<size_t>(Lcd::kWidth * Lcd::kHeight))
      view.set_panel(lcd.levels().data(), lcd.panel_on());
    view.set_segments(board.segs().pattern());
    view.set_leds(board.leds().left(), board.leds().right());
    char status[96];
    std::snprintf(status, sizeof status, "ev40sim  Embest S3CEV40  checkout-queue manager      t = %.2f s",
                  picos_to_seconds(board.now()));
    view.set_status(status);
    view.render();

    if (why != StopReason::Time || board.now() >= limits.until) break;
    // Keep to the board's own pace: simulated time never runs ahead of the host's clock.
    const auto due = host_start + std::chrono::nanoseconds((board.now() - sim_start) / 1000);
    std::this_thread::sleep_until(due);
  }
  view.stop();
  if (quit || interrupted) why = StopReason::Request;
  return why;
}

}  // namespace ev40
