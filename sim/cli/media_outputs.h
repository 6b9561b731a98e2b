// The run's picture and sound files: --lcd-png (the panel at the end, and on every change while
// the terminal view shows the board), --lcd-dir (one PNG per change of the panel) and --wav (the
// codec's output).
#pragma once

#include "cli/run.h"

namespace ev40 {

// Each checks its file or directory before the run (throwing InputError naming the option and
// the problem) and registers what it has to finish in ctx.at_end.
void wire_lcd_outputs(RunContext& ctx);
void wire_wav(RunContext& ctx);

}  // namespace ev40
