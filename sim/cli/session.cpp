#include "cli/session.h"

#include <unistd.h>

#include <cstdio>

#include "board/board.h"
#include "host/recording.h"
#include "host/snapshot.h"
#include "host/uart_pty.h"
#include "host/vcd.h"

namespace ev40 {

struct Session::Parts {
  std::unique_ptr<UartPty> pty;
  std::unique_ptr<RecordingWriter> recorder;
  std::unique_ptr<Replayer> replayer;
  std::unique_ptr<VcdTrace> vcd;
};

Session::Session() : parts(std::make_unique<Parts>()) {}
Session::~Session() = default;

namespace {

// UART0 both ways on a pseudo-terminal: the board's bytes as it sends them, the typed bytes
// into its receiver between runs, the run kept to the host's clock so the line has its real
// pace for the person at the terminal.
void wire_uart_pty(RunContext& ctx, Session& s) {
  if (!ctx.opts.uart_pty) return;
  s.parts->pty = std::make_unique<UartPty>();
  UartPty& pty = *s.parts->pty;
  ctx.board.add_uart0_sink([&pty](uint8_t b) { pty.send(b); });
  ctx.between_runs.push_back([&pty, &ctx] {
    const std::string typed = pty.receive();
    if (!typed.empty()) ctx.board.uart0().feed(typed);
  });
  ctx.paced = true;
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
void wire_record(RunContext& ctx, Session& s) {
  if (!ctx.opts.record) return;
  FILE* f = ctx.open_output("--record", *ctx.opts.record);
  s.parts->recorder = std::make_unique<RecordingWriter>(ctx.board, f);
  // Runs before the file is closed (finalisers run in reverse order).
  ctx.at_end.push_back([&ctx, &s] { s.parts->recorder->finish(ctx.board.now()); });
}

// --replay: the recording's inputs at their times; without --until the run ends where the
// recorded one did.
void wire_replay(RunContext& ctx, Session& s) {
  if (!ctx.opts.replay) return;
  Recording rec = read_recording(*ctx.opts.replay);
  if (!ctx.opts.until) {
    if (!rec.end)
      throw InputError("--replay " + *ctx.opts.replay + ": no end line (the recorded run was cut short): give --until");
    ctx.default_until = *rec.end;
  }
  s.parts->replayer = std::make_unique<Replayer>(ctx.board, std::move(rec), ctx.resumed_at);
}

// --vcd: the signals from now on. The processor mode may change inside a pass of the program
// that fast-forward would skip as a whole, so tracing it runs every instruction.
void wire_vcd(RunContext& ctx, Session& s) {
  if (!ctx.opts.vcd) return;
  const std::vector<std::string> signals = VcdTrace::parse_signals(ctx.opts.vcd_signals.value_or(""));
  FILE* f = ctx.open_output("--vcd", *ctx.opts.vcd);
  s.parts->vcd = std::make_unique<VcdTrace>(ctx.board, f, signals);
  for (const std::string& name : signals)
    if (name == "cpu_mode") ctx.board.set_fast_forward(false);
  ctx.at_end.push_back([&ctx, &s] { s.parts->vcd->finish(ctx.board.now()); });
}

// --save-state FILE@T: the run pauses at the first instruction boundary at or after T, once
// everything due then has happened, and the board is written there.
void wire_save_state(RunContext& ctx) {
  if (!ctx.opts.save_state) return;
  // Named copies, not a structured binding: the lambdas below capture them, which clang 14
  // (the fuzz build's compiler) does not allow for bindings.
  const std::string path = ctx.opts.save_state->first;
  const Picos at = seconds_to_picos(ctx.opts.save_state->second);
  FILE* probe = ctx.open_output("--save-state", path);  // refused now rather than at T
  (void)probe;
  auto saved = std::make_shared<bool>(false);
  ctx.pause_at = at;
  ctx.between_runs.push_back([&ctx, saved, at, path] {
    if (*saved || ctx.board.now() < at) return;
    *saved = true;
    ctx.pause_at = UINT64_MAX;
    SnapshotInfo info;
    info.image_id = image_identity(ctx.image);
    if (ctx.wav_position) info.wav_frames = ctx.wav_position();
    try {
      save_snapshot("--save-state", path, ctx.board, info);
    } catch (const InputError& e) {
      ctx.output_error(e.what());
    }
  });
  ctx.at_end.push_back([&ctx, saved, at, path] {
    if (!*saved)
      ctx.output_error("--save-state " + path + ": the run ended at t=" + format_exact_seconds(ctx.board.now()) +
                       " s, before " + format_exact_seconds(at) + " s: no snapshot written");
  });
}

}  // namespace

void wire_load_state(RunContext& ctx, Session&) {
  if (!ctx.opts.load_state) return;
  const std::string& path = *ctx.opts.load_state;
  const SnapshotInfo info = load_snapshot("--load-state", path, ctx.board);
  if (info.image_id != image_identity(ctx.image))
    throw InputError("--load-state " + path + ": taken with another image than " + ctx.opts.image);
  ctx.resumed_at = ctx.board.now();
  // The WAV goes on where the saving run's stood; without one there, it starts at the slot the
  // board's time has reached.
  if (info.wav_frames) ctx.wav_offset = *info.wav_frames;
  else if (const Picos period = ctx.board.iis().frame_picos()) ctx.wav_offset = ctx.board.now() / period;
}

void wire_session(RunContext& ctx, Session& s) {
  wire_record(ctx, s);
  wire_replay(ctx, s);
  wire_vcd(ctx, s);
  wire_save_state(ctx);
  wire_uart_pty(ctx, s);
}

}  // namespace ev40
