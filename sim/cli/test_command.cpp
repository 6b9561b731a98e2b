/*
 * Turns the command lines of two commands into option structs and hands them to the scenario
 * runner. A table per command drives both the parser and the help text, so an entry added to a
 * table is parsed, listed and offered as a spelling hint at once. Control runs from the entry
 * function through parse_options, whose table callbacks store the values and note which paths were
 * given. Then product_defaults fills the gaps, which is why it has to come after parsing. Last
 * come the checks that need the final paths, and the call that does the work.
 */
#include "cli/test_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/file_roles.h"
#include "cli/options.h"
#include "host/nearest.h"
#include "host/product.h"
#include "scenario/from_recording.h"
#include "scenario/suite.h"

namespace ev40 {

namespace {

// One option of `test` or `scenario`: its names and value as the help shows them, and what it
// does with the value. Each command's table is the only list of its options; the help text and
// the "did you mean" hints are made from it.
template <class State>
struct CommandOption {
  // Compared whole with what was typed before any '=': an abbreviation such as "--art" is not
  // accepted, though it may earn a hint.
  const char* name;
  const char* short_name = nullptr;  // "-j" beside "--jobs"
  const char* argument = "";         // the value as the help shows it; "" for a flag
  const char* help;                  // lines, each ending in '\n', without their indentation
  // Checks the value and stores it (a UsageError it throws is given the option's name); null
  // for --help.
  void (*set)(State&, const std::string& value) = nullptr;
};

// The help text of a command: `head`, its options from the table, `tail`.
template <class State, size_t N>
std::string help_text(const char* head, const CommandOption<State> (&table)[N], const char* tail) {
  // An entry with both names and a value gets a heading like "-j, --jobs N"; a flag without a
  // short name is just "--allow-outside". The entries appear in table order.
  std::string t = head;
  for (const CommandOption<State>& opt : table)
    t += option_help(std::string(opt.short_name ? std::string(opt.short_name) + ", " : "") + opt.name +
                         (*opt.argument ? std::string(" ") + opt.argument : ""),
                     opt.help);
  return t + tail;
}

// Reads the arguments after the command into `state` by the table: options with a value (the
// next argument or after '='; each once), flags, and the rest as operands, given to `operand`
// ('--' ends the options). Returns false when --help was asked for, with its text printed.
template <class State, size_t N, class Operand>
bool parse_options(const std::vector<std::string>& args, const CommandOption<State> (&table)[N], const char* command,
                   State& state, Operand operand) {
  // Holds table entries, not typed names, so "-j 2 --jobs 4" is caught as the same option given
  // twice. Flags are handled before this list is consulted and may be repeated.
  std::vector<const CommandOption<State>*> given;
  bool ended = false;
  // Starts at 1 because args[0] is the command's own name.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i], inline_value;
    bool has_inline = false;
    if (!ended && name == "--") {
      ended = true;
      continue;
    }
    // A lone "-" and an empty argument are shorter than two characters and so count as operands,
    // as does everything after "--".
    if (ended || name.size() < 2 || name[0] != '-') {
      operand(state, name);
      continue;
    }
    // Long names alone are split, and at the first '=': "--junit=a=b" gives the value "a=b".
    // "-j=4" stays whole, matches no entry and is reported as unknown.
    if (name.rfind("--", 0) == 0)
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_inline = true;
      }
    const CommandOption<State>* opt = nullptr;
    for (const CommandOption<State>& o : table)
      if (name == o.name || (o.short_name && name == o.short_name)) opt = &o;
    if (!opt) {
      // Hints are drawn from the long names only. When nothing is near enough, nearest_name gives
      // an empty text and the message points to --help instead.
      std::vector<std::string> names;
      for (const CommandOption<State>& o : table) names.push_back(o.name);
      const std::string near = nearest_name(name, names);
      throw UsageError("unknown option '" + name + "' (" +
                       (near.empty() ? std::string("try 'ev40sim ") + command + " --help'" : "did you mean '" + near + "'?") +
                       ")");
    }
    // A null `set` marks --help. Parsing ends right here, so mistakes later on the line go
    // unreported, while those before it have already thrown.
    if (!opt->set) return false;
    // An empty `argument` makes the entry a flag: its callback runs with an empty value, and
    // "--allow-outside=yes" is refused instead of having its value dropped.
    if (!*opt->argument) {
      if (has_inline) throw UsageError(name + ": takes no value");
      opt->set(state, "");
      continue;
    }
    if (std::find(given.begin(), given.end(), opt) != given.end()) throw UsageError(name + ": given more than once");
    given.push_back(opt);
    std::string v;
    if (has_inline) {
      v = inline_value;
    } else {
      if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
      // Catches "--junit --jobs 4", where the file name was forgotten, before "--jobs" is taken as
      // the name. A value that really begins with "--" has to be written after '='. A single dash
      // is let through.
      if (args[i + 1].rfind("--", 0) == 0) throw UsageError(name + ": missing value before '" + args[i + 1] + "'");
      // Steps the loop's own index, so the value is not read again as an option or operand.
      v = args[++i];
    }
    // Reached by "--junit=" and by an empty quoted argument. The callbacks can therefore count on
    // at least one character.
    if (v.empty()) throw UsageError(name + ": an empty value");
    try {
      // The callbacks complain about the value alone; the catch below puts the name in front, as
      // the person typed it: "-j: bad number of jobs '0' (1 to 1024)".
      opt->set(state, v);
    } catch (const UsageError& e) {
      throw UsageError(name + ": " + e.what());
    }
  }
  return true;
}

