// `ev40sim run --interactive` on a terminal: the board drawn live and paced to the host's
// clock, keys typed pressing the keypad; pause, reset, speed and help on keys of their own; q
// or Ctrl-C to leave.
#pragma once
#include "board/board.h"
#include "cli/run.h"

namespace ev40 {

// True when the interactive view can run: standard input and output are terminals.
bool interactive_possible();

// Runs the board in step with the host's clock until the user quits or `limits` stop it; with
// --lcd-png the picture is rewritten on every change. Returns why it stopped (Request when the
// user quit). A signal sets `interrupted` and ends the view; so does Ctrl-C typed in it (which
// the raw terminal delivers as a byte), setting it to SIGINT as the signal would.
StopReason run_interactive(RunContext& ctx, const RunLimits& limits, volatile int& interrupted);

}  // namespace ev40
