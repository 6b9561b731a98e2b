#include "cli/interactive.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <memory>

#include "host/terminal.h"
#include "session/session.h"

namespace ev40 {

namespace {

using HostClock = std::chrono::steady_clock;

// Host time between the view's turns while the board keeps a pace: short while what it shows
// moves, longer once it has shown a still picture for a while. A key typed wakes the view at
// once either way, and the board first catches up with the host's clock, so the press lands on
// time. (Each run ends inside one pass of the firmware's main loop, which fast-forward cannot
// jump over, so fewer runs at rest cost far less.)
constexpr std::chrono::milliseconds kTick{20};
constexpr std::chrono::milliseconds kRestTick{200};
constexpr std::chrono::milliseconds kRestAfter{500};
// While paused nothing changes but what is typed, which wakes the view at once.
constexpr std::chrono::milliseconds kPausedTick{250};
// At most this many redraws a second; typing redraws at once.
constexpr std::chrono::milliseconds kDrawInterval{40};
// Simulated time per run of the board when it runs as fast as it can, between looks at the
// keyboard.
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

TerminalFrontEnd::TerminalFrontEnd(Session& session, volatile std::sig_atomic_t& interrupted)
    : board_(session.board()), interrupted_(interrupted), view_(std::make_unique<TerminalView>(0, 1)),
      shown_(std::make_shared<TerminalView*>(view_.get())), last_change_(HostClock::now()) {
  view_->set_help_line(kHelpLine);
  view_->set_help_page(help_page());
  sinks_.push_back(board_.add_uart0_sink([this](uint8_t b) {
    view_->console_bytes(std::string(1, static_cast<char>(b)));
    changed();
  }));
  // The board's own diagnostics would tear the picture apart on stderr: they go to the console
  // pane, marked as the simulator's, while the view is up (the board outlives the view).
  board_.set_diagnostic_sink([shown = shown_](const std::string& line) {
    if (*shown) (*shown)->console_note(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
  });
  sinks_.push_back(board_.add_lcd_sink([this](const Lcd::Levels&, bool) { changed(); }));
  sinks_.push_back(board_.add_leds_sink([this](bool, bool) { changed(); }));
  sinks_.push_back(board_.add_segs_sink([this](uint8_t) { changed(); }));
  // Going back: the console pane as it was then, and a word of where the board came from.
  if (Timeline* tl = session.timeline())
    tl->add_jump_observer([this, tl](const Timeline::Jump& j) {
      view_->replace_console(tl->console());
      char note[48];
      std::snprintf(note, sizeof note, "  went back from t = %.1f s", picos_to_seconds(j.from));
      jumped_ = note;
      jumped_at_ = HostClock::now();
      redraw_ = true;
    });
}

TerminalFrontEnd::~TerminalFrontEnd() {
  for (SinkId id : sinks_) board_.remove_sink(id);
  *shown_ = nullptr;
}

bool TerminalFrontEnd::start() { return view_->start(); }

void TerminalFrontEnd::show(const Session& s) {
  const Lcd& lcd = board_.lcd();
  if (lcd.levels().size() == static_cast<size_t>(Lcd::kWidth * Lcd::kHeight))
    view_->set_panel(lcd.levels().data(), lcd.panel_on());
  view_->set_segments(board_.segs().pattern());
  view_->set_leds(board_.leds().left(), board_.leds().right());
  char clock[48];
  std::snprintf(clock, sizeof clock, " t = %.1f s  ", picos_to_seconds(board_.now()));
  std::string status = clock;
  status += "speed " + s.pacer().speed_label();
  if (s.pacer().paused()) status += "  \u275a\u275a PAUSED (space resumes)";
  else if (s.front_end_holds()) status += "  \u275a\u275a held by the debugger";
  if (const std::string p = s.pending().describe(); !p.empty()) status += "  " + p;
  if (s.strokes().waiting()) status += "  " + std::to_string(s.strokes().waiting()) + " keys to press";
  if (!jumped_.empty() && HostClock::now() - jumped_at_ < kJumpNoteFor) status += jumped_;
  status += "   ev40sim S3CEV40 checkout-queue manager";
  view_->set_status(status);
  view_->render();
  last_draw_ = HostClock::now();
  redraw_ = false;
}

void TerminalFrontEnd::poll(Session& s) {
  turn_ = HostClock::now();
  for (const TermKey& k : view_->poll_keys()) {
    redraw_ = true;
    if (k.kind == TermKey::PageUp) view_->scroll_console(-1);
    else if (k.kind == TermKey::PageDown) view_->scroll_console(+1);
    else if (k.kind == TermKey::Escape && view_->help_on()) view_->toggle_help();
    if (k.kind != TermKey::Char) continue;  // other keys and sequences press nothing
    const int c = k.ch;
    if (c == 'q' || c == 'Q') {
      s.end();
    } else if (c == 3 /* Ctrl-C */) {
      interrupted_ = SIGINT;
      s.end();
    } else if (c == 0x1A /* Ctrl-Z */) {
      view_->suspend();
      s.rebase_pace();
    } else if (c == '?' || c == 'h' || c == 'H') {
      view_->toggle_help();
    } else if (c == ' ') {
      s.set_paused(!s.pacer().paused());
    } else if (c == '+' || c == '=') {
      s.faster();
    } else if (c == '-' || c == '_') {
      s.slower();
    } else if (c == 'r' || c == 'R') {
      s.reset_button();
    } else if (c == '<' || c == ',') {
      s.jump_to(s.now() > kBackStep ? s.now() - kBackStep : 0);
    } else if (int key = keypad_key(c); key >= 0) {
      s.type_key(key);
    }
  }
  if (s.ending()) return;
  if (redraw_ || turn_ - last_draw_ >= kDrawInterval) show(s);
}

Picos TerminalFrontEnd::wake_at(const Session& s) const {
  // As fast as the host allows: a look at the keyboard after every slice.
  if (s.pacer().speed() == 0) return add_saturated(board_.now(), kMaxSpeedSlice);
  return kNever;
}

FrontEnd::HostTime TerminalFrontEnd::look_at(const Session& s, HostTime) const {
  const bool at_rest = s.strokes().held() < 0 && !s.strokes().waiting() && turn_ - last_change_ > kRestAfter;
  return turn_ + (s.pacer().paused() ? kPausedTick : at_rest ? kRestTick : kTick);
}

void TerminalFrontEnd::watch(std::vector<int>& fds) const { fds.push_back(0); }

void TerminalFrontEnd::ended(Session& s, StopReason) {
  show(s);
  view_->stop();
  *shown_ = nullptr;
}

}  // namespace ev40