// The product beside this ev40sim, for what the options leave open.
void product_defaults(ScenarioDefaults& d, bool firmware_given, bool assets_given) {
  // With both paths given there is nothing left to fill in, so no product is looked for.
  if (firmware_given && assets_given) return;
  const auto p = find_product();
  // Finding no product is no error here: the paths stay as they were, and a caller that cannot do
  // without one checks for itself, as scenario_command does for the firmware.
  if (!p) return;
  if (!firmware_given) d.firmware = p->image;
  // The product's assets go with the product's image, or with a firmware given instead of it.
  if (!assets_given) d.assets = p->assets;
}

// The flags tell a path the person typed from one filled in later; the stored text alone could
// not, once product_defaults has run.
struct TestArgs {
  SuiteOptions o;
  bool firmware_given = false, assets_given = false;
};

// The order here is the order in the help text. Entries are designated initialisers, so their
// members must keep the order of CommandOption's fields.
const CommandOption<TestArgs> kTestOptions[] = {
    {.name = "--firmware", .argument = "FILE",
     .help = "the image for scenarios that name none (default: the checkout\n"
             "system beside this ev40sim, installed or in the build tree)\n",
     .set = [](TestArgs& t, const std::string& v) {
       t.o.defaults.firmware = v;
       t.firmware_given = true;
     }},
    {.name = "--assets", .argument = "DIR",
     .help = "the assets for scenarios that name none and no firmware of\n"
             "their own (default: the checkout system's)\n",
     .set = [](TestArgs& t, const std::string& v) {
       t.o.defaults.assets = v;
       t.assets_given = true;
     }},
    {.name = "--artifacts", .argument = "DIR",
     .help = "keep every scenario's console.txt, events.jsonl, lcd.png and\n"
             "sound.wav (and the pictures a comparison saw) in DIR/NAME/;\n"
             "without it only a failing scenario's are kept, under /tmp\n",
     .set = [](TestArgs& t, const std::string& v) { t.o.artefacts = v; }},
    {.name = "--junit", .argument = "FILE",
     .help = "write the results as JUnit XML: a testsuite per file, a\n"
             "testcase per scenario, the console as its system-out\n",
     .set = [](TestArgs& t, const std::string& v) { t.o.junit = v; }},
    {.name = "--jobs", .short_name = "-j", .argument = "N",
     .help = "run N scenario files at once (default: the host's cores); the\n"
             "report keeps the files' order\n",
     .set = [](TestArgs& t, const std::string& v) {
       char* end = nullptr;
       const unsigned long n = std::strtoul(v.c_str(), &end, 10);
       // strtoul stops at the first character it cannot use, so "4x" leaves *end at 'x' and is
       // refused. It would also accept "-1" and wrap it to a huge number, hence the look at the
       // sign. A number too big for the type comes back as the largest one and fails the 1024
       // limit.
       if (*end || v[0] == '-' || n == 0 || n > 1024) throw UsageError("bad number of jobs '" + v + "' (1 to 1024)");
       t.o.jobs = unsigned(n);
     }},
    {.name = "--allow-outside",
     .help = "let the files a scenario names (firmware, assets, compare-with,\n"
             "save-as, uart-in) resolve outside the scenario's folder\n",
     .set = [](TestArgs& t, const std::string&) { t.o.defaults.allow_outside = true; }},
    {.name = "--help", .help = "this text\n"},
};

