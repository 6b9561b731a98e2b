#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/board.h"
#include "cli/file_roles.h"
#include "cli/guard_option.h"
#include "cli/interactive.h"
#include "cli/media_outputs.h"
#include "cli/profile.h"
#include "cli/session_options.h"
#include "control/serve.h"
#include "debug/gdbserver.h"
#include "host/elf.h"
#include "host/eventlog.h"
#include "host/keyscript.h"
#include "host/loader.h"
#include "host/manifest.h"
#include "host/semihosting.h"
#include "session/session.h"
#include "web/web_view.h"

namespace ev40 {

namespace {

// The signal that asked the run to end (SIGINT, SIGTERM), 0 while none did.
volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int sig) { g_interrupted = sig; }

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A standard descriptor the caller closed (`>&-`) would be taken by the first file the run
// opens, and the console would then be written into that file: each closed one is held open on
// /dev/null instead. Returns whether stdout was closed.
bool hold_standard_descriptors() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    stdout_closed |= fd == 1;
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
  return stdout_closed;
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
  io.out = [&ctx](const uint8_t* p, size_t n) { ctx.write_stdout(p, n, true); };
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
  ctx.rewindable.push_back(Timeline::file_output(f));
}

void wire_trace(RunContext& ctx) {
  if (!ctx.opts.trace) return;
  FILE* f = ctx.open_output("--trace", *ctx.opts.trace);
  // One line per access: time in seconds, pc, R/W with the width in bits, address, value.
  ctx.board.set_register_trace([f, &board = ctx.board](const RegAccess& a) {
    if (board.outputs_quiet()) return;  // going back: these accesses are in the file already
    std::fprintf(f, "%.9f pc=%08x %c%d %08x %08x\n", picos_to_seconds(a.t), a.pc, a.write ? 'W' : 'R',
                 int(a.width) * 8, a.addr, a.value);
  });
  ctx.rewindable.push_back(Timeline::file_output(f));
}

std::vector<uint8_t> read_uart_in(const RunOptions& opts) {
  if (!opts.uart_in) return {};
  try {
    return read_file(*opts.uart_in);
  } catch (const InputError& e) {
    throw InputError(std::string("--uart-in: ") + e.what());
  }
}

// UART0: every byte it sends to the console on stdout (unless --quiet; the interactive view
// shows the console itself) and raw to --uart-out.
void wire_uart(RunContext& ctx) {
  if (!ctx.opts.interactive) ctx.board.add_uart0_sink([&ctx](uint8_t b) { ctx.console(b); });
  if (ctx.opts.uart_out) {
    FILE* f = ctx.open_output("--uart-out", *ctx.opts.uart_out);
    // Flushed at each line end, so that the log can be followed while the board runs.
    ctx.board.add_uart0_sink([f](uint8_t b) {
      std::fputc(b, f);
      if (b == '\n') std::fflush(f);
    });
    ctx.rewindable.push_back(Timeline::file_output(f));
  }
}

// --uart-in's bytes go to UART0's receiver, paced to its FIFO so that none is lost. Given once
// everything that watches the board's inputs is wired (--record, the history), as any other
// input: fed earlier, they would be missing from the recording and its replay.
void feed_uart_in(RunContext& ctx, const std::vector<uint8_t>& uart_in) {
  if (!uart_in.empty())
    ctx.board.uart0().feed(std::string_view(reinterpret_cast<const char*>(uart_in.data()), uart_in.size()));
}

// ---- Inputs ----

std::vector<KeyPress> scripted_presses(const RunOptions& opts) {
  std::vector<KeyPress> presses;
  for (const ScriptedKey& k : opts.keys) presses.push_back(key_press(k.key, k.t_down, k.hold));
  return presses;
}

void wire_keys(RunContext& ctx, Session& session, std::unique_ptr<KeyScript>& script) {
  if (ctx.opts.keys.empty()) return;
  script = std::make_unique<KeyScript>(ctx.board.scheduler(), [&session](int key, bool down) { session.key(key, down); });
  script->load(scripted_presses(ctx.opts), ctx.resumed_at);
}

// Where a run stands: what --stats counts from (a run continued from a snapshot counts from it).
struct Progress {
  uint64_t instructions, cycles;
  Picos t;
  static Progress of(Board& board) { return {board.cpu().instructions(), board.cpu().cycles(), board.now()}; }
};

