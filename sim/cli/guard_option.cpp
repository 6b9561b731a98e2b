/*
 * Creates the memory guard when its option is given, otherwise returns null; asset protection is
 * added only if assets were named.
 */
#include "cli/guard_option.h"

#include "board/board.h"
#include "host/manifest.h"

namespace ev40 {

std::unique_ptr<Guard> wire_guard(RunContext& ctx) {
  if (!ctx.opts.guard) return nullptr;
  auto guard = std::make_unique<Guard>(ctx.board, ctx.image, *ctx.opts.guard == "stop");
  if (ctx.opts.assets) protect_assets(*guard, *ctx.opts.assets);
  return guard;
}

}  // namespace ev40
