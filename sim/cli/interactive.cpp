#include "cli/interactive.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <memory>

#include "host/keystrokes.h"
#include "host/pacer.h"
#include "host/png.h"
#include "host/terminal.h"

namespace ev40 {

namespace {

using HostClock = std::chrono::steady_clock;

// Host time between runs of the board while it keeps a pace: short while what it shows moves,
// longer once it has shown a still picture for a while. A key typed wakes the view at once
// either way, and the board first catches up with the host's clock, so the press lands on time.
// (Each run ends inside one pass of the firmware's main loop, which fast-forward cannot jump
// over, so fewer runs at rest cost far less.)
constexpr std::chrono::milliseconds kTick{20};
constexpr std::chrono::milliseconds kRestTick{200};
constexpr std::chrono::milliseconds kRestAfter{500};
// While paused nothing changes but what is typed, which wakes the view at once.
constexpr std::chrono::milliseconds kPausedTick{250};
// At most this many redraws a second; typing redraws at once.
constexpr std::chrono::milliseconds kDrawInterval{40};
// Simulated time per run of the board when it runs as fast as it can, between looks at the
// host's clock.
constexpr Picos kMaxSpeedSlice = kPicosPerSecond / 100;

int keypad_key(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = std::tolower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* kHelpLine =
    "q quit  ? help  space pause  r reset  < back 5 s  +/- speed  PgUp/PgDn console  keys 0-9 a-f press the keypad";

// How far back `<` takes the board, in simulated time.
constexpr Picos kBackStep = 5 * kPicosPerSecond;
// How long the status line says where the board came from after going back.
constexpr std::chrono::seconds kJumpNoteFor{4};

std::vector<std::string> help_page() {
  return {
      "\x1b[1mThe keypad\x1b[0m: type the key's label (0-9, a-f) to press it",
      "",
      "  \u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510",
      "  \u2502 0 free 1  \u2502 1 free 2  \u2502 2 free 3  \u2502 3 free 4  \u2502",
      "  \u2502 4 free 5  \u2502 5 free 6  \u2502 6 free 7  \u2502 7 free 8  \u2502",
      "  \u2502 8 free 9  \u2502 9 free 10 \u2502 A open +n \u2502 B status  \u2502",
      "  \u2502 C close +n\u2502 D sales   \u2502 E waiting \u2502 F closing \u2502",
      "  \u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518",
      "",
      "  digit n     checkout n+1 reports that it is free (0 is checkout 1, 9 is checkout 10)",
      "  A, digit n  open checkout n+1          C, digit n  close it (plays its announcement)",
      "  E           customers waiting / no longer waiting (both LEDs follow)",
      "  B           status report of every checkout on the console",
      "  D           sales period: every closed checkout opens, free",
      "  F           closing time: every checkout closes",
      "",
      "\x1b[1mThe view\x1b[0m: space pause/resume  r reset the board  + - speed 1x 2x 5x max",
      "  < (or ,) back 5 s: the board runs on from that moment, the console and the files as they",
      "  were then (the event log marks the jump)",
      "  PgUp PgDn scroll the console  Ctrl-Z suspend  ? or h this help (Esc closes)  q quit",
  };
}

}  // namespace

bool interactive_possible() { return isatty(0) && isatty(1); }

StopReason run_interactive(RunContext& ctx, const RunLimits& limits, volatile int& interrupted) {
  Board& board = ctx.board;
  TerminalView view(0, 1);
  view.set_help_line(kHelpLine);
  view.set_help_page(help_page());
  // The board outlives the view: its sinks reach the view through a pointer cleared at the end.
  auto shown = std::make_shared<TerminalView*>(&view);
  board.add_uart0_sink([shown](uint8_t b) {
    if (*shown) (*shown)->console_bytes(std::string(1, static_cast<char>(b)));
  });
  // The board's own diagnostics would tear the picture apart on stderr: they go to the console
  // pane, marked as the simulator's.
  board.set_diagnostic_sink([shown](const std::string& line) {
    if (*shown) (*shown)->console_note(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
  });

  // The panel as a PNG when asked for, rewritten whenever the picture changes.
  if (ctx.opts.lcd_png) {
    const std::string path = *ctx.opts.lcd_png;
    auto previous = board.lcd().on_frame;
    board.lcd().on_frame = [&ctx, previous, path, failed = false](const Lcd::Levels& levels, bool on) mutable {
      if (previous) previous(levels, on);
      if (failed) return;
      std::string err;
      if (!write_png_grey8(path, Lcd::kWidth, Lcd::kHeight, Lcd::to_grey8(levels).data(), &err)) {
        failed = true;
        ctx.output_error("--lcd-png " + err);
      }
    };
    // Going back, the picture of that moment.
    if (ctx.timeline)
      ctx.timeline->add_jump_observer([&board, path](const Timeline::Jump&) {
        std::string err;
        write_png_grey8(path, Lcd::kWidth, Lcd::kHeight, Lcd::to_grey8(board.lcd().levels()).data(), &err);
      });
  }

  // The last moment (host time) the board showed something new: a picture, a digit, the LEDs,
  // console text.
  // Shared, since the board's hooks outlive this function.
  auto last_change = std::make_shared<HostClock::time_point>(HostClock::now());
  const auto changed = [last_change] { *last_change = HostClock::now(); };
  {
    auto previous = board.lcd().on_frame;
    board.lcd().on_frame = [previous, changed](const Lcd::Levels& levels, bool on) {
      if (previous) previous(levels, on);
      changed();
    };
    auto previous_leds = board.leds().on_change;
    board.leds().on_change = [previous_leds, changed](bool left, bool right) {
      if (previous_leds) previous_leds(left, right);
      changed();
    };
    board.add_uart0_sink([changed](uint8_t) { changed(); });
  }

  KeyStrokes typed(board);
  PendingCommand pending(board, typed);
  // Going back: the command waiting for its digit as it was then.
  std::string jumped;  // where the last jump came from, for the status line
  auto jumped_at = HostClock::time_point{};
  if (Timeline* tl = ctx.timeline) {
    tl->add_output({[&pending] { return uint64_t(pending.key() + 1); },
                    [&pending](uint64_t k) { pending.restore(int(k) - 1); }});
  }
  auto previous_segs = board.segs().on_change;
  board.segs().on_change = [previous_segs, changed](uint8_t p) {
    if (previous_segs) previous_segs(p);
    changed();
  };

  if (!view.start()) return StopReason::Request;

  Pacer pacer(board.now(), HostClock::now());
  StopReason why = StopReason::Time;
  bool quit = false;
  auto last_draw = HostClock::time_point{};
  bool redraw = true;

  const auto show = [&] {
    const Lcd& lcd = board.lcd();
    if (lcd.levels().size() == static_cast<size_t>(Lcd::kWidth * Lcd::kHeight))
      view.set_panel(lcd.levels().data(), lcd.panel_on());
    view.set_segments(board.segs().pattern());
    view.set_leds(board.leds().left(), board.leds().right());
    char clock[48];
    std::snprintf(clock, sizeof clock, " t = %.1f s  ", picos_to_seconds(board.now()));
    std::string status = clock;
    status += "speed " + pacer.speed_label();
    if (pacer.paused()) status += "  \u275a\u275a PAUSED (space resumes)";
    if (const std::string p = pending.describe(); !p.empty()) status += "  " + p;
    if (typed.waiting()) status += "  " + std::to_string(typed.waiting()) + " keys to press";
    if (!jumped.empty() && HostClock::now() - jumped_at < kJumpNoteFor) status += jumped;
    status += "   ev40sim S3CEV40 checkout-queue manager";
    view.set_status(status);
    view.render();
    last_draw = HostClock::now();
    redraw = false;
  };

  while (!quit && !interrupted) {
    const auto tick_start = HostClock::now();
    for (const TermKey& k : view.poll_keys()) {
      redraw = true;
      if (k.kind == TermKey::PageUp) view.scroll_console(-1);
      else if (k.kind == TermKey::PageDown) view.scroll_console(+1);
      else if (k.kind == TermKey::Escape && view.help_on()) view.toggle_help();
      if (k.kind != TermKey::Char) continue;  // other keys and sequences press nothing
      const int c = k.ch;
      if (c == 'q' || c == 'Q') {
        quit = true;
      } else if (c == 3 /* Ctrl-C */) {
        quit = true;
        interrupted = SIGINT;
      } else if (c == 0x1A /* Ctrl-Z */) {
        view.suspend();
        pacer.rebase(board.now(), HostClock::now());
      } else if (c == '?' || c == 'h' || c == 'H') {
        view.toggle_help();
      } else if (c == ' ') {
        pacer.set_paused(!pacer.paused(), board.now(), HostClock::now());
      } else if (c == '+' || c == '=') {
        pacer.faster(board.now(), HostClock::now());
      } else if (c == '-' || c == '_') {
        pacer.slower(board.now(), HostClock::now());
      } else if (c == 'r' || c == 'R') {
        // The board's reset button: the chip restarts from the boot ROM, which enters the
        // image again; keys still to be played are dropped.
        typed.clear();
        board.request_reset("reset button");
        RunLimits now_only = limits;
        now_only.until = board.now();
        board.run(now_only);
        pacer.rebase(board.now(), HostClock::now());
      } else if ((c == '<' || c == ',') && ctx.timeline) {
        typed.clear();
        const Picos now = board.now();
        if (const auto j = ctx.timeline->jump_to(now > kBackStep ? now - kBackStep : 0)) {
          view.replace_console(ctx.timeline->console());
          pacer.rebase(board.now(), HostClock::now());
          char note[64];
          std::snprintf(note, sizeof note, "  went back from t = %.1f s", picos_to_seconds(j->from));
          jumped = note;
          jumped_at = HostClock::now();
        }
      } else if (int key = keypad_key(c); key >= 0) {
        typed.type(key);
      }
    }
    if (quit) break;

    if (!pacer.paused()) {
      RunLimits step = limits;
      if (pacer.speed() == 0) {
        // As fast as the host allows, looking at the keyboard every tick.
        do {
          step.until = std::min({limits.until, add_saturated(board.now(), kMaxSpeedSlice), ctx.pause_at});
          why = board.run(step);
          ctx.run_between();
        } while (why == StopReason::Time && board.now() < limits.until && HostClock::now() - tick_start < kTick);
      } else {
        step.until = std::min({limits.until, pacer.target(board.now(), HostClock::now()), ctx.pause_at});
        if (step.until > board.now()) why = board.run(step);
        ctx.run_between();
        pacer.forgive_lag(board.now(), HostClock::now());
      }
      if (why != StopReason::Time || board.now() >= limits.until) break;
    }

    if (redraw || HostClock::now() - last_draw >= kDrawInterval) show();
    if (pacer.speed() != 0 || pacer.paused()) {
      // Sleep until the next tick; a key typed meanwhile wakes the view at once.
      const bool at_rest = typed.held() < 0 && !typed.waiting() && HostClock::now() - *last_change > kRestAfter;
      const auto period = pacer.paused() ? kPausedTick : at_rest ? kRestTick : kTick;
      const auto left = period - std::chrono::duration_cast<std::chrono::milliseconds>(HostClock::now() - tick_start);
      view.wait_for_input(left);
    }
  }
  show();
  view.stop();
  *shown = nullptr;
  board.segs().on_change = previous_segs;
  if (quit || interrupted) why = StopReason::Request;
  return why;
}

}  // namespace ev40
