// The ELF loader on arbitrary files: either one clear InputError, or an image whose segments
// can all be placed on a board.
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "host/elf.h"
#include "host/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ev40::Board* board = new ev40::Board;
  ev40::ElfImage img;
  try {
    img = ev40::parse_elf("fuzz.elf", std::vector<uint8_t>(data, data + size));
  } catch (const ev40::InputError&) {
    return 0;
  }
  // Accepted segments lie inside ROM or SDRAM: placing them must succeed byte for byte.
  for (const ev40::ElfSegment& s : img.segments)
    if (s.data.size() > s.memsz || !board->mem().host_ptr(s.addr, s.memsz)) __builtin_trap();
  ev40::place_elf(*board, img);
  return 0;
}
