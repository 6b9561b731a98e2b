#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "board/board.h"
#include "cli/guard_option.h"
#include "cli/interactive.h"
#include "cli/media_outputs.h"
#include "cli/profile.h"
#include "cli/session.h"
#include "debug/gdbserver.h"
#include "host/elf.h"
#include "host/eventlog.h"
#include "host/keyscript.h"
#include "host/loader.h"
#include "host/manifest.h"
#include "host/semihosting.h"
#include "web/web_view.h"

namespace ev40 {

namespace {

// The signal that asked the run to end (SIGINT, SIGTERM), 0 while none did.
volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int sig) { g_interrupted = sig; }

// How much simulated time runs between looks at the host when there is host work between runs
// (a pseudo-terminal's input): short enough to feel immediate, long enough to cost nothing.
constexpr Picos kHostPollInterval = kPicosPerSecond / 100;

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Loading ----

// Raw files and assets in one plan: none may overlap another, nor the image.
void load_inputs(RunContext& ctx) {
  LoadPlan plan(&ctx.image);
  for (const auto& [file, addr] : ctx.opts.loads) plan.add_file("--load: ", file, "--load " + file, addr);
  if (ctx.opts.assets) add_assets(plan, *ctx.opts.assets);
  plan.place(ctx.board);
}

// ---- Outputs: one function per output ----

void wire_semihosting(RunContext& ctx, std::unique_ptr<Semihosting>& sh) {
  if (!ctx.opts.semihosting) return;
  Semihosting::Io io;
  io.out = [](const uint8_t* p, size_t n) {
    std::fwrite(p, 1, n, stdout);
    std::fflush(stdout);
  };
  io.err = [](const uint8_t* p, size_t n) {
    std::fflush(stdout);
    std::fwrite(p, 1, n, stderr);
  };
  io.in = [](uint8_t* p, size_t n) -> size_t {
    const ssize_t r = ::read(0, p, n);
    return r > 0 ? size_t(r) : 0;
  };
  const uint32_t heap = ctx.image.sdram_end ? ctx.image.sdram_end : 0x0C100000;
  sh = std::make_unique<Semihosting>(ctx.board, io, base_name(ctx.opts.image), heap);
  sh->attach();
}

void wire_events(RunContext& ctx) {
  if (!ctx.opts.events) return;
  FILE* f = ctx.open_output("--events", *ctx.opts.events);
  auto file = std::make_shared<EventFile>(f);
  ctx.board.log().add_sink([file](const LogEntry& e) { file->event(e); });
}

void wire_trace(RunContext& ctx) {
  if (!ctx.opts.trace) return;
  FILE* f = ctx.open_output("--trace", *ctx.opts.trace);
  // One line per access: time in seconds, pc, R/W with the width in bits, address, value.
  ctx.board.set_register_trace([f](const RegAccess& a) {
    std::fprintf(f, "%.9f pc=%08x %c%d %08x %08x\n", picos_to_seconds(a.t), a.pc, a.write ? 'W' : 'R',
                 int(a.width) * 8, a.addr, a.value);
  });
}

// UART0: every byte it sends to the console on stdout (unless --quiet; the interactive view
// shows the console itself) and raw to --uart-out; --uart-in's bytes go to its receiver, paced
// to its FIFO so that none is lost.
void wire_uart(RunContext& ctx) {
  if (!ctx.opts.interactive) ctx.board.add_uart0_sink([&ctx](uint8_t b) { ctx.console(b); });
  if (ctx.opts.uart_out) {
    FILE* f = ctx.open_output("--uart-out", *ctx.opts.uart_out);
    // Flushed at each line end, so that the log can be followed while the board runs.
    ctx.board.add_uart0_sink([f](uint8_t b) {
      std::fputc(b, f);
      if (b == '\n') std::fflush(f);
    });
  }
  if (ctx.opts.uart_in) {
    std::vector<uint8_t> bytes;
    try {
      bytes = read_file(*ctx.opts.uart_in);
    } catch (const InputError& e) {
      throw InputError(std::string("--uart-in: ") + e.what());
    }
    ctx.board.uart0().feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
}

// ---- Inputs ----

void wire_keys(RunContext& ctx, std::unique_ptr<KeyScript>& script) {
  if (ctx.opts.keys.empty()) return;
  Keypad& keypad = ctx.board.keypad();
  script = std::make_unique<KeyScript>(ctx.board.scheduler(), [&keypad](int key, bool down) {
    if (down) keypad.press(key);
    else keypad.release(key);
  });
  std::vector<KeyPress> presses;
  for (const ScriptedKey& k : ctx.opts.keys) presses.push_back(key_press(k.key, k.t_down, k.hold));
  script->load(presses, ctx.resumed_at);
}

void print_stats(Board& board, double host_seconds) {
  const uint64_t n = board.cpu().instructions();
  std::fflush(stdout);
  const Arm7tdmi& cpu = board.cpu();
  const uint64_t ran = n - cpu.skipped_instructions();
  uint64_t hand_overs = 0;
  for (const HandOverSite& h : cpu.hand_overs()) hand_overs += h.count;
  std::fprintf(stderr,
               "stats: instructions=%llu cycles=%llu sim_seconds=%.6f host_seconds=%.3f mips=%.2f translated=%.2f%% "
               "hand_overs=%llu\n",
               static_cast<unsigned long long>(n), static_cast<unsigned long long>(cpu.cycles()),
               picos_to_seconds(board.now()), host_seconds, host_seconds > 0 ? double(n) / host_seconds / 1e6 : 0.0,
               ran ? 100.0 * double(cpu.translated_instructions()) / double(ran) : 0.0,
               static_cast<unsigned long long>(hand_overs));
}

// What the interactive view leaves behind, said as it ends.
void print_kept_files(const RunOptions& opts, Board& board) {
  std::printf("Stopped at t = %.2f s.\n", picos_to_seconds(board.now()));
  if (opts.lcd_png) std::printf("LCD picture (updated on every change): %s\n", opts.lcd_png->c_str());
  if (opts.lcd_dir) std::printf("LCD pictures, one per change: %s\n", opts.lcd_dir->c_str());
  if (opts.wav) std::printf("Sound (WAV): %s\n", opts.wav->c_str());
  if (opts.uart_out) std::printf("Console log: %s\n", opts.uart_out->c_str());
  if (opts.events) std::printf("Events: %s\n", opts.events->c_str());
}

}  // namespace

void RunContext::console(uint8_t byte) {
  if (opts.quiet) return;
  if (byte < 0x80 || opts.raw_console) {
    std::fputc(byte, stdout);
  } else {
    std::fputc(0xC0 | (byte >> 6), stdout);
    std::fputc(0x80 | (byte & 0x3F), stdout);
  }
  if (byte == '\n') std::fflush(stdout);
}

FILE* RunContext::open_output(const char* option, const std::string& path, const char* mode) {
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) throw InputError(std::string(option) + " " + path + ": cannot open for writing: " + std::strerror(errno));
  at_end.push_back([this, f, what = std::string(option) + " " + path] {
    // Buffered writes fail late: a full disk shows up here, not when the bytes were written.
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    if (std::fclose(f) != 0 || failed) output_error(what + ": write failed: " + std::strerror(failed ? err : errno));
  });
  return f;
}

