#include "cli/session_options.h"

#include <unistd.h>

#include <cstdio>

#include "board/board.h"
#include "host/keyscript.h"
#include "host/recording.h"
#include "host/snapshot.h"
#include "host/uart_pty.h"
#include "host/vcd.h"
#include "session/session.h"

namespace ev40 {

struct SessionOptions::Parts {
  std::optional<Recording> recording;  // read before the outputs, played once they are wired
  std::vector<std::string> vcd_signals;
  std::unique_ptr<UartPty> pty;
  std::unique_ptr<RecordingWriter> recorder;
  std::unique_ptr<Replayer> replayer;
  std::unique_ptr<VcdTrace> vcd;
  std::unique_ptr<FrontEnd> pty_line, save_state;
};

SessionOptions::SessionOptions() : parts(std::make_unique<Parts>()) {}
SessionOptions::~SessionOptions() = default;

namespace {

using S = SessionOptions;

// How much board time runs between two looks at a pseudo-terminal's input: short enough to
// feel immediate, long enough to cost nothing.
constexpr Picos kLineLook = kPicosPerSecond / 100;

// UART0 both ways on a pseudo-terminal: the board's bytes as it sends them, the typed bytes
// into its receiver at every turn, the run kept to the host's clock so the line has its real
// pace for the person at the terminal.
class PtyLine final : public FrontEnd {
 public:
  explicit PtyLine(UartPty& pty) : pty_(pty) {}
  void poll(Session& s) override {
    const std::string typed = pty_.receive();
    if (!typed.empty()) s.board().uart0().feed(typed);
  }
  Picos wake_at(const Session& s) const override { return add_saturated(s.now(), kLineLook); }

