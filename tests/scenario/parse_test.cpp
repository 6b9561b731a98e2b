// Scenario files: times with their units, and every kind of bad file refused in one line that
// names the file, line and column, before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "host/elf.h"
#include "scenario/scenario.h"
#include "host/text.h"

namespace {

using namespace ev40;

// Each row goes through parse_scenario_time, where nullopt means refused. "1.000000000001s" is one
// picosecond over a second, the finest step the type holds; "0.0000001us" would be a tenth of a
// picosecond and is refused rather than rounded. One space before the unit is allowed, two are
// not.
TEST(ScenarioTime, UnitsAreExactAndRequired) {
  struct Case {
    const char* text;
    std::optional<Picos> want;
  };
  // In an unsigned 64-bit count 100000000s, 10^20 ps, would wrap to about 7766279s, which looks
  // valid, so the range has to be checked before the product is trusted. 18446744s is the last
  // whole second that fits.
  const Case cases[] = {
      {"0.5s", kPicosPerSecond / 2},   {"100ms", kPicosPerSecond / 10}, {"20us", 20'000'000},
      {"1.000000000001s", kPicosPerSecond + 1}, {"0.0000001us", std::nullopt}, {"6s", 6 * kPicosPerSecond}, {"250 ms", kPicosPerSecond / 4},
      {"5", std::nullopt},             {"-1s", std::nullopt},           {"1.s", std::nullopt},
      {"1e3s", std::nullopt},          {"0.0000000000001s", std::nullopt}, {"s", std::nullopt},
      {"99999999999999s", std::nullopt}, {"1  s", std::nullopt}, {" s", std::nullopt},
      // Past what the board's clock counts, though the picoseconds would wrap round to a time it does.
      {"100000000s", std::nullopt},    {"99999999999ms", std::nullopt}, {"18446744s", 18446744 * kPicosPerSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_scenario_time(c.text), c.want) << c.text;
    // Refused rows have no value to format. For the others the picoseconds must survive the round
    // trip, not the spelling: "100ms" may come back written differently.
    if (c.want && *c.want) {
      EXPECT_EQ(parse_scenario_time(format_scenario_time(*c.want)), c.want) << c.text;
    }
  }
}

// GoogleTest builds a new fixture for each test, so files put in `dir` and changes to `defaults`
// do not reach the next one.
class BadScenario : public ::testing::Test {
 protected:
  harness::TempDir dir;
  // Both paths lie outside `dir` and the last member, allow_outside, is false; scenarios that name
  // no firmware still parse, so the folder rule applies to paths a file names, not to these
  // defaults.
  ScenarioDefaults defaults{harness::build_path("firmware/cajas.elf"), harness::build_path("assets"), false};

