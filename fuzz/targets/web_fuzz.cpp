// The browser view's commands as a hostile page could send them: each is parsed into one
// command in range, or refused with a reason.
#include <cstdint>
#include <string>
#include <string_view>

#include "web/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  const auto c = ev40::parse_web_command(std::string_view(reinterpret_cast<const char*>(data), size), &why);
  if (!c) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  using K = ev40::WebCommand::Kind;
  if (c->kind == K::Key && (c->key < 0 || c->key > 15)) __builtin_trap();
  if (c->kind == K::Speed && c->speed != 0 && c->speed != 1 && c->speed != 2 && c->speed != 5) __builtin_trap();
  if (c->kind == K::Download && c->what != "wav" && c->what != "events") __builtin_trap();
  return 0;
}
