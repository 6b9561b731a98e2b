// Semihosting calls with random registers and guest memory: the operation and its parameter
// block come from the input, and the block's words point back into the block (or anywhere) so
// that string, buffer and length fields are exercised together.
#include <cstdint>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/memmap.h"
#include "fuzz_input.h"
#include "host/semihosting.h"

namespace {
constexpr uint32_t kBlock = 0x0C200000;  // guest memory the input fills
constexpr uint32_t kBlockSize = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ev40::Board* board = new ev40::Board;
  fuzz::Input in(data, size);
  std::memset(board->mem().host_ptr(kBlock, kBlockSize), 0, kBlockSize);

  // Console input the guest may read: up to 64 bytes.
  const std::vector<uint8_t> console = in.bytes(in.u8() % 65);
  size_t console_pos = 0;
  ev40::Semihosting::Io io;
  io.out = [](const uint8_t*, size_t) {};
  io.err = [](const uint8_t*, size_t) {};
  io.in = [&](uint8_t* p, size_t n) {
    const size_t k = std::min(n, console.size() - console_pos);
    if (k) std::memcpy(p, console.data() + console_pos, k);
    console_pos += k;
    return k;
  };
  ev40::Semihosting sh(*board, io, "fuzz.elf --arg", 0x0C110000);

  // A few calls in a row, so that handles opened by one are used by the next.
  for (int call = 0; call < 8 && !in.empty(); ++call) {
    const uint8_t kind = in.u8();
    uint32_t op = kind & 0x80 ? in.u32() : in.u8() & 0x3F;
    uint32_t r1;
    switch (in.u8() & 3) {
      case 0: r1 = kBlock + (in.u16() % kBlockSize); break;
      case 1: r1 = ev40::kSdramBase + in.u32() % ev40::kSdramSize; break;
      default: r1 = in.u32(); break;
    }
    // Bytes of the block: words pointing into it, small lengths, text.
    const uint16_t at = in.u16() % kBlockSize;
    const std::vector<uint8_t> b = in.bytes(in.u8());
    board->mem().poke(kBlock + at, b.data(), uint32_t(std::min<size_t>(b.size(), kBlockSize - at)));
    board->cpu().set_r(0, op);
    board->cpu().set_r(1, r1);
    const bool thumb = kind & 1;
    sh.handle(board->cpu(), thumb ? 0xAB : 0x123456, thumb);
  }
  return 0;
}
