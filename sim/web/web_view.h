// `ev40sim run --web [HOST:]PORT`: the board served to web browsers. The board runs paced to
// the host's clock in short slices; between slices the server takes the tabs' commands and
// sends them what changed, and a debugger (--gdb) gets its look at its socket.
#pragma once
#include <csignal>

#include "board/board.h"
#include "cli/run.h"

namespace ev40 {

class GdbServer;

// Serves the board until `limits` stop it, `interrupted` is set or the debugger kills the run.
// With `gdb` the board runs only while the debugger lets it, and the page shows it held.
// Throws InputError when the address cannot be listened on.
StopReason run_web(RunContext& ctx, const RunLimits& limits, const volatile std::sig_atomic_t& interrupted,
                   GdbServer* gdb = nullptr);

}  // namespace ev40