// As in TestArgs, the flags record what was typed. Here they also decide whether the scenario
// written names its firmware and assets.
struct ScenarioArgs {
  FromRecordingOptions o;
  bool firmware_given = false, assets_given = false;
};

// No entry is mandatory to the parser; that --from-recording was given is checked by
// scenario_command afterwards.
const CommandOption<ScenarioArgs> kScenarioOptions[] = {
    {.name = "--from-recording", .argument = "FILE.rec", .help = "the recording to turn into a scenario\n",
     .set = [](ScenarioArgs& s, const std::string& v) { s.o.recording = v; }},
    {.name = "--output", .short_name = "-o", .argument = "FILE",
     .help = "write the scenario to FILE and its pictures beside it, in\n"
             "FILE's name without .yaml plus -lcd/ (default: standard\n"
             "output, the pictures in ./NAME-lcd/ for NAME the recording's)\n",
     .set = [](ScenarioArgs& s, const std::string& v) { s.o.output = v; }},
    {.name = "--firmware", .argument = "FILE",
     .help = "the image the recording was made with (default: the checkout\n"
             "system beside this ev40sim)\n",
     .set = [](ScenarioArgs& s, const std::string& v) {
       s.o.firmware = v;
       s.firmware_given = true;
     }},
    {.name = "--assets", .argument = "DIR",
     .help = "its assets (default: the checkout system's with its image,\n"
             "none with --firmware)\n",
     .set = [](ScenarioArgs& s, const std::string& v) {
       s.o.assets = v;
       s.assets_given = true;
     }},
    {.name = "--name", .argument = "TEXT", .help = "the scenario's name (default: the recording's file name)\n",
     .set = [](ScenarioArgs& s, const std::string& v) { s.o.name = v; }},
    {.name = "--help", .help = "this text\n"},
};

}  // namespace

int test_command(const std::vector<std::string>& args) {
  TestArgs t;
  // Set before parsing so that --jobs can replace it. hardware_concurrency may return 0 when the
  // count is unknown, and the suite still needs one job.
  t.o.jobs = std::max(1u, std::thread::hardware_concurrency());
  if (!parse_options(args, kTestOptions, "test", t, [](TestArgs& t, const std::string& file) { t.o.files.push_back(file); })) {
    std::fputs(test_help(), stdout);
    return with_stdout(0);
  }
  // Comes after parsing, so that "test --help" without a file prints the help instead of this
  // error.
  if (t.o.files.empty()) throw UsageError("test: no scenario file given (usage: ev40sim test [options] SCENARIO.yaml...)");
  product_defaults(t.o.defaults, t.firmware_given, t.assets_given);
  // Looks at the assets after the defaults are in, so the product's own directory is guarded as
  // well as one given with --assets. `named` words the message to suit: the option is mentioned
  // only if the person used it. Both outputs are checked before the suite starts.
  if (const std::string& assets = t.o.defaults.assets; !assets.empty()) {
    const std::string named = (t.assets_given ? "--assets " : "the assets ") + assets;
    if (t.o.artefacts) refuse_output_in_assets("--artifacts " + *t.o.artefacts, *t.o.artefacts, named, assets);
    if (t.o.junit) refuse_output_in_assets("--junit " + *t.o.junit, *t.o.junit, named, assets);
  }
  return with_stdout(run_suite(t.o, stdout));
}

