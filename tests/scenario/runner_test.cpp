// Scenarios run on the checkout system: the console's cursor, each kind of expectation passing
// and failing, and what a failure report says the board showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "harness.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace {

using namespace ev40;

struct Case {
  const char* name;
  const char* steps;
  bool passes;
  const char* report;  // a part of the failure report, or of the passing lines
};

// Open checkout 4 and report it free; its lines arrive 0.25 s apart.
#define OPEN4 "  - delay: 6s\n  - press: a\n  - press: \"3\"\n  - press: \"3\"\n"

const Case kCases[] = {
    {"LinesThatArriveTogetherMatchInTurn",
     "  - delay: 6s\n  - press: b\n  - delay: 1s\n"
     "  - wait-serial: \" Caja número 1:cerrada.\\n\"\n  - wait-serial: \" Caja número 2:cerrada.\\n\"\n",
     true, "✔ wait-serial \" Caja número 2:cerrada.\\n\" at 6."},
    {"AMatchedLineIsNotMatchedAgain",
     "  - delay: 6s\n  - press: b\n  - wait-serial: \" Caja número 2:\"\n"
     "  - wait-serial: { text: \" Caja número 1:\", timeout: 1s }\n",
     false, "the console since the last match at 6."},
    {"TextThatCameBeforeTheStepIsFound", "  - delay: 7s\n  - wait-serial: { text: \"Zuvo Firmware\", timeout: 1us }\n",
     true, "✔ wait-serial \"Zuvo Firmware\" at 0.0"},
    {"RegexOverLines", OPEN4 "  - wait-serial: { text: \"^ Est. libre la caja n.mero [0-9]+$\", regex: true, timeout: 1s }\n",
     true, "✔ wait-serial /^ Est. libre"},
    // A regular expression takes whole lines: ".*" runs to the line's end, whenever it is tried.
    {"RegexTakesTheWholeLine",
     "  - delay: 6s\n  - press: a\n  - press: \"3\"\n  - wait-serial: { text: \"Abre la caja .*\", regex: true }\n"
     "  - expect-serial-not: \"mero\"\n",
     true, "✔ expect-serial-not \"mero\""},
    {"SerialTextThatMustNotCome", OPEN4 "  - expect-serial-not: \"libre\"\n", false, "no \"libre\" on the console since the last match"},
    {"SerialTextThatComesWhileWatched",
     "  - delay: 6s\n  - press: a\n  - expect-serial-not: { text: \"Abre\", for: 1s }\n  - press: \"3\"\n", true, "✔ press 3"},
    {"WrongDigit", OPEN4 "  - press: e\n  - wait-segs: { value: \"5\", timeout: 0.5s }\n", false, "the display shows 4"},
    {"WrongLeds", OPEN4 "  - expect-leds: { left: on }\n", false, "the LEDs are left off, right off"},
    {"WrongAnnouncement", OPEN4 "  - press: e\n  - expect-audio: { file: grabacion4.raw }\n", false,
     "the board is playing grabacion3.raw since 6."},
    // The key's echo on the display came (and went) while the press still ran.
    {"EventThatCameBeforeTheStepIsDatedWhenItCame",
     "  - delay: 6s\n  - press: a\n  - wait-event: { dev: segs, digit: A, timeout: 1us }\n", true,
     "✔ wait-event segs digit=A at 6.0"},
    // The digit and the LEDs the customer got came at the key and held since; a wait that finds
    // them already there is dated when the board showed them, not when it looked.
    {"DigitThatCameBeforeTheStepIsDatedWhenItCame",
     OPEN4 "  - press: e\n  - delay: 0.5s\n  - wait-segs: { value: \"4\", timeout: 1us }\n", true,
     "✔ wait-segs \"4\" at 6.7"},
    {"LedsThatCameBeforeTheStepAreDatedWhenTheyCame",
     OPEN4 "  - press: e\n  - delay: 0.5s\n  - wait-leds: { left: on, timeout: 1us }\n", true, "✔ wait-leds left on at 6.7"},
    {"AnnouncementLength", OPEN4 "  - press: e\n  - wait-event: { dev: audio, stop: true, frames: 33600, timeout: 2s }\n",
     true, "✔ wait-event audio stop=true frames=33600"},
    // The events seen are listed as a log reads, oldest first: the key's echo went dark at 6.03 s.
    {"EventThatNeverCameListsTheLastOnesOldestFirst", OPEN4 "  - wait-event: { dev: segs, digit: \"9\", timeout: 0.1s }\n",
     false, "the last events of segs:\n                {\"t\":6.03"},
    {"WholeScenarioTimeout", "  - delay: 2s\n  - wait-serial: { text: \"nunca\", timeout: 5s }\n", false,
     "the scenario's timeout of 3s ran out"},
    {"WrongPicture", "  - delay: 6s\n  - take-screenshot: { compare-with: lcd/bienvenidos.png }\n", false, "pixels ("},
    {"PictureWithinTolerance", "  - delay: 6s\n  - take-screenshot: { compare-with: lcd/bienvenidos.png, tolerance: 60% }\n",
     true, "✔ take-screenshot lcd/bienvenidos.png"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Runs : public ::testing::TestWithParam<Case> {};

TEST_P(Runs, OnTheCheckoutSystem) {
  const Case& c = GetParam();
  harness::TempDir dir;
  std::filesystem::create_directory(dir / "lcd");
  std::filesystem::copy_file(harness::source_path("scenarios/lcd/bienvenidos.png"), dir / "lcd/bienvenidos.png");
  const ScenarioDefaults d{harness::build_path("firmware/cajas.elf"), harness::build_path("assets"), false};
  const std::string text = std::string("name: case\nversion: 1\n") +
                           (std::string(c.name) == "WholeScenarioTimeout" ? "timeout: 3s\n" : "") + "steps:\n" + c.steps;
  const auto scenarios = parse_scenarios(dir / "s.yaml", text, d);
  std::string lines;
  const ScenarioResult r = run_scenario(scenarios.front(), dir / "run", [&](const std::string& l) { lines += l + "\n"; });
  EXPECT_EQ(r.passed, c.passes) << lines;
  EXPECT_NE(lines.find(c.report), std::string::npos) << lines;
  if (!c.passes) {
    EXPECT_NE(r.message.find("s.yaml:"), std::string::npos) << r.message;
    for (const char* f : {"console.txt", "events.jsonl", "lcd.png", "sound.wav"})
      EXPECT_TRUE(std::filesystem::exists(dir / "run/" + f)) << f;
  }
  if (std::string(c.name) == "WrongPicture") {
    EXPECT_TRUE(std::filesystem::exists(dir / "run/step2-diff.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "run/step2-seen.png"));
  }
}

INSTANTIATE_TEST_SUITE_P(Scenario, Runs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The board's log, entry by entry.
std::vector<nlohmann::json> logged(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) out.push_back(nlohmann::json::parse(l));
  return out;
}

// Each input lands at its step's moment: no earlier, and no later than the instruction that
// crossed it. A key a press holds comes up after exactly its hold, a reset after a held key
// keeps the key down, and inputs go on after the reset at their own moments.
TEST(Inputs, LandAtTheirMoments) {
  harness::TempDir dir;
  const ScenarioDefaults d{harness::build_path("firmware/cajas.elf"), harness::build_path("assets"), false};
  const auto sc = parse_scenarios(dir / "s.yaml",
                                  "name: inputs\nversion: 1\nsteps:\n  - delay: 6s\n"
                                  "  - press: { key: a, hold: 0.1s, pause: 0.15s }\n  - hold: \"3\"\n  - delay: 0.05s\n"
                                  "  - reset\n  - delay: 0.05s\n  - release: \"3\"\n  - press: { key: b, hold: 0.02s }\n",
                                  d);
  std::string lines;
  const ScenarioResult r = run_scenario(sc.front(), dir / "run", [&](const std::string& l) { lines += l + "\n"; });
  ASSERT_TRUE(r.passed) << lines;
  struct Want {
    const char* what;
    double at;
  };
  const Want want[] = {{"a down", 6.0}, {"a up", 6.1}, {"3 down", 6.25}, {"reset", 6.3},
                       {"3 up", 6.35},  {"b down", 6.35}, {"b up", 6.37}};
  std::vector<std::pair<std::string, double>> seen;
  for (const nlohmann::json& e : logged(dir / "run/events.jsonl")) {
    if (e["dev"] == "key") seen.push_back({e["key"].get<std::string>() + (e["down"].get<bool>() ? " down" : " up"), e["t"]});
    if (e["dev"] == "board") seen.push_back({"reset", e["t"]});
  }
  ASSERT_EQ(seen.size(), std::size(want)) << lines;
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, want[i].what) << i;
    EXPECT_GE(seen[i].second, want[i].at - 1e-9) << want[i].what;
    EXPECT_LT(seen[i].second, want[i].at + 1e-6) << want[i].what;
  }
}

}  // namespace

namespace {

// Another firmware than the product: a scenario naming its own image gets no assets, and under
// the guard the program's first write to the boot ROM ends it, named with its place.
TEST(OtherFirmware, GuardFindingFailsTheScenario) {
  harness::TempDir dir;
  std::filesystem::copy_file(harness::build_path("tests/arm/guarded.elf"), dir / "guarded.elf");
  const auto sc = ev40::parse_scenarios(
      dir / "s.yaml", "name: g\nversion: 1\nfirmware: guarded.elf\noptions: { guard: true }\nsteps:\n  - delay: 1s\n",
      {harness::build_path("firmware/cajas.elf"), harness::build_path("assets"), false});
  std::string lines;
  const ev40::ScenarioResult r = ev40::run_scenario(sc.front(), dir / "run", [&](const std::string& l) { lines += l + "\n"; });
  EXPECT_FALSE(r.passed);
  EXPECT_NE(r.message.find("the guard found rom-write (boot ROM) at pc 0x"), std::string::npos) << r.message;
  EXPECT_LT(r.sim_end, ev40::kPicosPerSecond / 1000);
}

}  // namespace

namespace {

// A semihosting program: what it writes is matched as console text, and its exit is checked.
TEST(OtherFirmware, SemihostingOutputAndExit) {
  struct Case {
    const char* steps;
    bool passes;
    const char* message;
  };
  const Case cases[] = {
      {"  - wait-serial: \"hello from the board\\n\"\n  - wait-serial: \"on stderr\\n\"\n  - wait-exit: 7\n", true, ""},
      {"  - wait-exit: { status: 0, timeout: 1s }\n", false, "the program to exit with status 0"},
      {"  - wait-serial: \"hello from the board\\n\"\n  - delay: 1s\n", false, "the program exited with status 7"},
      // A program that has exited takes no more input: the press is not logged.
      {"  - wait-exit: 7\n  - press: a\n", false, "the program exited with status 7"},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    std::filesystem::copy_file(harness::build_path("tests/arm/semihello_arm.elf"), dir / "hello.elf");
    const auto sc = ev40::parse_scenarios(
        dir / "s.yaml", std::string("version: 1\nfirmware: hello.elf\noptions: { semihosting: true }\nsteps:\n") + c.steps,
        {"", "", false});
    std::string lines;
    const ev40::ScenarioResult r = ev40::run_scenario(sc.front(), dir / "run", [&](const std::string& l) { lines += l + "\n"; });
    EXPECT_EQ(r.passed, c.passes) << c.steps << lines;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    for (const nlohmann::json& e : logged(dir / "run/events.jsonl")) EXPECT_NE(e["dev"], "key") << c.steps;
  }
}

}  // namespace
