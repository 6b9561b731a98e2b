// `ev40sim run`'s session options: UART0 on a pseudo-terminal, recording and replaying the
// board's inputs, the signal trace (VCD) and snapshots. Each wire_* reads its own options and
// does nothing when they are absent.
#pragma once
#include <memory>

#include "cli/run.h"

namespace ev40 {

class Session;

// What the session options own for the length of the run.
struct SessionOptions {
  struct Parts;
  std::unique_ptr<Parts> parts;
  SessionOptions();
  ~SessionOptions();
};

// What the session options read or check, after the image is placed and before any output is
// opened, so that a refused run leaves no file behind: the board as --load-state's snapshot left
// it, the recording --replay plays, the signals --vcd-signals names, --save-state's and the
// snapshot's times against the end of the run, and --uart-pty's line. Throws InputError.
void prepare_session(RunContext& ctx, SessionOptions& s);
// The rest, once the outputs and the other inputs are wired: the pseudo-terminal and the
// snapshot due at a moment are front-ends of `session`.
void wire_session(RunContext& ctx, SessionOptions& s, Session& session);

}  // namespace ev40
