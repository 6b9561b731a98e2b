// `ev40sim scenario --from-recording`: a recording of the board's inputs made into a scenario
// that replays them at their exact times and expects what the board showed between and after them.
//
// The inputs become steps (a key that goes down and comes up with nothing between is one
// press with its hold and the pause to the next input; other key changes are hold / release;
// UART0 bytes are write-serial; reset buttons are reset), with delays between. The board then
// runs those steps once, and before each input and at the end the generator writes what it
// showed since the moment before: each new complete console line as a wait-serial, and the digit,
// the LEDs, the sound and the LCD picture when they changed (the picture as a PNG in a folder
// beside the scenario). Expectations take no board time, so the expecting scenario runs exactly
// as the one that produced them; it is checked to pass before it is written.
#pragma once
#include <cstdio>
#include <string>

namespace ev40 {

struct FromRecordingOptions {
  std::string recording;  // FILE.rec
  std::string output;     // FILE.yaml; "" for standard output
  std::string firmware;   // the image to replay on
  std::string assets;     // its assets ("" for none)
  std::string name;       // the scenario's name ("" for the recording's file name)
  // The firmware, the assets, were given rather than the product's: the scenario names them, so
  // that it runs on them wherever it is run.
  bool name_firmware = false, name_assets = false;
};

// Writes the scenario (and its pictures); returns the exit status. Throws InputError for a bad
// recording or an output that cannot be written.
int scenario_from_recording(const FromRecordingOptions& opts, FILE* out);

}  // namespace ev40
