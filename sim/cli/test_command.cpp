#include "cli/test_command.h"

#include <cstdio>
#include <thread>

#include "cli/options.h"
#include "host/nearest.h"
#include "host/product.h"
#include "scenario/from_recording.h"
#include "scenario/suite.h"

namespace ev40 {

namespace {

// The options a help text lists (lines "  --name ..."), for "did you mean".
std::string suggestion(const std::string& typed, const char* help, const char* command) {
  std::vector<std::string> names;
  const std::string h = help;
  for (size_t pos = h.find("\n  -"); pos != std::string::npos; pos = h.find("\n  -", pos + 1)) {
    const size_t start = pos + 3, end = h.find_first_of(" ,\n", start);
    names.push_back(h.substr(start, end - start));
  }
  const std::string near = nearest_name(typed, names);
  return near.empty() ? std::string("try 'ev40sim ") + command + " --help'" : "did you mean '" + near + "'?";
}

// Walks the arguments after the command: options with a value (next argument or after '='),
// flags, and the rest as operands ('--' ends the options).
struct Args {
  const std::vector<std::string>& a;
  const char* help;
  const char* command;
  size_t i = 0;  // the argument looked at; 0 is the command
  bool ended = false;
  std::vector<std::string> given;

  // The next argument, as (name, inline value, has inline); false at the end.
  bool next(std::string& name, std::string& inline_value, bool& has_inline) {
    if (++i >= a.size()) return false;
    name = a[i];
    has_inline = false;
    if (!ended && name == "--") {
      ended = true;
      return next(name, inline_value, has_inline);
    }
    if (!ended && name.rfind("--", 0) == 0)
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_inline = true;
      }
    return true;
  }
  bool is_option(const std::string& name) const { return !ended && name.size() > 1 && name[0] == '-'; }
  std::string value(const std::string& name, const std::string& inline_value, bool has_inline) {
    for (const std::string& g : given)
      if (g == name) throw UsageError(name + ": given more than once");
    given.push_back(name);
    std::string v;
    if (has_inline) {
      v = inline_value;
    } else {
      if (i + 1 >= a.size()) throw UsageError(name + ": missing value");
      if (a[i + 1].rfind("--", 0) == 0) throw UsageError(name + ": missing value before '" + a[i + 1] + "'");
      v = a[++i];
    }
    if (v.empty()) throw UsageError(name + ": an empty value");
    return v;
  }
  [[noreturn]] void unknown(const std::string& name) const {
    throw UsageError(std::string("unknown option '") + name + "' (" + suggestion(name, help, command) + ")");
  }
};

// The product beside this ev40sim, for what the options leave open.
void product_defaults(ScenarioDefaults& d, bool firmware_given, bool assets_given) {
  if (firmware_given && assets_given) return;
  const auto p = find_product();
  if (!p) return;
  if (!firmware_given) d.firmware = p->image;
  // The product's assets go with the product's image, or with a firmware given instead of it.
  if (!assets_given) d.assets = p->assets;
}

}  // namespace

int test_command(const std::vector<std::string>& args) {
  SuiteOptions o;
  o.jobs = std::max(1u, std::thread::hardware_concurrency());
  Args a{args, test_help(), "test", 0, false, {}};
  std::string name, iv;
  bool hi;
  bool firmware_given = false, assets_given = false;
  while (a.next(name, iv, hi)) {
    if (!a.is_option(name)) {
      o.files.push_back(name);
    } else if (name == "--help" || name == "-h") {
      std::fputs(test_help(), stdout);
      return with_stdout(0);
    } else if (name == "--firmware") {
      o.defaults.firmware = a.value(name, iv, hi);
      firmware_given = true;
    } else if (name == "--assets") {
      o.defaults.assets = a.value(name, iv, hi);
      assets_given = true;
    } else if (name == "--artifacts") {
      o.artefacts = a.value(name, iv, hi);
    } else if (name == "--junit") {
      o.junit = a.value(name, iv, hi);
    } else if (name == "--jobs" || name == "-j") {
      const std::string v = a.value(name, iv, hi);
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end || v[0] == '-' || n == 0 || n > 1024)
        throw UsageError(name + ": bad number of jobs '" + v + "' (1 to 1024)");
      o.jobs = unsigned(n);
    } else if (name == "--allow-outside") {
      if (hi) throw UsageError(name + ": takes no value");
      o.defaults.allow_outside = true;
    } else {
      a.unknown(name);
    }
  }
  if (o.files.empty()) throw UsageError("test: no scenario file given (usage: ev40sim test [options] SCENARIO.yaml...)");
  product_defaults(o.defaults, firmware_given, assets_given);
  return with_stdout(run_suite(o, stdout));
}

