// A debugger attached to a run, as the loop that runs the board sees it: whether the board may
// run now, and why each run stopped. The GDB stub (debug/gdbserver.h) is one; a view with a
// loop of its own (the browser view) drives it through this without knowing which.
#pragma once
#include "board/board.h"

namespace ev40 {

class Debugger {
 public:
  virtual ~Debugger() = default;
  // Looks at the debugger's input; waits up to `timeout_ms` for something to arrive (0: just
  // looks).
  virtual void poll(int timeout_ms) = 0;
  // Whether the board may run now: the debugger resumed it, or none holds it.
  virtual bool running() const = 0;
  // Board::run returned `why` while running(): a stop of the debugger's (StopReason::Debug)
  // is reported and halts the board; other reasons are ignored.
  virtual void stopped(StopReason why) = 0;
  // The run came to one of its own ends (time limit, program exit) with `status`.
  virtual void ended(int status) = 0;
  // The debugger asked to end the run.
  virtual bool killed() const = 0;
};

}  // namespace ev40
