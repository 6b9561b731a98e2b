/*
 * Turns the program's arguments into a CommandLine and builds the help texts from the same data. A
 * static table holds one entry per option of 'run', and parse_command_line looks each argument up
 * there, picks its value and stores it through a member pointer or the entry's setter. Checks that
 * concern one value run as it is stored; those that compare options wait until the whole line is
 * read, so the order of the options does not matter. Problems found here are thrown as UsageError.
 * run_help and nearest_option walk the same table, so a new entry reaches the parser, the help and
 * the hints together.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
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
  // An empty string has no digit to fail on, so without this test it would count as 0.
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With out at
    // 1844674407370955161, the digit 5 gives exactly UINT64_MAX and passes; for the digit 6 the
    // limit is 1844674407370955160, so the number is refused. On failure out may hold the digits
    // read so far.
    if (out > (UINT64_MAX - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

// Decides which branch of parse_command_line handles the option, and so whether it may consume the
// argument after it: only Value does.
enum class Kind {
  Flag,              // no value: --quiet
  Value,             // the next argument or after '=': --until 5, --until=5
  ValueAfterEquals,  // only after '=', so that the image may follow the bare option: --guard[=stop]
  Help,              // --help: the run's help text instead of a run
};

// One option of 'run': how it is parsed, where its value goes and how the help shows it. The
// table below is the only list of the options; the help text and the "did you mean" hints are
// made from it.
struct Option {
  // run_help prints the heading before the entry that carries it, so an entry moved to the front
  // of its group must take the heading along.
  const char* heading = nullptr;  // starts a group of the help ("Loading"), on the group's first
  // Written with its leading dashes, since the parser compares it with the whole argument up to
  // any '='.
  const char* name;
  const char* argument = "";      // the value as the help shows it
  Kind kind = Kind::Value;
  // The parser skips its given-once check for these, so their setter has to append instead of
  // assign.
  bool repeatable = false;        // adds to what is there; other values may be given once only
  // Where the value goes: a flag's member, a text stored as given, or `set` for the rest.
  bool RunOptions::*flag = nullptr;
  // What naming the flag stores. The "--no-..." options clear a member that starts as true, so
  // they put false here.
  bool flag_value = true;
  // When this is set, the parser stores the value here and never calls `set`. An entry that takes
  // a value therefore needs one of the two, and a Flag entry needs `flag`.
  std::optional<std::string> RunOptions::*text = nullptr;
  bool names_file = false;        // the text is a file or folder name, so it may not be empty
  const char* bare_value = "";    // ValueAfterEquals: the value when no '=' gives one
  const char* help;               // lines, each ending in '\n', without their indentation
  // A plain function pointer, so the lambdas in the table cannot capture; whatever they need comes
  // in through the two parameters.
  void (*set)(RunOptions&, const std::string& value) = nullptr;  // checks the value and stores it
};

// The order here is the order of the help, and among equally near names the earlier one becomes
// the hint. Entries are also identified by their address while parsing, so code must refer to them
// in place and not copy them.
const Option kOptions[] = {
    {.heading = "Loading", .name = "--load", .argument = "FILE@ADDR", .repeatable = true,
     .help = "place a raw file at ADDR (0x-hex or decimal); repeatable\n",
     .set = [](RunOptions& o, const std::string& v) {
       const RawLoad r = parse_load_spec(v);
       // Appends, so that several --load options keep their order from the command line.
       o.loads.emplace_back(r.file, r.addr);
     }},
    {.name = "--assets", .argument = "DIR", .text = &RunOptions::assets, .names_file = true,
     .help = "place every file DIR/manifest.txt lists ('0xADDRESS FILE' lines,\n"
             "FILE relative to DIR, '#' starts a comment)\n"},

    {.heading = "Running", .name = "--until", .argument = "SECONDS",
     .help = "stop after SECONDS of simulated time (exit 0)\n",
     .set = [](RunOptions& o, const std::string& v) {
       // Holds a value only once parse_seconds has succeeded, so the range test has to come after
       // that check.
       double s;
       if (!parse_seconds(v, s)) throw UsageError("--until: bad number of seconds '" + v + "'");
       // The limit itself is refused too: the last usable stop time lies just below
       // kMaxSimSeconds.
       if (s >= kMaxSimSeconds)
         throw UsageError("--until: " + v + " s is past the end of the simulated time line (" +
                          std::to_string(uint64_t(kMaxSimSeconds)) + " s)");
       o.until = s;
     }},
    {.name = "--max-instructions", .argument = "N",
     .help = "stop after N instructions (exit 0)\n",
     .set = [](RunOptions& o, const std::string& v) {
       uint64_t n;
       // Zero is refused along with malformed and overflowing counts, so a stored limit is at
       // least 1.
       if (!parse_count(v, n) || n == 0) throw UsageError("--max-instructions: bad count '" + v + "'");
       o.max_instructions = n;
     }},
    {.name = "--semihosting", .kind = Kind::Flag, .flag = &RunOptions::semihosting,
     .help = "answer ARM semihosting calls (SWI 0x123456 / Thumb 0xAB): console\n"
             "I/O on stdin/stdout, exit status; no access to host files\n"},
    {.name = "--stats", .kind = Kind::Flag, .flag = &RunOptions::stats,
     .help = "at exit print on stderr: stats: instructions=N cycles=N\n"
             "sim_seconds=X host_seconds=Y mips=Z translated=P%\n"
             "hand_overs=N, counted over this run (from the snapshot's time\n"
             "with --load-state); translated: of the instructions run, those\n"
             "run in translated code; hand_overs: how often it handed one over\n"
             "to the core's decoded ops\n"},
    {.name = "--profile", .argument = "FILE", .text = &RunOptions::profile,
     .help = "at exit write to FILE where the time went: instructions and\n"
             "cycles per function of the image, and the translator's\n"
             "hand-overs by reason with the addresses that caused most\n"},
    {.name = "--guard", .argument = "stop", .kind = Kind::ValueAfterEquals, .bare_value = "report",
     .help = "watch for writes to the boot ROM, the image's code and read-only\n"
             "data, the assets and the handler slots, stack pointers outside\n"
             "their areas and code run outside the image: one line and event\n"
             "per finding; with =stop the first ends the run (exit 3)\n",
     .set = [](RunOptions& o, const std::string& v) {
       // Sees the bare option as "report", through bare_value, so both spellings take the same
       // path. "--guard=" arrives as an empty string and is refused.
       if (v != "stop" && v != "report") throw UsageError("--guard: bad mode '" + v + "' (report or stop)");
       o.guard = v;
     }},
    {.name = "--no-fast-forward", .kind = Kind::Flag, .flag = &RunOptions::fast_forward, .flag_value = false,
     .help = "execute every pass of the program's loops; by default passes\n"
             "that provably repeat unchanged are counted, not executed\n"
             "(the outputs are the same either way)\n"},
    {.name = "--no-translation", .kind = Kind::Flag, .flag = &RunOptions::translation, .flag_value = false,
     .help = "run every instruction through the core's decoded ops; by\n"
             "default hot code is translated into host code (the outputs\n"
             "are the same either way)\n"},

    {.heading = "Input", .name = "--keys", .argument = "LIST", .repeatable = true,
     .help = "scripted keypad presses, comma-separated KEY@T or KEY@T:HOLD;\n"
             "KEY 0-9 or a-f (either case), T and HOLD in simulated seconds\n"
             "from reset, HOLD 0.1 by default\n",
     .set = [](RunOptions& o, const std::string& v) {
       const std::vector<ScriptedKey> k = parse_key_list(v);
       // Lists from several --keys options are joined in the order given; nothing here sorts them
       // by time.
       o.keys.insert(o.keys.end(), k.begin(), k.end());
     }},
    {.name = "--uart-in", .argument = "FILE", .text = &RunOptions::uart_in, .names_file = true,
     .help = "bytes for UART0's receiver\n"},
    {.name = "--uart-pty", .kind = Kind::Flag, .flag = &RunOptions::uart_pty,
     .help = "UART0 on a new pseudo-terminal, named on stderr; attach picocom,\n"
             "minicom, screen or miniterm; the board runs at its own pace\n"},
    {.name = "--replay", .argument = "FILE.rec", .text = &RunOptions::replay, .names_file = true,
     .help = "feed the inputs of a --record file at their times (alone: no\n"
             "--keys, --uart-in, --uart-pty or --interactive); runs until the\n"
             "recorded end unless --until says otherwise\n"},
    {.name = "--interactive", .kind = Kind::Flag, .flag = &RunOptions::interactive,
     .help = "interactive terminal: keys 0-9 a-f press the keypad, q quits;\n"
             "without a terminal on stdin the run is headless\n"},
    {.name = "--web", .argument = "[HOST:]PORT",
     .help = "serve the board to web browsers on http://HOST:PORT/ (HOST\n"
             "127.0.0.1 unless given, PORT 0 picks a free one): LCD, display,\n"
             "LEDs, keypad, console, sound; runs paced to the host's clock.\n"
             "Programs drive it with the control protocol on ws://HOST:PORT/control\n",
     .set = [](RunOptions& o, const std::string& v) { o.web = parse_web_address(v); }},
    {.name = "--control", .argument = "ADDR",
     .help = "drive the board from a program with the JSON control protocol\n"
             "(docs/control.md): ADDR - for JSON lines on stdin and stdout\n"
             "(the console then stays off stdout), or unix:PATH for a Unix\n"
             "socket; the board runs only when a request asks it to\n",
     .set = [](RunOptions& o, const std::string& v) {
       o.control = v;
       // Called only for its check. If it throws, the exception leaves parse_command_line and the
       // half-filled options go with it, so storing the text first does no harm.
       check_control_address(v);
     }},

    {.heading = "Output", .name = "--quiet", .kind = Kind::Flag, .flag = &RunOptions::quiet,
     .help = "keep the board's console (UART0) off stdout; semihosting\n"
             "output still goes there\n"},
    {.name = "--raw-console", .kind = Kind::Flag, .flag = &RunOptions::raw_console,
     .help = "the console's bytes on stdout as the board sent them; without\n"
             "it they are taken as ISO-8859-1 and converted to UTF-8\n"},
    {.name = "--uart-out", .argument = "FILE", .text = &RunOptions::uart_out, .names_file = true,
     .help = "every byte UART0 transmitted, raw\n"},
    {.name = "--events", .argument = "FILE", .text = &RunOptions::events, .names_file = true,
     .help = "the event log as JSON lines ({\"t\":seconds,\"dev\":...}) after a\n"
             "schema line; docs/events.md describes every entry\n"},
    {.name = "--lcd-png", .argument = "FILE", .text = &RunOptions::lcd_png, .names_file = true,
     .help = "the LCD panel at the end of the run, as a PNG\n"},
    {.name = "--lcd-dir", .argument = "DIR", .text = &RunOptions::lcd_dir, .names_file = true,
     .help = "one PNG per change of the LCD panel, named by simulated time\n"},
    {.name = "--wav", .argument = "FILE", .text = &RunOptions::wav, .names_file = true,
     .help = "the board's sound (codec output) as a WAV file\n"},
    {.name = "--trace", .argument = "FILE", .text = &RunOptions::trace, .names_file = true,
     .help = "every access to a device register (time, pc, address, value)\n"},
    {.name = "--record", .argument = "FILE", .text = &RunOptions::record, .names_file = true,
     .help = "every input that reached the board (keys from any source, UART0\n"
             "bytes) with its exact simulated time, as text, for --replay\n"},
    {.name = "--vcd", .argument = "FILE", .text = &RunOptions::vcd, .names_file = true,
     .help = "the board's signals as a Value Change Dump (GTKWave), 1 ps units\n"},
    {.name = "--vcd-signals", .argument = "LIST", .text = &RunOptions::vcd_signals,
     .help = "comma-separated signals for --vcd (default all): keydown key\n"
             "led1 led2 segs l3_data l3_mode l3_clock uart0_tx intpnd cpu_mode\n"},

    {.heading = "Snapshots", .name = "--save-state", .argument = "FILE@T",
     .help = "write the whole board at simulated time T seconds\n",
     .set = [](RunOptions& o, const std::string& v) {
       const size_t at = v.rfind('@');
       double t;
       // The tests run left to right: no '@', nothing before it, a time that does not parse, and
       // last the range, which reads t only after it has been set.
       if (at == std::string::npos || at == 0 || !parse_seconds(v.substr(at + 1), t) || t >= kMaxSimSeconds)
         throw UsageError("--save-state: expected FILE@SECONDS, got '" + v + "'");
       o.save_state = std::make_pair(v.substr(0, at), t);
     }},
    {.name = "--load-state", .argument = "FILE", .text = &RunOptions::load_state, .names_file = true,
     .help = "continue from a snapshot (the same image and assets; --keys and\n"
             "--replay times stay absolute, those already past are skipped)\n"},

    {.heading = "Debugging", .name = "--gdb", .argument = "[HOST:]PORT",
     .help = "GDB remote stub on 127.0.0.1 (or HOST) at PORT (0: any free\n"
             "port, printed); the board starts halted before the boot ROM's\n"
             "first instruction and simulated time stands still while halted;\n"
             "let run, it keeps the host's pace, or runs as fast as it can\n"
             "with --until or --max-instructions (a batch run); with --web\n"
             "or --interactive the views show the board while it is debugged\n",
     .set = [](RunOptions& o, const std::string& v) {
       o.gdb = v;
       // The parsed address is dropped; the call is there so that a bad one is reported while the
       // command line is read, and the text itself is kept.
       parse_gdb_address(v);
     }},
    {.name = "--history", .argument = "SECONDS",
     .help = "with --gdb, --web or --interactive: keep SECONDS of the run to go\n"
             "back in (GDB's reverse-step, reverse-continue, 'monitor goto';\n"
             "the views' -5 s); by default all of it while it fits 512 MiB,\n"
             "the oldest dropped first; 0 (views only): keep none\n",
     .set = [](RunOptions& o, const std::string& v) {
       double s;
       // Zero passes here although --gdb cannot work with it, because --gdb may still follow on
       // the command line. That pair is checked after the loop.
       if (!parse_seconds(v, s) || s < 0) throw UsageError("--history: bad number of seconds '" + v + "'");
       o.history = s;
     }},
    {.name = "--help", .kind = Kind::Help, .help = "this text\n"},
};

// Finds the entry for an exact name, without any "=value" part, or returns nullptr. The pointer
// leads into the static table, so it stays valid and two lookups of one option compare equal.
const Option* find_option(const std::string& name) {
  // The only short form within 'run'. It is mapped here and not listed in the table, so it is
  // neither shown in the help nor offered as a hint.
  if (name == "-h") return find_option("--help");
  for (const Option& opt : kOptions)
    if (name == opt.name) return &opt;
  return nullptr;
}

}  // namespace

// Handles the command word first, then goes through the arguments of 'run' in one pass, and
// finally checks combinations. Only a plain run reaches those last checks; the help and version
// commands return before them.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  // args[0] is the program, so the command is args[1]; this test also guards that access.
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
  // first. The repeatable ones add to what is there; flags may repeat too.
  std::vector<const Option*> given;

  bool options_ended = false;  // after "--" every argument is a file name
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the first "--" ends the options. A second one is taken as a file name, like everything
    // else after the first.
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    // Options take their value either as the next argument or after '='.
    std::string name = a, inline_value;
    // Kept apart from inline_value because "--name=" gives a value, an empty one, which must not
    // make the parser take the next argument instead.
    bool has_inline = false;
    if (!options_ended && a.rfind("--", 0) == 0) {
      // Splits at the first '=', so the value may contain more of them: "--load=a=b@0" gives the
      // name "--load" and the value "a=b@0".
      if (const size_t eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        inline_value = a.substr(eq + 1);
        has_inline = true;
      }
    }
    // After "--" the lookup is skipped, so an image whose name looks like an option still ends up
    // in the branch for file names.
    const Option* opt = options_ended ? nullptr : find_option(name);
    if (!opt) {
      // A lone "-" is too short to count as an option and is taken as the image name.
      if (!options_ended && a.size() > 1 && a[0] == '-') {
        // Uses the name without its "=value" part, as the value's characters would add to the
        // distance and hide a close match.
        const std::string near = nearest_option(name);
        throw UsageError("unknown option '" + a + "' (" +
                         (near.empty() ? "try 'ev40sim run --help'" : "did you mean '" + near + "'?") + ")");
      }
      if (!o.image.empty()) throw UsageError("unexpected argument '" + a + "': only one image may be run");
      o.image = a;
      continue;
    }

    // Returns at once, so nothing after --help is looked at and an image is not required. A
    // mistake before it has already thrown.
    if (opt->kind == Kind::Help) {
      cl.command = Command::RunHelp;
      return cl;
    }
    if (opt->kind == Kind::Flag) {
      if (has_inline) throw UsageError(name + ": takes no value");
      // Flags leave the loop's turn here, before the given-once check, since setting the same
      // value twice changes nothing.
      o.*opt->flag = opt->flag_value;
      continue;
    }
    if (!opt->repeatable) {
      // Compares addresses of table entries, so "--until 5" and "--until=5" count as the same
      // option.
      if (std::find(given.begin(), given.end(), opt) != given.end()) throw UsageError(name + ": given more than once");
      given.push_back(opt);
    }
    std::string value;
    if (has_inline) {
      value = inline_value;
    } else if (opt->kind == Kind::ValueAfterEquals) {
      // The next argument is left alone: in "--guard prog.elf" the option gets "report" and
      // prog.elf is then read as the image.
      value = opt->bare_value;
    } else {
      // Must come before the look at args[i + 1] below, which would otherwise read past the end
      // when the option is the last argument.
      if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
      // An option where the value should be means the value was forgotten (a file really named
      // so can be given as ./--name or after '=').
      if (args[i + 1].rfind("--", 0) == 0) throw UsageError(name + ": missing value before '" + args[i + 1] + "'");
      // Moves i onto the value, so the loop's own increment steps past it and it is not parsed
      // again as an option or an image.
      value = args[++i];
    }
    // Text is stored without a check; an empty file name is only caught after the loop. A setter
    // throws for a bad value right away.
    if (opt->text)
      o.*opt->text = value;
    else
      opt->set(o, value);
  }
  // From here on the rules compare options with one another. The image may be left out only with
  // --gdb, where the board starts empty.
  if (o.image.empty() && !o.gdb)
    throw UsageError("run: no image given (usage: ev40sim run IMAGE.elf [options], or --gdb PORT for an empty board)");
  // Tests whether --history was given, not its number, so "--history 0" in a batch run is refused
  // as well.
  if (o.history && !o.gdb && !o.web && !o.interactive)
    throw UsageError("--history: only with --gdb, --web or --interactive (a batch run keeps no history)");
  if (o.history && *o.history == 0 && o.gdb)
    throw UsageError("--history 0: the debugger's reverse execution needs history (give seconds above 0)");
  // Reads the table once more, so a new file option is covered by setting names_file. Such an
  // entry must also have `text`, which is dereferenced here.
  for (const Option& opt : kOptions)
    if (opt.names_file && o.*opt.text && (o.*opt.text)->empty())
      throw UsageError("an option was given an empty file name");
  // A replay is the whole input of its run: other inputs would make it a different run.
  if (o.replay) {
    // Tested by content since keys is a plain vector, while the other inputs are optionals or
    // flags.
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
    // Only the "-" form puts the protocol on stdout; with a unix: address semihosting keeps stdout
    // to itself and is allowed.
    if (*o.control == "-" && o.semihosting)
      throw UsageError("--control -: cannot be combined with --semihosting (stdout carries the protocol)");
  }
  if (o.vcd_signals && !o.vcd) throw UsageError("--vcd-signals: needs --vcd FILE");
  return cl;
}

// Looks for a small edit distance first and falls back on a unique prefix. For "--untl" the
// distance to "--until" is 1, within the limit of 1 for four letters. "--semihost" is 3 away from
// "--semihosting", over its limit of 2, but starts no other option and so is still found.
std::string nearest_option(const std::string& typed) {
  // Bounds the work of the distance computation, which runs against each option; text this long is
  // no slip of a known name.
  if (typed.size() > 64) return "";
  std::string best, prefixed;
  size_t best_d = SIZE_MAX, prefixes = 0;
  for (const Option& opt : kOptions) {
    const std::string name = opt.name;
    // A cut-short name ("--semihost") is a slip too, when it starts only one option.
    if (typed.size() > 3 && name.rfind(typed, 0) == 0) {
      // Holds the latest match only, which is why it is used just when the count is 1. "--lcd-"
      // starts both --lcd-png and --lcd-dir and gives no hint by this route.
      prefixed = name;
      ++prefixes;
    }
    const size_t d = edit_distance(typed, name);
    // Strictly less, so the first of several equally near options in the table wins.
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

// Meant to be called last, with the status the command would return. Output is buffered, so a full
// disk may show only at the flush; ferror also catches a write that failed earlier, when the final
// flush has nothing left to report.
int with_stdout(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "ev40sim: stdout: write failed: %s\n", std::strerror(errno));
  return 2;
}

// With two leading blanks and at least two after it, a usage of up to 21 characters stays beside
// its text: 2 + 21 + 2 = 25. One of 22 moves the text to the next line.
std::string option_help(const std::string& usage, const char* help) {
  const std::string indent(25, ' ');
  std::string t = "  " + usage;
  // A usage too wide for the column has its text begin on the next line: two blanks at least
  // part the two, as readers of the help (the manual page's maker) expect.
  if (t.size() + 2 > indent.size()) t += "\n" + indent;
  else t.resize(indent.size(), ' ');
  for (std::string_view rest = help; !rest.empty();) {
    // The position just past the newline. Each line must end in '\n': for a last line without one,
    // npos + 1 wraps to 0, nothing is removed and the loop never ends.
    const size_t end = rest.find('\n') + 1;
    // The first line already stands at the column, after the padding or the line break above, so
    // only the later ones are indented.
    if (rest.data() != help) t += indent;
    t += rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return t;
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
  // Built on the first call and kept for the rest of the program, so the pointer returned below
  // stays valid for the caller.
  static const std::string text = [] {
    std::string t =
        "usage: ev40sim run IMAGE.elf [options]\n"
        "       ev40sim run --gdb [HOST:]PORT [options]   (an empty board: boot ROM only)\n"
        "\n"
        "Resets the board, loads IMAGE.elf (an ELF32 little-endian ARM executable) where it is\n"
        "linked and whatever the options name, then runs the boot ROM, which enters the image.\n"
        "Options take their value as the next argument or after '='; '--' ends the options.\n"
        "\n";
    for (const Option& opt : kOptions) {
      if (opt.heading) t += std::string(opt.heading) + ":\n";
      std::string usage = opt.name;
      // The brackets show that the value is optional and needs '=': "--guard[=stop]". Other
      // options show it after a blank, and flags, whose argument is empty, show the name alone.
      if (opt.kind == Kind::ValueAfterEquals)
        usage += std::string("[=") + opt.argument + "]";
      else if (*opt.argument)
        usage += std::string(" ") + opt.argument;
      t += option_help(usage, opt.help);
    }
    t += "\n"
         "Ctrl-C (or SIGTERM) ends the run once every output is complete, with status 130 (143).\n";
    return t;
  }();
  return text.c_str();
}

}  // namespace ev40
