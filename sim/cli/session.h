// `ev40sim run`'s session options: UART0 on a pseudo-terminal, recording and replaying the
// board's inputs, the signal trace (VCD) and snapshots. Each wire_* reads its own options and
// does nothing when they are absent.
#pragma once
#include <memory>

#include "cli/run.h"

namespace ev40 {

// What the session pieces own for the length of the run.
struct Session {
  struct Parts;
  std::unique_ptr<Parts> parts;
  Session();
  ~Session();
};

// What the session options read or check, after the image is placed and before any output is
// opened, so that a refused run leaves no file behind: the board as --load-state's snapshot left
// it, the recording --replay plays, the signals --vcd-signals names, --save-state's and the
// snapshot's times against the end of the run, and --uart-pty's line. Throws InputError.
void prepare_session(RunContext& ctx, Session& s);
// The rest, once the outputs and the other inputs are wired.
void wire_session(RunContext& ctx, Session& s);

}  // namespace ev40
