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

// --load-state: the board as the snapshot left it (after the image is placed, before the
// outputs are wired).
void wire_load_state(RunContext& ctx, Session& s);
// The rest, once the outputs and the other inputs are wired.
void wire_session(RunContext& ctx, Session& s);

}  // namespace ev40
