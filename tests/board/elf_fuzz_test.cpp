// Damaged copies of the real product image: every one is either refused with one line naming the
// file, or loads and runs for a while on the board without harm. A fixed seed keeps the cases the
// same from run to run; a crash or a sanitizer report here is a loader or board fault.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "board/board.h"
#include "harness/harness.h"
#include "host/elf.h"
#include "host/loader.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t get32(const Bytes& b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
void put32(Bytes& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}

// Values that sit on the edges the loader has to check.
uint32_t edge_value(std::mt19937& rng, const Bytes& b) {
  const uint32_t edges[] = {0,          1,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0,
                            uint32_t(b.size()),     uint32_t(b.size() - 1), uint32_t(b.size() + 1),
                            0x0C000000, 0x0C7FFF00, 0x0C7FFEFC, 0x0C800000, 0x00001000, 0x00000FFC,
                            0x01D00000, 0x00200000, 0x0000FFFF, 0x00010000};
  return edges[rng() % std::size(edges)];
}

// One damage of the header area (ELF header, program and section headers) or of the file's size.
void damage(std::mt19937& rng, Bytes& b) {
  const uint32_t phoff = get32(b, 28), shoff = get32(b, 32);
  const size_t areas[][2] = {{0, 52}, {phoff, 32 * 4}, {shoff, 40 * 30}};
  switch (rng() % 5) {
    case 0: {  // truncate
      b.resize(rng() % b.size());
      return;
    }
    case 1: {  // a random byte in a header
      const auto& a = areas[rng() % 3];
      const size_t o = a[0] + rng() % a[1];
      if (o < b.size()) b[o] = uint8_t(rng());
      return;
    }
    default: {  // an aligned word in a header set to an edge value
      const auto& a = areas[rng() % 3];
      const size_t o = (a[0] + rng() % a[1]) & ~size_t(3);
      if (o + 4 <= b.size()) put32(b, o, edge_value(rng, b));
      return;
    }
  }
}

TEST(ElfFuzz, DamagedImagesAreRefusedOrRunSafely) {
  const Bytes original = ev40::read_file(harness::build_path("firmware/cajas.elf"));
  ASSERT_GT(original.size(), 52u);
  std::mt19937 rng(20240611);
  ev40::Board board;
  board.set_diagnostic_sink([](const std::string&) {});
  int refused = 0, ran = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes b = original;
    for (int n = 1 + int(rng() % 3); n > 0 && b.size() > 52; --n) damage(rng, b);
    SCOPED_TRACE("case " + std::to_string(i));
    ev40::ElfImage img;
    try {
      img = ev40::parse_elf("fuzz.elf", b);
    } catch (const ev40::InputError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind("fuzz.elf: ", 0), 0u) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
      ++refused;
      continue;
    }
    ++ran;
    board.reset();
    ev40::place_elf(board, img);
    ev40::RunLimits lim;
    lim.max_instructions = board.cpu().instructions() + 20000;
    board.run(lim);
  }
  // Both outcomes must actually be exercised, or the damage is too mild or too harsh.
  EXPECT_GT(refused, 200);
  EXPECT_GT(ran, 200);
}

}  // namespace