void RunContext::run_between() {
  for (auto& fn : between_runs) fn();
}

void RunContext::output_error(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "ev40sim: %s\n", what.c_str());
  output_failed = true;
}

int run_command(const RunOptions& options) {
  // Interactive only on a terminal; without one the run is headless and prints the console.
  // The interactive view writes files only where the options ask, and says where when it ends.
  RunOptions opts = options;
  opts.interactive = opts.interactive && interactive_possible();
  // With --gdb and no image the board holds only its boot ROM, as a real one held over JTAG.
  const ElfImage image = opts.image.empty() ? ElfImage{} : read_elf(opts.image);
  Board board;
  RunContext ctx{opts, board, image, {}};
  load_inputs(ctx);
  if (!opts.image.empty()) place_elf(board, image);
  Session session;
  wire_load_state(ctx, session);

  std::unique_ptr<Semihosting> semihosting;
  wire_semihosting(ctx, semihosting);
  wire_events(ctx);
  wire_trace(ctx);
  wire_lcd_outputs(ctx);
  wire_wav(ctx);
  wire_uart(ctx);
  std::unique_ptr<KeyScript> keys;
  wire_keys(ctx, keys);
  const std::unique_ptr<Guard> guard = wire_guard(ctx);
  wire_session(ctx, session);

  // Opened before the run, so that a path that cannot be written fails at once; written first
  // of the finalisers (they run in reverse), before its file is closed.
  std::unique_ptr<Profile> profile;
  if (opts.profile) {
    FILE* f = ctx.open_output("--profile", *opts.profile, "w");
    profile = std::make_unique<Profile>(board, image);
    ctx.at_end.push_back([&profile, f] { profile->write(f); });
  }
  board.set_fast_forward(opts.fast_forward);
  if (!opts.translation) board.cpu().set_translation(false);
  RunLimits lim;
  if (opts.until) lim.until = seconds_to_picos(*opts.until);
  else if (ctx.default_until) lim.until = *ctx.default_until;
  if (opts.max_instructions) lim.max_instructions = *opts.max_instructions;

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  const auto host_start = std::chrono::steady_clock::now();

  std::unique_ptr<GdbServer> gdb;
  if (opts.gdb) gdb = std::make_unique<GdbServer>(board, parse_gdb_address(*opts.gdb));

  StopReason why;
  if (opts.web) {
    why = run_web(ctx, lim, g_interrupted, gdb.get());
  } else if (gdb) {
    why = run_with_gdb(board, *gdb, lim, g_interrupted, [&ctx] { ctx.run_between(); }, &ctx.pause_at);
  } else if (opts.interactive) {
    why = run_interactive(ctx, lim, g_interrupted);
  } else {
    // Without host work between runs one run goes to the end (the board looks at Ctrl-C
    // between its slices), so that a fast-forward jump is not cut into pieces by looks at the
    // host.
    const bool host_work = ctx.paced || !ctx.between_runs.empty();
    lim.interrupted = [] { return g_interrupted != 0; };
    const Picos sim_start = board.now();
    for (;;) {
      RunLimits step = lim;
      step.until = std::min({lim.until, host_work ? board.now() + kHostPollInterval : lim.until, ctx.pause_at});
      why = board.run(step);
      ctx.run_between();
      if (why != StopReason::Time || board.now() >= lim.until || g_interrupted) break;
      if (ctx.paced)
        std::this_thread::sleep_until(host_start + std::chrono::nanoseconds((board.now() - sim_start) / 1000));
    }
  }

  const double host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  std::fflush(stdout);
  if (why == StopReason::Halted)
    std::fprintf(stderr, "ev40sim: the core idles with nothing left to wake it (t=%.6f s); stopping\n",
                 picos_to_seconds(board.now()));
  for (auto it = ctx.at_end.rbegin(); it != ctx.at_end.rend(); ++it) (*it)();
  if (opts.stats) print_stats(board, host_seconds);
  if (opts.interactive) print_kept_files(opts, board);
  if (ctx.output_failed) return 2;
  if (guard && guard->tripped()) return 3;
  // The run ended on a signal: the shell's convention, 128 + its number.
  if (g_interrupted) return 128 + g_interrupted;
  if (why == StopReason::Exit && board.exit_status()) return *board.exit_status();
  return 0;
}

}  // namespace ev40