int scenario_command(const std::vector<std::string>& args) {
  FromRecordingOptions o;
  Args a{args, scenario_help(), "scenario", 0, false, {}};
  std::string name, iv;
  bool hi;
  bool firmware_given = false, assets_given = false;
  while (a.next(name, iv, hi)) {
    if (!a.is_option(name)) {
      throw UsageError("scenario: unexpected argument '" + name + "' (usage: ev40sim scenario --from-recording FILE.rec [-o FILE.yaml])");
    } else if (name == "--help" || name == "-h") {
      std::fputs(scenario_help(), stdout);
      return with_stdout(0);
    } else if (name == "--from-recording") {
      o.recording = a.value(name, iv, hi);
    } else if (name == "-o" || name == "--output") {
      o.output = a.value(name, iv, hi);
    } else if (name == "--firmware") {
      o.firmware = a.value(name, iv, hi);
      firmware_given = true;
    } else if (name == "--assets") {
      o.assets = a.value(name, iv, hi);
      assets_given = true;
    } else if (name == "--name") {
      o.name = a.value(name, iv, hi);
    } else {
      a.unknown(name);
    }
  }
  if (o.recording.empty()) throw UsageError("scenario: give --from-recording FILE.rec");
  ScenarioDefaults d;
  d.firmware = o.firmware;
  d.assets = o.assets;
  product_defaults(d, firmware_given, assets_given);
  if (d.firmware.empty()) throw UsageError("scenario: no firmware: give --firmware (no product was found beside ev40sim)");
  o.firmware = d.firmware;
  o.assets = d.assets;
  return with_stdout(scenario_from_recording(o, stdout));
}

const char* test_help() {
  return "usage: ev40sim test [options] SCENARIO.yaml...\n"
         "\n"
         "Runs each scenario file's steps on a fresh simulated board and reports every step: one\n"
         "line per step as it passes, and at the first failure the step, what it expected, what\n"
         "the board showed, the simulated time and where the run's files were kept. Every file is\n"
         "read and checked before the first one runs. Fast-forward is on: a scenario that mostly\n"
         "waits takes milliseconds. docs/scenarios.md describes the file and every step.\n"
         "Options take their value as the next argument or after '='; '--' ends the options.\n"
         "\n"
         "  --firmware FILE        the image for scenarios that name none (default: the checkout\n"
         "                         system beside this ev40sim, installed or in the build tree)\n"
         "  --assets DIR           the assets for scenarios that name none and no firmware of\n"
         "                         their own (default: the checkout system's)\n"
         "  --artifacts DIR        keep every scenario's console.txt, events.jsonl, lcd.png and\n"
         "                         sound.wav (and the pictures a comparison saw) in DIR/NAME/;\n"
         "                         without it only a failing scenario's are kept, under /tmp\n"
         "  --junit FILE           write the results as JUnit XML: a testsuite per file, a\n"
         "                         testcase per scenario, the console as its system-out\n"
         "  -j, --jobs N           run N scenario files at once (default: the host's cores); the\n"
         "                         report keeps the files' order\n"
         "  --allow-outside        let the files a scenario names (firmware, assets, compare-with,\n"
         "                         save-as, uart-in) resolve outside the scenario's folder\n"
         "  --help                 this text\n"
         "\n"
         "Exit status: 0 when every scenario passed, 1 when any failed, 2 for a usage error or a\n"
         "bad scenario file (one line: FILE:LINE:COLUMN: problem), before anything ran.\n";
}

const char* scenario_help() {
  return "usage: ev40sim scenario --from-recording FILE.rec [-o FILE.yaml] [options]\n"
         "\n"
         "Writes a scenario that replays a recording's inputs (ev40sim run --record FILE.rec, in\n"
         "the terminal view, the browser view or headless) at their exact times and expects\n"
         "what the board showed after each of them: the console's lines, the digit, the LEDs,\n"
         "the sound and the LCD picture. Passes as written under 'ev40sim test'.\n"
         "\n"
         "  --from-recording FILE  the recording to turn into a scenario\n"
         "  -o, --output FILE      write the scenario to FILE and its pictures beside it, in\n"
         "                         FILE's name without .yaml plus -lcd/ (default: standard\n"
         "                         output, the pictures in ./NAME-lcd/ for NAME the recording's)\n"
         "  --firmware FILE        the image the recording was made with (default: the checkout\n"
         "                         system beside this ev40sim)\n"
         "  --assets DIR           its assets (default: the checkout system's)\n"
         "  --name TEXT            the scenario's name (default: the recording's file name)\n"
         "  --help                 this text\n"
         "\n"
         "Exit status: 0 when the scenario was written, 2 for a usage error or a bad recording.\n";
}

}  // namespace ev40
