// A scenario: a test of a firmware on the simulated board written as a YAML file, and the
// loader that turns the file into steps, checked before anything runs.
//
//   name: Open a checkout
//   version: 1
//   firmware: cajas.elf          # optional: --firmware, else the product beside ev40sim
//   assets: assets               # optional: --assets, else the product's
//   timeout: 60s                 # optional: simulated time for the whole scenario
//   options: { guard: true }     # optional: semihosting, guard, uart-in
//   steps:
//     - wait-serial: "Zuvo Firmware"
//     - press: a
//     - press: { key: "3", hold: 0.1s }
//     - wait-serial: { text: "Abre la caja número 4", timeout: 1s }
//
// A file may hold several scenarios as YAML documents separated by "---". Every path is
// relative to the file's folder and, unless allowed, must resolve (symlinks followed) inside
// it. Every error is one line "FILE:LINE:COLUMN: problem" (InputError). docs/scenarios.md
// describes every step.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.h"

namespace ev40 {

// Where a step or key sits in its file, for messages: "open.yaml:12:5".
struct Where {
  std::string file;
  int line = 0, column = 0;
  std::string str() const { return file + ":" + std::to_string(line) + ":" + std::to_string(column); }
};

enum class StepKind {
  Delay, Press, Hold, Release, WriteSerial,
  WaitSerial, ExpectSerialNot, WaitEvent,
  ExpectSegs, WaitSegs, ExpectLeds, WaitLeds, ExpectAudio,
  Screenshot, Reset, SaveState, LoadState, WaitExit,
};

struct Step {
  StepKind kind;
  std::string keyword;  // as written: "wait-serial"
  Where at;
  Picos time = 0;            // delay; press: hold; waits: timeout; expect-serial-not: how long
  Picos pause = 0;           // press: after the release
  int key = -1;              // press, hold, release: 0..15
  std::string text;          // serial texts in the console's ISO-8859-1; segs: "4" or "blank"
  std::string shown;         // the text as written, for messages
  std::shared_ptr<const std::regex> regex;  // wait-serial / expect-serial-not with regex: true
  std::optional<bool> left, right;          // leds
  std::string dev;                          // wait-event
  nlohmann::ordered_json fields;            // wait-event: the members that must match
  std::optional<std::string> audio_file;    // expect-audio
  std::optional<bool> playing;              // expect-audio: playing or silent
  std::string compare_with;                 // take-screenshot: resolved path
  std::vector<uint8_t> picture;             // take-screenshot: its pixels, 8-bit grey
  double tolerance = 0;                     // share of pixels that may differ
  std::string save_as;                      // take-screenshot: resolved path
  std::string state;                        // save-state / load-state name
  int exit_status = 0;                      // wait-exit
};

struct Scenario {
  std::string file;   // as given on the command line
  int index = 0;      // its document in the file, from 0
  Where at;
  std::string name;
  std::string firmware;  // resolved; the image to run
  std::string assets;    // resolved; empty for none
  std::optional<Picos> timeout;
  bool semihosting = false;
  bool guard = false;
  std::string uart_in;   // resolved; bytes for UART0 at reset
  std::vector<Step> steps;
};

// A wait's timeout when its step gives none.
constexpr Picos kDefaultWaitTimeout = 10 * kPicosPerSecond;
// How long a press holds its key, and how long the board then runs before the next step, when
// the step does not say: a firmware commonly ignores its keypad for a moment after a release
// while the contacts settle.
constexpr Picos kDefaultHold = kPicosPerSecond / 10;
constexpr Picos kDefaultPause = kPicosPerSecond * 15 / 100;

struct ScenarioDefaults {
  std::string firmware;   // --firmware, else the product's image ("" when neither)
  std::string assets;     // --assets, else the product's assets ("" when neither)
  bool allow_outside = false;  // paths may resolve outside the scenario's folder
};

// Reads every scenario of the file at `path` and checks it whole: steps, types, times, texts,
// regular expressions, and that every file it names exists and reads as what it should be (the
// firmware as an ELF image, the assets' manifest, the pictures). Throws InputError.
std::vector<Scenario> load_scenarios(const std::string& path, const ScenarioDefaults& defaults);
// The same from text (`path` names the file and places relative paths).
std::vector<Scenario> parse_scenarios(const std::string& path, const std::string& text,
                                      const ScenarioDefaults& defaults);

// The step as a report names it: wait-serial "Abre la caja", press a, delay 0.5s.
std::string describe(const Step& s);

}  // namespace ev40