void print_stats(RunContext& ctx, const Progress& start, double host_seconds) {
  const Progress end = Progress::of(ctx.board);
  const uint64_t n = end.instructions - start.instructions;
  ctx.end_console_line();
  // The translator's counts are this process's own: a snapshot does not carry them.
  const Arm7tdmi& cpu = ctx.board.cpu();
  const uint64_t ran = n - cpu.skipped_instructions();
  uint64_t hand_overs = 0;
  for (const HandOverSite& h : cpu.hand_overs()) hand_overs += h.count;
  std::fprintf(stderr,
               "stats: instructions=%llu cycles=%llu sim_seconds=%.6f host_seconds=%.3f mips=%.2f translated=%.2f%% "
               "hand_overs=%llu\n",
               static_cast<unsigned long long>(n), static_cast<unsigned long long>(end.cycles - start.cycles),
               picos_to_seconds(end.t - start.t), host_seconds, host_seconds > 0 ? double(n) / host_seconds / 1e6 : 0.0,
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

// History to go back in, from the board as the run starts (its inputs and outputs are all wired
// by now), for a debugger and for the views. Batch runs keep none: it would cost them speed.
void wire_timeline(RunContext& ctx, Session& session, GdbServer* gdb, KeyScript* keys) {
  if (!gdb && !ctx.opts.web && !ctx.opts.interactive) return;
  if (ctx.opts.history == 0.0) return;  // asked for none
  Timeline::Limits limits;
  if (ctx.opts.history) limits.span = seconds_to_picos(*ctx.opts.history);
  // A view jumps seldom, and re-executing up to two seconds of board time to land takes a few
  // milliseconds; a debugger steps back often and wants checkpoints closer together.
  if (!gdb) limits.interval = 2 * kPicosPerSecond;
  // A checkpoint costs a couple of milliseconds of host time (the whole board compared with the
  // one before): a batch run, which goes through half a second of board time in a few
  // milliseconds, takes them further apart so that they cost it little, and going back from one
  // still re-executes only some tens of milliseconds. A history cut to a span keeps one every
  // interval, so that where it starts is that span to within one.
  if (!limits.span) limits.host_share = Timeline::kDebuggerHostShare;
  Timeline& timeline = session.keep_history(limits);
  if (gdb) gdb->set_timeline(&timeline);
  for (Timeline::Output& o : ctx.rewindable) timeline.add_output(std::move(o));
  ctx.rewindable.clear();
  // A view's jump takes the --keys script back with the board: its keys after that moment are
  // pressed again, on the new timeline.
  if (keys)
    timeline.add_jump_observer([keys, presses = scripted_presses(ctx.opts)](const Timeline::Jump& j) {
      keys->load(presses, j.to);
    });
}

}  // namespace

void RunContext::console(uint8_t byte) {
  if (opts.quiet) return;
  if (byte < 0x80 || opts.raw_console) {
    write_stdout(&byte, 1, byte == '\n');
  } else {
    const uint8_t utf8[2] = {uint8_t(0xC0 | (byte >> 6)), uint8_t(0x80 | (byte & 0x3F))};
    write_stdout(utf8, 2, false);
  }
}

void RunContext::write_stdout(const uint8_t* p, size_t n, bool flush) {
  if (stdout_ended || n == 0) return;
  console_mid_line = p[n - 1] != '\n';
  if (std::fwrite(p, 1, n, stdout) != n || (flush && std::fflush(stdout) != 0)) stdout_failed(errno);
}

// A reader that left (a closed pipe: `| head`) ends the console, not the run: the run goes on
// to its end for its other outputs and views, and only a run that has nothing else to show
// ends there, as Ctrl-C would end it. Any other failure (a full disk, a closed descriptor) is a
// failed output.
void RunContext::stdout_failed(int err) {
  if (stdout_ended) return;
  stdout_ended = true;
  console_mid_line = false;
  if (err != EPIPE) {
    output_error(std::string("stdout: write failed: ") + std::strerror(err));
    return;
  }
  const RunOptions& o = opts;
  const bool more = o.uart_out || o.events || o.lcd_png || o.lcd_dir || o.wav || o.trace || o.record || o.vcd ||
                    o.save_state || o.web || o.gdb || o.uart_pty;
  if (!more) g_interrupted = SIGPIPE;
}

void RunContext::end_console_line() {
  if (!stdout_ended && std::fflush(stdout) != 0) stdout_failed(errno);
  if (!console_mid_line) return;
  console_mid_line = false;
  struct stat out, err;
  if (::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino)
    std::fputc('\n', stderr);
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

void RunContext::output_error(const std::string& what) {
  end_console_line();
  std::fprintf(stderr, "ev40sim: %s\n", what.c_str());
  output_failed = true;
}

int run_command(const RunOptions& options) {
  // Interactive only on a terminal; without one the run is headless and prints the console.
  // The interactive view writes files only where the options ask, and says where when it ends.
  RunOptions opts = options;
  // The control protocol on stdout leaves no room for the console there.
  if (opts.control == "-") opts.quiet = true;
  opts.interactive = opts.interactive && interactive_possible();
  const bool stdout_closed = hold_standard_descriptors();
  // With --gdb and no image the board holds only its boot ROM, as a real one held over JTAG.
  const ElfImage image = opts.image.empty() ? ElfImage{} : read_elf(opts.image);
  Session session;
  Board& board = session.board();
  board.set_fast_forward(opts.fast_forward);
  if (!opts.translation) board.cpu().set_translation(false);
  RunContext ctx{opts, board, image, {}};
  load_inputs(ctx);
  if (!opts.image.empty()) place_elf(board, image);
  // Everything that can refuse the run comes before the first output is opened, so that a
  // refused run neither creates nor truncates a file.
  check_file_roles(opts);
  SessionOptions session_options;
  prepare_session(ctx, session_options);
  const std::vector<uint8_t> uart_in = read_uart_in(opts);
  std::unique_ptr<GdbServer> gdb;
  if (opts.gdb) gdb = std::make_unique<GdbServer>(session, parse_gdb_address(*opts.gdb));
  std::unique_ptr<WebView> web;
  if (opts.web) web = std::make_unique<WebView>(*opts.web);
  std::unique_ptr<ControlServer> control;
  if (opts.control) control = std::make_unique<ControlServer>(*opts.control);
  const Progress start = Progress::of(board);
  if (stdout_closed && (!opts.quiet || opts.semihosting)) ctx.stdout_failed(EBADF);

  std::unique_ptr<Semihosting> semihosting;
  wire_semihosting(ctx, semihosting);
  wire_events(ctx);
  wire_trace(ctx);
  wire_lcd_outputs(ctx);
  wire_wav(ctx);
  wire_uart(ctx);
  std::unique_ptr<KeyScript> keys;
  wire_keys(ctx, session, keys);
  const std::unique_ptr<Guard> guard = wire_guard(ctx);
  wire_session(ctx, session_options, session);
  wire_timeline(ctx, session, gdb.get(), keys.get());
  feed_uart_in(ctx, uart_in);

  // Opened before the run, so that a path that cannot be written fails at once; written first
  // of the finalisers (they run in reverse), before its file is closed.
  std::unique_ptr<Profile> profile;
  if (opts.profile) {
    FILE* f = ctx.open_output("--profile", *opts.profile, "w");
    profile = std::make_unique<Profile>(board, image);
    ctx.at_end.push_back([&profile, f] { profile->write(f); });
  }
  RunLimits lim;
  if (opts.until) lim.until = seconds_to_picos(*opts.until);
  else if (ctx.default_until) lim.until = *ctx.default_until;
  if (opts.max_instructions) lim.max_instructions = *opts.max_instructions;
  session.set_limits(lim);
  session.set_interrupt_flag(&g_interrupted);

  // The front-ends, in the order they hear of the board: the debugger first, so that a stop
  // of its own is its before a view draws it.
  if (gdb) {
    session.attach(*gdb);
    // Paced as the views are, unless the run has an end to reach as fast as it can.
    if (!(opts.until || opts.max_instructions || ctx.default_until)) session.keep_pace();
  }
  std::unique_ptr<TerminalFrontEnd> terminal;
  if (opts.interactive) {
    terminal = std::make_unique<TerminalFrontEnd>(session, g_interrupted);
    session.attach(*terminal);
    session.keep_pace();
  }
  if (web) {
    web->start(session, image);
    session.attach(*web);
  }
  if (control) {
    control->start(session, image);
    session.attach(*control);
  }

  // A SIGINT the starting shell set to be ignored (a background job; `make debug`, where Ctrl-C
  // is the debugger's) stays ignored.
  if (std::signal(SIGINT, on_signal) == SIG_IGN) std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);  // a closed stdout is seen where it is written (RunContext::stdout_failed)
  const auto host_start = std::chrono::steady_clock::now();

  const StopReason why = terminal && !terminal->start() ? StopReason::Request : session.run();
  terminal.reset();  // the terminal as it was, before anything more is said

  const double host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  ctx.end_console_line();
  if (why == StopReason::Halted)
    std::fprintf(stderr, "ev40sim: the core idles with nothing left to wake it (t=%.6f s); stopping\n",
                 picos_to_seconds(board.now()));
  for (auto it = ctx.at_end.rbegin(); it != ctx.at_end.rend(); ++it) (*it)();
  if (opts.stats) print_stats(ctx, start, host_seconds);
  if (opts.interactive) print_kept_files(opts, board);
  if (ctx.output_failed) return 2;
  if (guard && guard->tripped()) return 3;
  // The run ended on a signal: the shell's convention, 128 + its number.
  if (g_interrupted) return 128 + g_interrupted;
  if (why == StopReason::Exit && board.exit_status()) return *board.exit_status();
  return 0;
}

}  // namespace ev40
