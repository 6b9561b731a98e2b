// `ev40sim run --web [HOST:]PORT`: the board served to web browsers. The board runs paced to
// the host's clock in short slices; between slices the server takes the tabs' commands and
// sends them what changed.
#pragma once
#include "board/board.h"
#include "cli/run.h"

namespace ev40 {

// Serves the board until `limits` stop it or `interrupted` is set. Throws InputError when the
// address cannot be listened on.
StopReason run_web(RunContext& ctx, const RunLimits& limits, const volatile int& interrupted);

}  // namespace ev40
