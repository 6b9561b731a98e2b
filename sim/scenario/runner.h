// Running one scenario on a fresh simulated board: its steps in order on the board's time line,
// until the first that fails.
//
// Time: the scenario keeps its own clock, the moment its steps have reached. Inputs (presses,
// serial bytes, the reset button, a state loaded) are given at that exact moment, between two runs
// of the board, through the session (session/session.h) as every other host gives them, so a
// scenario gives the same board inputs, and so the same outputs, on every run. Delays and presses move the clock on
// by their length; a wait runs the board until its condition holds, at most its timeout, and the
// clock goes on from the moment it held. Expectations take no time. Fast-forward stays on, so a
// board that mostly waits costs little host time.
//
// Matching the console: a cursor over everything the console sent (as ev40sim prints it) starts
// at the beginning; wait-serial looks from the cursor on and, on a match, moves the cursor to the
// match's end. So two lines that arrive together match two steps in turn, and nothing that
// arrives between steps is lost. A regular expression is matched against whole lines (tried as
// each line ends). wait-event keeps a cursor over the event log the same way.
#pragma once
#include <functional>
#include <string>

#include "board/events.h"
#include "core/time.h"
#include "scenario/scenario.h"

namespace ev40 {

struct ScenarioResult {
  bool passed = false;
  std::string message;   // the failure in one line: "step 7 (open.yaml:14:5) wait-serial ...: ..."
  std::string report;    // the failure in full, indented lines (expected, seen, board, kept)
  std::string console;   // the whole console, UTF-8
  Picos sim_end = 0;     // the scenario clock at the end
  double host_seconds = 0;
  size_t steps_passed = 0;
};

// What the board shows at one moment, for tools that write scenarios from a run.
struct Observation {
  Picos t = 0;
  const std::string* console = nullptr;  // every console byte so far, ISO-8859-1
  const std::vector<LogEntry>* events = nullptr;  // every event-log entry so far
  std::string segs;                      // as expect-segs writes it ("4", "blank"; "" for another pattern)
  bool left = false, right = false;      // the LEDs
  bool playing = false;
  std::string playing_file;              // "" when playing from no loaded file
  std::vector<uint8_t> picture;          // the panel, 8-bit grey
  std::string hash;                      // the panel's picture hash ("" while dark)
};
// Called before each step (with its index) and once after the last (with the count of steps).
using ObserveFn = std::function<void(size_t, const Observation&)>;

// Runs `sc`, printing one line per passed step (and the failure report) through `line`.
// The console, the event log, the final LCD picture, the sound and any compared pictures go to
// the directory `artefacts` (created). Files the scenario names but cannot load end it as failed.
ScenarioResult run_scenario(const Scenario& sc, const std::string& artefacts,
                            const std::function<void(const std::string&)>& line, const ObserveFn& observe = {});

// Checks that `firmware` and the assets in `assets` ("" for none) can be placed on the board
// together, reading every file, without running anything. Throws InputError.
void check_board_inputs(const std::string& firmware, const std::string& assets);

}  // namespace ev40
