#include "cli/options.h"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "control/serve.h"
#include "core/time.h"
#include "host/address.h"
#include "host/loader.h"
#include "host/nearest.h"

namespace ev40 {

namespace {

// Decimal digits only, any count that fits in 64 bits.
bool parse_count(const std::string& s, uint64_t& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    if (out > (UINT64_MAX - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.size() < 2) throw UsageError("no command given (try 'ev40sim --help')");
  const std::string& cmd = args[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    cl.command = Command::Help;
    return cl;
  }
  if (cmd == "--version" || cmd == "-V") {
    cl.command = Command::Version;
    return cl;
  }
  if (cmd != "run") throw UsageError("unknown command '" + cmd + "' (try 'ev40sim --help')");
  cl.command = Command::Run;
  RunOptions& o = cl.run;

  // Options that take one value may be given once: a second one would silently replace the
  // first. --load and --keys add to what is there and may repeat; so may the flags.
  std::vector<std::string> given;
  const auto once = [&given](const std::string& name) {
    for (const std::string& g : given)
      if (g == name) throw UsageError(name + ": given more than once");
    given.push_back(name);
  };

  bool options_ended = false;  // after "--" every argument is a file name
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended) {
      if (!o.image.empty()) throw UsageError("unexpected argument '" + a + "': only one image may be run");
      o.image = a;
      continue;
    }
    // Options take their value either as the next argument or after '='.
    std::string name = a, inline_value;
    bool has_inline = false;
    if (a.rfind("--", 0) == 0) {
      if (const size_t eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        inline_value = a.substr(eq + 1);
        has_inline = true;
      }
    }
    const auto value = [&]() -> std::string {
      if (has_inline) return inline_value;
      if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
      // An option where the value should be means the value was forgotten (a file really named
      // so can be given as ./--name or after '=').
      if (args[i + 1].rfind("--", 0) == 0) throw UsageError(name + ": missing value before '" + args[i + 1] + "'");
      return args[++i];
    };
    const auto flag = [&]() {
      if (has_inline) throw UsageError(name + ": takes no value");
    };

    if (name == "--help" || name == "-h") {
      cl.command = Command::RunHelp;
      return cl;
    } else if (name == "--load") {
      const RawLoad r = parse_load_spec(value());
      o.loads.emplace_back(r.file, r.addr);
    } else if (name == "--assets") {
      once(name);
      o.assets = value();
    } else if (name == "--quiet") {
      flag();
      o.quiet = true;
    } else if (name == "--raw-console") {
      flag();
      o.raw_console = true;
    } else if (name == "--until") {
      once(name);
      const std::string v = value();
      double s;
      if (!parse_seconds(v, s)) throw UsageError("--until: bad number of seconds '" + v + "'");
      if (s >= kMaxSimSeconds)
        throw UsageError("--until: " + v + " s is past the end of the simulated time line (" +
                         std::to_string(uint64_t(kMaxSimSeconds)) + " s)");
      o.until = s;
    } else if (name == "--max-instructions") {
      once(name);
      const std::string v = value();
      uint64_t n;
      if (!parse_count(v, n) || n == 0) throw UsageError("--max-instructions: bad count '" + v + "'");
      o.max_instructions = n;
    } else if (name == "--semihosting") {
      flag();
      o.semihosting = true;
    } else if (name == "--stats") {
      flag();
      o.stats = true;
    } else if (name == "--profile") {
      once(name);
      o.profile = value();
    } else if (name == "--keys") {
      const std::vector<ScriptedKey> k = parse_key_list(value());
      o.keys.insert(o.keys.end(), k.begin(), k.end());
    } else if (name == "--uart-out") {
      once(name);
      o.uart_out = value();
    } else if (name == "--uart-in") {
      once(name);
      o.uart_in = value();
    } else if (name == "--events") {
      once(name);
      o.events = value();
    } else if (name == "--lcd-png") {
      once(name);
      o.lcd_png = value();
    } else if (name == "--lcd-dir") {
      once(name);
      o.lcd_dir = value();
    } else if (name == "--wav") {
      once(name);
      o.wav = value();
    } else if (name == "--interactive") {
      flag();
      o.interactive = true;
    } else if (name == "--trace") {
      once(name);
      o.trace = value();
    } else if (name == "--guard") {
      // A flag, or --guard=stop: the value only after '=', so that the image may follow.
      once(name);
      if (has_inline && inline_value != "stop" && inline_value != "report")
        throw UsageError("--guard: bad mode '" + inline_value + "' (report or stop)");
      o.guard = has_inline ? inline_value : "report";
    } else if (name == "--gdb") {
      once(name);
      o.gdb = value();
      parse_gdb_address(*o.gdb);
    } else if (name == "--history") {
      once(name);
      const std::string v = value();
      double s;
      if (!parse_seconds(v, s) || s <= 0) throw UsageError("--history: bad number of seconds '" + v + "'");
      o.history = s;
    } else if (name == "--no-fast-forward") {
      flag();
      o.fast_forward = false;
    } else if (name == "--no-translation") {
      flag();
      o.translation = false;
    } else if (name == "--uart-pty") {
      flag();
      o.uart_pty = true;
    } else if (name == "--record") {
      once(name);
      o.record = value();
    } else if (name == "--replay") {
      once(name);
      o.replay = value();
    } else if (name == "--vcd") {
      once(name);
      o.vcd = value();
    } else if (name == "--vcd-signals") {
      once(name);
      o.vcd_signals = value();
    } else if (name == "--save-state") {
      once(name);
      const std::string v = value();
      const size_t at = v.rfind('@');
      double t;
      if (at == std::string::npos || at == 0 || !parse_seconds(v.substr(at + 1), t) || t >= kMaxSimSeconds)
        throw UsageError("--save-state: expected FILE@SECONDS, got '" + v + "'");
      o.save_state = std::make_pair(v.substr(0, at), t);
    } else if (name == "--load-state") {
      once(name);
      o.load_state = value();
    } else if (name == "--web") {
      once(name);
      o.web = parse_web_address(value());
    } else if (name == "--control") {
      once(name);
      o.control = value();
      check_control_address(*o.control);
    } else if (a.size() > 1 && a[0] == '-') {
      const std::string near = nearest_option(name);
      throw UsageError("unknown option '" + a + "' (" + (near.empty() ? "try 'ev40sim run --help'" : "did you mean '" + near + "'?") + ")");
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      throw UsageError("unexpected argument '" + a + "': only one image may be run");
    }
  }
  if (o.web && o.interactive) throw UsageError("--web and --interactive are two views of one run: choose one");
  if (o.image.empty() && !o.gdb)
    throw UsageError("run: no image given (usage: ev40sim run IMAGE.elf [options], or --gdb PORT for an empty board)");
  if (o.gdb && o.interactive)
    throw UsageError("--gdb: cannot be combined with --interactive (--web shows the board while it is debugged)");
  if (o.history && !o.gdb) throw UsageError("--history: only with --gdb (the history is the debugger's to go back in)");
  for (const auto* p : {&o.uart_out, &o.uart_in, &o.events, &o.lcd_png, &o.lcd_dir, &o.wav, &o.trace, &o.assets,
                        &o.record, &o.replay, &o.vcd, &o.load_state})
    if (*p && (*p)->empty()) throw UsageError("an option was given an empty file name");
  // A replay is the whole input of its run: other inputs would make it a different run.
  if (o.replay) {
    if (!o.keys.empty()) throw UsageError("--replay: cannot be combined with --keys (the recording holds the keys)");
    if (o.uart_in) throw UsageError("--replay: cannot be combined with --uart-in (the recording holds the bytes)");
    if (o.uart_pty) throw UsageError("--replay: cannot be combined with --uart-pty");
    if (o.interactive || o.web) throw UsageError("--replay: cannot be combined with a view that takes keys (--interactive, --web)");
  }
  if (o.control) {
    // The board runs only when a client asks, so no other view or driver may run it too.
    for (const auto& [set, what] : {std::pair{o.web.has_value(), "--web"}, {o.interactive, "--interactive"},
                                    {o.gdb.has_value(), "--gdb"}, {o.replay.has_value(), "--replay"},
                                    {o.uart_pty, "--uart-pty"}, {o.until.has_value(), "--until"},
                                    {o.max_instructions.has_value(), "--max-instructions"}})
      if (set) throw UsageError(std::string("--control: cannot be combined with ") + what + " (the client runs the board)");
    if (*o.control == "-" && o.semihosting)
      throw UsageError("--control -: cannot be combined with --semihosting (stdout carries the protocol)");
  }
  if (o.vcd_signals && !o.vcd) throw UsageError("--vcd-signals: needs --vcd FILE");
  return cl;
}

// The options are the ones run_help() lists (a line "  --name ..."), so a new option is known
// here as soon as it is documented.
std::string nearest_option(const std::string& typed) {
  if (typed.size() > 64) return "";
  const std::string help = run_help();
  std::string best, prefixed;
  size_t best_d = SIZE_MAX, prefixes = 0;
  for (size_t pos = help.find("\n  --"); pos != std::string::npos; pos = help.find("\n  --", pos + 1)) {
    const size_t start = pos + 3, end = help.find_first_of(" \n", start);
    const std::string name = help.substr(start, end - start);
    // A cut-short name ("--semihost") is a slip too, when it starts only one option.
    if (typed.size() > 3 && name.rfind(typed, 0) == 0) {
      prefixed = name;
      ++prefixes;
    }
    const size_t d = edit_distance(typed, name);
    if (d < best_d) {
      best_d = d;
      best = name;
    }
  }
  // Close enough to be a slip: a third of the name at most, and never the whole of a short one.
  const size_t len = std::max<size_t>(typed.size(), 3) - 2;  // without the leading "--"
  if (best_d <= std::max<size_t>(1, len / 3)) return best;
  return prefixes == 1 ? prefixed : "";
}

std::string version_line() { return std::string("ev40sim ") + EV40_VERSION; }

const char* main_help() {
  return "ev40sim: a simulated Embest S3CEV40 board (Samsung S3C44B0X, ARM7TDMI)\n"
         "\n"
         "usage:\n"
         "  ev40sim run IMAGE.elf [options]   reset the board, load the image, run it\n"
         "  ev40sim run --help                the options of 'run'\n"
         "  ev40sim test SCENARIO.yaml...     run scenario files (steps: press, wait-serial,\n"
         "                                    expect-segs, take-screenshot, ...); see test --help\n"
         "  ev40sim scenario --from-recording FILE.rec [-o FILE.yaml]\n"
         "                                    a scenario from a --record file; see scenario --help\n"
         "  ev40sim --help                    this text\n"
         "  ev40sim --version, -V             the simulator's version\n"
         "\n"
         "Exit status of 'test': 0 when every scenario passed, 1 when any failed, 2 for a usage\n"
         "error or a bad scenario file.\n"
         "\n"
         "Exit status: 0 when a stop condition is reached, the program's own status after a\n"
         "semihosting exit, 2 for a usage or input error, 3 when --guard=stop found something,\n"
         "1 for an internal error, 130 when Ctrl-C ended the run (143 for SIGTERM), 141 when\n"
         "the reader of a run whose only output is its console left (| head).\n";
}

const char* run_help() {
  return "usage: ev40sim run IMAGE.elf [options]\n"
         "       ev40sim run --gdb [HOST:]PORT [options]   (an empty board: boot ROM only)\n"
         "\n"
         "Resets the board, loads IMAGE.elf (an ELF32 little-endian ARM executable) where it is\n"
         "linked and whatever the options name, then runs the boot ROM, which enters the image.\n"
         "Options take their value as the next argument or after '='; '--' ends the options.\n"
         "\n"
         "Loading:\n"
         "  --load FILE@ADDR       place a raw file at ADDR (0x-hex or decimal); repeatable\n"
         "  --assets DIR           place every file DIR/manifest.txt lists ('0xADDRESS FILE' lines,\n"
         "                         FILE relative to DIR, '#' starts a comment)\n"
         "Running:\n"
         "  --until SECONDS        stop after SECONDS of simulated time (exit 0)\n"
         "  --max-instructions N   stop after N instructions (exit 0)\n"
         "  --semihosting          answer ARM semihosting calls (SWI 0x123456 / Thumb 0xAB): console\n"
         "                         I/O on stdin/stdout, exit status; no access to host files\n"
         "  --stats                at exit print on stderr: stats: instructions=N cycles=N\n"
         "                         sim_seconds=X host_seconds=Y mips=Z translated=P%\n"
         "                         hand_overs=N, counted over this run (from the snapshot's time\n"
         "                         with --load-state); translated: of the instructions run, those\n"
         "                         run in translated code; hand_overs: how often it handed one over\n"
         "                         to the core's decoded ops\n"
         "  --profile FILE         at exit write to FILE where the time went: instructions and\n"
         "                         cycles per function of the image, and the translator's\n"
         "                         hand-overs by reason with the addresses that caused most\n"
         "  --guard[=stop]         watch for writes to the boot ROM, the image's code and read-only\n"
         "                         data, the assets and the handler slots, stack pointers outside\n"
         "                         their areas and code run outside the image: one line and event\n"
         "                         per finding; with =stop the first ends the run (exit 3)\n"
         "  --no-fast-forward      execute every pass of the program's loops; by default passes\n"
         "                         that provably repeat unchanged are counted, not executed\n"
         "                         (the outputs are the same either way)\n"
         "  --no-translation       run every instruction through the core's decoded ops; by\n"
         "                         default hot code is translated into host code (the outputs\n"
         "                         are the same either way)\n"
         "Input:\n"
         "  --keys LIST            scripted keypad presses, comma-separated KEY@T or KEY@T:HOLD;\n"
         "                         KEY 0-9 or a-f (either case), T and HOLD in simulated seconds\n"
         "                         from reset, HOLD 0.1 by default\n"
         "  --uart-in FILE         bytes for UART0's receiver\n"
         "  --uart-pty             UART0 on a new pseudo-terminal, named on stderr; attach picocom,\n"
         "                         minicom, screen or miniterm; the board runs at its own pace\n"
         "  --replay FILE          feed the inputs of a --record file at their times (alone: no\n"
         "                         --keys, --uart-in, --uart-pty or --interactive); runs until the\n"
         "                         recorded end unless --until says otherwise\n"
         "  --interactive          interactive terminal: keys 0-9 a-f press the keypad, q quits;\n"
         "                         without a terminal on stdin the run is headless\n"
         "  --web [HOST:]PORT      serve the board to web browsers on http://HOST:PORT/ (HOST\n"
         "                         127.0.0.1 unless given, PORT 0 picks a free one): LCD, display,\n"
         "                         LEDs, keypad, console, sound; runs paced to the host's clock\n"
         "  --control ADDR         drive the board from a program with the JSON control protocol\n"
         "                         (docs/control.md): ADDR - for JSON lines on stdin and stdout\n"
         "                         (the console then stays off stdout), or unix:PATH for a Unix\n"
         "                         socket; the board runs only when a request asks it to\n"
         "Output:\n"
         "  --quiet                keep the board's console (UART0) off stdout; semihosting\n"
         "                         output still goes there\n"
         "  --raw-console          the console's bytes on stdout as the board sent them; without\n"
         "                         it they are taken as ISO-8859-1 and converted to UTF-8\n"
         "  --uart-out FILE        every byte UART0 transmitted, raw\n"
         "  --events FILE          the event log as JSON lines ({\"t\":seconds,\"dev\":...}) after a\n"
         "                         schema line; docs/events.md describes every entry\n"
         "  --lcd-png FILE         the LCD panel at the end of the run, as a PNG\n"
         "  --lcd-dir DIR          one PNG per change of the LCD panel, named by simulated time\n"
         "  --wav FILE             the board's sound (codec output) as a WAV file\n"
         "  --trace FILE           every access to a device register (time, pc, address, value)\n"
         "  --record FILE          every input that reached the board (keys from any source, UART0\n"
         "                         bytes) with its exact simulated time, as text, for --replay\n"
         "  --vcd FILE             the board's signals as a Value Change Dump (GTKWave), 1 ps units\n"
         "  --vcd-signals LIST     comma-separated signals for --vcd (default all): keydown key\n"
         "                         led1 led2 segs l3_data l3_mode l3_clock uart0_tx intpnd cpu_mode\n"
         "Snapshots:\n"
         "  --save-state FILE@T    write the whole board at simulated time T seconds\n"
         "  --load-state FILE      continue from a snapshot (the same image and assets; --keys and\n"
         "                         --replay times stay absolute, those already past are skipped)\n"
         "Debugging:\n"
         "  --gdb [HOST:]PORT      GDB remote stub on 127.0.0.1 (or HOST) at PORT (0: any free\n"
         "                         port, printed); the board starts halted before the boot ROM's\n"
         "                         first instruction and simulated time stands still while halted;\n"
         "                         let run, it keeps the host's pace, or runs as fast as it can\n"
         "                         with --until or --max-instructions (a batch run); with --web\n"
         "                         the page shows the board while it is debugged\n"
         "  --history SECONDS      with --gdb: keep SECONDS of the run to go back in (GDB's\n"
         "                         reverse-step, reverse-continue, 'monitor goto'); by default all\n"
         "                         of it while it fits 512 MiB, the oldest dropped first\n"
         "  --help                 this text\n"
         "\n"
         "Ctrl-C (or SIGTERM) ends the run once every output is complete, with status 130 (143).\n";
}

}  // namespace ev40