  // The one line a file is refused with ("" when it is accepted).
  std::string refused(const std::string& text) {
    // Only InputError counts as a refusal; another exception type escapes and fails the test.
    try {
      parse_scenarios(dir / "s.yaml", text, defaults);
    } catch (const InputError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(BadScenario, RefusedInOneLineWithItsPlace) {
  // The temporary stream closes at the end of this statement, so the text is on disk before any
  // row is parsed. The file exists but is no picture, which separates "not a PNG file" from "no
  // such file".
  std::ofstream(dir / "not.png") << "not a picture";
  const std::string head = "name: x\nversion: 1\nsteps:\n";
  struct Case {
    std::string text;
    std::string line;  // after "DIR/s.yaml:"
  };
  const Case cases[] = {
      {head + "  - pres: a\n", "4:5: unknown step 'pres' (did you mean 'press'?)"},
      {head + "  - delay: 5\n", "4:12: delay: '5' is not a time (give a unit: 5s, 5ms or 5us)"},
      {head + "  - delay: 99999999999999999999s\n", "4:12: delay: '99999999999999999999s' is too long (the board runs at most 18446744s)"},
      {head + "  - delay: 0.0000000000001s\n", "4:12: delay: '0.0000000000001s' is not a time"},
      {head + "  - press: { key: g }\n", "4:19: press key: 'g' is not a key of the keypad (0-9, a-f)"},
      {head + "  - press: { key: a, hlod: 1s }\n", "4:22: unknown 'press' member 'hlod' (did you mean 'hold'?)"},
      {head + "  - wait-serial: [a, b]\n", "4:18: wait-serial: expected a single value"},
      {head + "  - wait-serial: \"1 \xE2\x82\xAC\"\n", "4:18: wait-serial: the text holds U+20AC, which the console (ISO-8859-1) cannot carry"},
      {head + "  - wait-serial: { text: \"(\", regex: true }\n", "4:26: wait-serial: not a regular expression"},
      {head + "  - expect-leds: { left: maybe }\n", "4:26: expect-leds left: expected true or false, got 'maybe'"},
      {head + "  - wait-event: { dev: sgs, digit: \"4\" }\n", "4:24: wait-event: no device 'sgs' writes to the event log (log, uart, segs,"},
      {head + "  - load-state: s1\n", "4:17: load-state: no earlier save-state named 's1'"},
      {head + "  - take-screenshot: { compare-with: none.png }\n", "4:38: compare-with none.png: no such file or directory"},
      {head + "  - take-screenshot: { compare-with: not.png }\n", "4:38: compare-with " + dir.path() + "/not.png: not a PNG file"},
      {head + "  - press: a\n    delay: 1s\n", "4:5: a step is one name with its value; this one has 2"},
      {head + "  - press: a\n  - [", "5:1: YAML syntax:"},
      {"name: x\nsteps:\n  - reset\n", "1:1: no 'version' given (version: 1)"},
      {"name: x\nversion: 2\nsteps:\n  - reset\n", "2:10: version 2 is not known"},
      {"name: x\nversion: 1\nfirmware: ../outside.elf\nsteps:\n  - reset\n", "3:11: firmware ../outside.elf: no such file or directory"},
      {"name: x\nversion: 1\nfirmware: not.png\nsteps:\n  - reset\n", "3:11: " + dir.path() + "/not.png"},
      {"name: x\nversion: 1\ntimeout: 10\nsteps:\n  - reset\n", "3:10: timeout: '10' is not a time"},
      {"name: x\nversion: 1\nstep:\n  - reset\n", "3:1: unknown scenario key 'step' (did you mean 'steps'?)"},
      {"name: x\nversion: 1\nsteps: 3\n", "3:8: steps: expected a list of steps ('- press: a')"},
      {"name: x\nversion: 1\nsteps: []\n", "3:8: steps: the list is empty; a scenario needs at least one step"},
  };
  for (const Case& c : cases) {
    const std::string got = refused(c.text);
    // Searching back from position 0 makes this a "starts with" test, so a row may give only the
    // beginning of its message.
    EXPECT_EQ(got.rfind(dir / "s.yaml:" + c.line, 0), 0u) << c.text << "\n got: " << got;
    // The prefix check alone would let a second line through.
    EXPECT_EQ(got.find('\n'), std::string::npos) << got;
  }
}

// Symlinks are followed: a name inside the folder that points outside it is outside.
TEST_F(BadScenario, PathsOutsideTheFolderNeedPermission) {
  // The link's own name is inside the folder; only its target is not.
  std::filesystem::create_symlink(harness::build_path("firmware/cajas.elf"), dir / "cajas.elf");
  const std::string text = "name: x\nversion: 1\nfirmware: cajas.elf\nsteps:\n  - reset\n";
  EXPECT_NE(refused(text).find("3:11: firmware cajas.elf: resolves to "), std::string::npos) << refused(text);
  // With the same text now accepted, the permission is shown to be the only reason for the refusal
  // above.
  defaults.allow_outside = true;
  EXPECT_EQ(refused(text), "");
}

TEST_F(BadScenario, OwnFirmwareGetsNoDefaultAssets) {
  // A copy, since a symlink would be refused as in the test above. The bytes equal the default
  // firmware's, so it is naming an image that drops the default assets, not its content.
  std::filesystem::copy_file(harness::build_path("firmware/cajas.elf"), dir / "own.elf");
  const auto named = parse_scenarios(dir / "s.yaml", "name: x\nversion: 1\nfirmware: own.elf\nsteps:\n  - reset\n", defaults);
  EXPECT_EQ(named.front().assets, "");
  // Two YAML documents, neither with a name or firmware: both keep the defaults, and the second is
  // named from the file's stem and its position, "s-2".
  const auto two = parse_scenarios(dir / "s.yaml", "version: 1\nsteps:\n  - reset\n---\nversion: 1\nsteps:\n  - reset\n", defaults);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].assets, defaults.assets);
  EXPECT_EQ(two[1].name, "s-2");
}

}  // namespace