 private:
  UartPty& pty_;
};

void wire_uart_pty(RunContext& ctx, S& s, Session& session) {
  if (!s.parts->pty) return;
  UartPty& pty = *s.parts->pty;
  ctx.board.add_uart0_sink([&pty](uint8_t b) { pty.send(b); });
  s.parts->pty_line = std::make_unique<PtyLine>(pty);
  session.attach(*s.parts->pty_line);
  session.keep_pace();
  std::fflush(stdout);
  std::fprintf(stderr, "ev40sim: UART0 on %s\n", pty.path().c_str());
  // The board is switched on once a terminal program has opened the line, so the person sees
  // the console from its first byte. Terminal programs flush the line just after opening it:
  // give them a moment before anything is sent. A debugger holds the board until it lets it
  // run, and must find its port open meanwhile: then nothing waits here.
  if (ctx.opts.gdb) return;
  while (!pty.wait_attached(1000)) {
  }
  ::usleep(100'000);
}

// --record: every input from here on (a run continued from a snapshot records from there).
void wire_record(RunContext& ctx, S& s) {
  if (!ctx.opts.record) return;
  FILE* f = ctx.open_output("--record", *ctx.opts.record);
  s.parts->recorder = std::make_unique<RecordingWriter>(ctx.board, f);
  ctx.rewindable.push_back(Timeline::file_output(f, [w = s.parts->recorder.get()](uint64_t at) { w->cut_to(at); }));
  // Runs before the file is closed (finalisers run in reverse order).
  ctx.at_end.push_back([&ctx, &s] { s.parts->recorder->finish(ctx.board.now()); });
}

// --replay: the recording's inputs at their times; without --until the run ends where the
// recorded one did.
void read_replay(RunContext& ctx, S& s) {
  if (!ctx.opts.replay) return;
  Recording rec = read_recording(*ctx.opts.replay);
  if (!ctx.opts.until) {
    if (!rec.end)
      throw InputError("--replay " + *ctx.opts.replay + ": no end line (the recorded run was cut short): give --until");
    ctx.default_until = *rec.end;
  }
  s.parts->recording = std::move(rec);
}

void wire_replay(RunContext& ctx, S& s) {
  if (!s.parts->recording) return;
  s.parts->replayer = std::make_unique<Replayer>(ctx.board, std::move(*s.parts->recording), ctx.resumed_at);
}

// --vcd: the signals from now on. The processor mode may change inside a pass of the program
// that fast-forward would skip as a whole, so tracing it runs every instruction.
void wire_vcd(RunContext& ctx, S& s) {
  if (!ctx.opts.vcd) return;
  FILE* f = ctx.open_output("--vcd", *ctx.opts.vcd);
  s.parts->vcd = std::make_unique<VcdTrace>(ctx.board, f, s.parts->vcd_signals);
  for (const std::string& name : s.parts->vcd_signals)
    if (name == "cpu_mode") ctx.board.set_fast_forward(false);
  ctx.at_end.push_back([&ctx, &s] { s.parts->vcd->finish(ctx.board.now()); });
}

// A time in a message: exact, without the trailing zeros a recording keeps ("7 s", "6.25 s").
std::string seconds_text(Picos t) {
  std::string s = format_exact_seconds(t);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s + " s";
}

// --save-state FILE@T: the run pauses at the first instruction boundary at or after T, once
// everything due then has happened, and the board is written there. The file is made only then
// (that it can be was checked before the run), so a run that ends first leaves none.
class SaveStateAt final : public FrontEnd {
 public:
  SaveStateAt(RunContext& ctx, std::string path, Picos at) : ctx_(ctx), path_(std::move(path)), at_(at) {
    ctx.at_end.push_back([this] {
      if (!saved_)
        ctx_.output_error("--save-state " + path_ + ": the run ended at t=" + seconds_text(ctx_.board.now()) +
                          ", before " + seconds_text(at_) + ": no snapshot written");
    });
  }
  Picos wake_at(const Session&) const override { return saved_ ? kNever : at_; }
  void stopped(Session& s, StopReason) override {
    if (saved_ || s.now() < at_) return;
    saved_ = true;
    SnapshotInfo info;
    info.image_id = image_identity(ctx_.image);
    if (ctx_.wav_position) info.wav_frames = ctx_.wav_position();
    try {
      save_snapshot("--save-state", path_, ctx_.board, info);
    } catch (const InputError& e) {
      ctx_.output_error(e.what());
    }
  }

 private:
  RunContext& ctx_;
  const std::string path_;
  const Picos at_;
  bool saved_ = false;
};

void wire_save_state(RunContext& ctx, S& s, Session& session) {
  if (!ctx.opts.save_state) return;
  s.parts->save_state =
      std::make_unique<SaveStateAt>(ctx, ctx.opts.save_state->first, seconds_to_picos(ctx.opts.save_state->second));
  session.attach(*s.parts->save_state);
}

// The times the options name against the run's span: a snapshot taken after the run's end, or
// one to be saved outside the span, would leave nothing to do, or no file.
void check_times(RunContext& ctx) {
  std::optional<Picos> end = ctx.default_until;
  std::string end_name = ctx.opts.replay ? "the end of --replay " + *ctx.opts.replay : "";
  if (ctx.opts.until) {
    end = seconds_to_picos(*ctx.opts.until);
    end_name = "--until";
  }
  const auto secs = seconds_text;
  if (ctx.resumed_at && end && *end < *ctx.resumed_at)
    throw InputError("--load-state " + *ctx.opts.load_state + ": taken at t=" + secs(*ctx.resumed_at) + ", after " +
                     end_name + " (" + secs(*end) + "): the run would have nothing to do");
  if (!ctx.opts.save_state) return;
  const std::string what = "--save-state " + ctx.opts.save_state->first;
  const Picos at = seconds_to_picos(ctx.opts.save_state->second);
  if (end && at > *end)
    throw InputError(what + ": " + secs(at) + " is after " + end_name + " (" + secs(*end) + "): the run ends before it");
  if (ctx.resumed_at && at < *ctx.resumed_at)
    throw InputError(what + ": " + secs(at) + " is before the snapshot of --load-state " + *ctx.opts.load_state + " (" +
                     secs(*ctx.resumed_at) + "), where the run starts");
}

// A key the snapshot holds down stays down unless this run's script or recording lets it go.
void warn_held_keys(RunContext& ctx, const S& s) {
  if (!ctx.resumed_at || ctx.opts.interactive || ctx.opts.web) return;  // a person at a view can let go
  const Picos t = *ctx.resumed_at;
  for (int key = 0; key < Keypad::kKeys; ++key) {
    if (!ctx.board.keypad().down(key)) continue;
    bool released = false;
    for (const ScriptedKey& k : ctx.opts.keys) {
      const KeyPress p = key_press(k.key, k.t_down, k.hold);
      released |= p.key == key && p.down + p.hold > t;
    }
    if (s.parts->recording)
      for (const BoardInput& in : s.parts->recording->inputs)
        released |= in.kind == BoardInput::Kind::Key && in.key == key && !in.down && in.t > t;
    if (!released)
      std::fprintf(stderr,
                   "ev40sim: warning: --load-state %s: key %s is held down at t=%s s and nothing in this run "
                   "releases it: it stays down\n",
                   ctx.opts.load_state->c_str(), key_name(key).c_str(), format_exact_seconds(t).c_str());
  }
}

void load_state(RunContext& ctx) {
  if (!ctx.opts.load_state) return;
  const std::string& path = *ctx.opts.load_state;
  const SnapshotInfo info = load_snapshot("--load-state", path, ctx.board);
  if (info.image_id != image_identity(ctx.image)) {
    const std::string why = ctx.opts.image.empty()
                                ? "taken with an image, and the empty board (--gdb without an image) has none"
                            : info.image_id == image_identity(ElfImage{})
                                ? "taken on the empty board, not with " + ctx.opts.image
                                : "taken with another image than " + ctx.opts.image;
    throw InputError("--load-state " + path + ": " + why);
  }
  ctx.resumed_at = ctx.board.now();
  // The WAV goes on where the saving run's stood; without one there, it starts at the slot the
  // board's time has reached.
  if (info.wav_frames) ctx.wav_offset = *info.wav_frames;
  else if (const Picos period = ctx.board.iis().frame_picos()) ctx.wav_offset = ctx.board.now() / period;
}

}  // namespace

void prepare_session(RunContext& ctx, SessionOptions& s) {
  load_state(ctx);
  read_replay(ctx, s);
  if (ctx.opts.vcd) s.parts->vcd_signals = VcdTrace::parse_signals(ctx.opts.vcd_signals.value_or(""));
  check_times(ctx);
  warn_held_keys(ctx, s);
  if (ctx.opts.uart_pty) s.parts->pty = std::make_unique<UartPty>();
}

void wire_session(RunContext& ctx, SessionOptions& s, Session& session) {
  wire_record(ctx, s);
  wire_replay(ctx, s);
  wire_vcd(ctx, s);
  wire_save_state(ctx, s, session);
  wire_uart_pty(ctx, s, session);
}

}  // namespace ev40
