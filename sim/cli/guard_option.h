// --guard: a memory guard on the board (board/analysis/guard.h), watching the image and the assets the
// run loaded.
#pragma once
#include <memory>

#include "board/analysis/guard.h"
#include "cli/run.h"

namespace ev40 {

// Null without --guard.
std::unique_ptr<Guard> wire_guard(RunContext& ctx);

}  // namespace ev40