int scenario_command(const std::vector<std::string>& args) {
  ScenarioArgs s;
  // This command takes options only, so the operand callback throws for the first stray argument,
  // including one after "--".
  if (!parse_options(args, kScenarioOptions, "scenario", s, [](ScenarioArgs&, const std::string& a) {
        throw UsageError("scenario: unexpected argument '" + a + "' (usage: ev40sim scenario --from-recording FILE.rec [-o FILE.yaml])");
      })) {
    std::fputs(scenario_help(), stdout);
    return with_stdout(0);
  }
  FromRecordingOptions& o = s.o;
  if (o.recording.empty()) throw UsageError("scenario: give --from-recording FILE.rec");
  // A temporary that lets both commands share product_defaults: the typed paths go in, the
  // completed ones are copied back into the options below.
  ScenarioDefaults d;
  d.firmware = o.firmware;
  d.assets = o.assets;
  // With --firmware alone this still fills in the product's assets; the assignment further down
  // drops them again.
  product_defaults(d, s.firmware_given, s.assets_given);
  if (d.firmware.empty()) throw UsageError("scenario: no firmware: give --firmware (no product was found beside ev40sim)");
  o.firmware = d.firmware;
  // A recording of another image was made on a board that had only the assets given to it, and
  // a scenario that names its firmware loads no others.
  o.assets = s.firmware_given && !s.assets_given ? "" : d.assets;
  // Paths that came from the product are used for the run but flagged as not given, so the two
  // name_ members follow what was typed and not what was found.
  o.name_firmware = s.firmware_given;
  o.name_assets = s.assets_given;
  return with_stdout(scenario_from_recording(o, stdout));
}

const char* test_help() {
  // Static, because the function returns a pointer into the text: it is put together on the first
  // call and stays valid until the program ends.
  static const std::string text = help_text(
      "usage: ev40sim test [options] SCENARIO.yaml...\n"
      "\n"
      "Runs each scenario file's steps on a fresh simulated board and reports every step: one\n"
      "line per step as it passes, and at the first failure the step, what it expected, what\n"
      "the board showed, the simulated time and where the run's files were kept. Every file is\n"
      "read and checked before the first one runs. Fast-forward is on: a scenario that mostly\n"
      "waits takes milliseconds. docs/scenarios.md describes the file and every step.\n"
      "Options take their value as the next argument or after '='; '--' ends the options.\n"
      "\n",
      kTestOptions,
      "\n"
      "Exit status: 0 when every scenario passed, 1 when any failed, 2 for a usage error or a\n"
      "bad scenario file (one line: FILE:LINE:COLUMN: problem), before anything ran.\n");
  return text.c_str();
}

const char* scenario_help() {
  // Kept static for the same reason as in test_help: the returned pointer has to outlive the call.
  static const std::string text = help_text(
      "usage: ev40sim scenario --from-recording FILE.rec [-o FILE.yaml] [options]\n"
      "\n"
      "Writes a scenario that replays a recording's inputs (ev40sim run --record FILE.rec, in\n"
      "the terminal view, the browser view or headless) at their exact times and expects\n"
      "what the board showed after each of them: the console's lines, the digit, the LEDs,\n"
      "the sound and the LCD picture. Passes as written under 'ev40sim test'.\n"
      "\n",
      kScenarioOptions,
      "\n"
      "Exit status: 0 when the scenario was written, 2 for a usage error or a bad recording.\n");
  return text.c_str();
}

}  // namespace ev40
