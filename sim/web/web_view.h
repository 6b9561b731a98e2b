// `ev40sim run --web [HOST:]PORT`: the board served to web browsers. The board runs paced to
// the host's clock in short slices; between slices the server takes the tabs' commands and
// sends them what changed, and a debugger (--gdb) gets its look at its socket.
#pragma once
#include <csignal>

#include "board/board.h"
#include "host/elf.h"
#include "host/address.h"
#include "host/board_run.h"
#include "host/debugger.h"

namespace ev40 {

// Serves the board at `addr` until `limits` stop it, `interrupted` is set, a control client
// sends quit or the debugger kills the run. Programs drive the same board with the control
// protocol on the WebSocket at /control (`image` is the identity its snapshot files carry).
// With `gdb` the board runs only while the debugger lets it, and the page shows it held.
// Throws InputError when the address cannot be listened on.
StopReason run_web(BoardRun& ctx, const ElfImage& image, const WebAddress& addr, const RunLimits& limits,
                   const volatile std::sig_atomic_t& interrupted, Debugger* gdb = nullptr);

}  // namespace ev40
