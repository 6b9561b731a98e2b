// `ev40sim run --interactive` on a terminal: the board drawn live, keys typed pressing the
// keypad, q or Ctrl-C to leave.
#pragma once
#include "board/board.h"
#include "cli/run.h"

namespace ev40 {

// True when the interactive view can run: standard input and output are terminals.
bool interactive_possible();

// Runs the board in step with the host's clock until the user quits or `limits` stop it; the
// LCD goes to `png_path` on every change. Returns why it stopped (Request when the user quit).
StopReason run_interactive(RunContext& ctx, const RunLimits& limits, const std::string& png_path,
                           const volatile int& interrupted);

}  // namespace ev40
