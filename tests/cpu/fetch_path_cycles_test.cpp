// The cost of an instruction does not depend on how the bus hands the core its code: fetched
// straight from memory (a direct region) or one fetch at a time through the bus, with the same
// wait states, every instruction takes the same cycles. Branches and exception entries matter
// most: their pipeline refill is one non-sequential and one sequential fetch at the target
// (B is 2S+1N with no wait states).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/arm7tdmi.h"
#include "cpu_fixture.h"
#include "test_bus.h"

namespace ev40::test {
namespace {

constexpr uint32_t kCode = 0x1000, kRam = 0x10000;

struct Code {
  const char* what;
  bool thumb;
  std::vector<uint32_t> words;  // ARM words, or Thumb half-words
  uint32_t stop;                // offset from kCode where the run ends
  uint32_t wait;                // wait states of the memory
};

uint64_t cycles(const Code& c, bool direct) {
  TestBus bus;
  bus.add(0, kRam, true, direct, c.wait);
  for (size_t i = 0; i < c.words.size(); ++i) {
    if (c.thumb) bus.poke16(kCode + uint32_t(2 * i), uint16_t(c.words[i]));
    else bus.poke32(kCode + uint32_t(4 * i), c.words[i]);
  }
  bus.poke32(vec::Swi, 0xE1B0F00E);        // MOVS pc, lr
  bus.poke32(vec::Undefined, 0xE1B0F00E);
  Arm7tdmi cpu(bus);
  cpu.reset();
  cpu.set_cpsr(0xD3 | (c.thumb ? psr::T : 0u));
  cpu.set_r(15, kCode);
  cpu.set_stop_pc(kCode + c.stop);
  const uint64_t n = cpu.run(100000);
  EXPECT_TRUE(cpu.stopped_at_pc()) << c.what;
  return n;
}

class FetchPath : public ::testing::TestWithParam<Code> {};

TEST_P(FetchPath, SameCyclesThroughTheBus) {
  const Code& c = GetParam();
  EXPECT_EQ(cycles(c, false), cycles(c, true)) << c.what << " (fetched through the bus vs direct)";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FetchPath,
    ::testing::Values(
        Code{"ARM B to the next instruction", false, {0xEAFFFFFF}, 4, 0},
        Code{"ARM BL", false, {0xEBFFFFFF}, 4, 0},
        Code{"ARM MOV pc", false, {0xE28F0000, 0xE1A0F000}, 8, 0},  // ADD r0, pc, #0; MOV pc, r0
        Code{"ARM LDM of the PC", false, {0xE28F1000, 0xE8918000, 0x1010}, 16, 0},  // the word: 0x1010
        Code{"ARM SWI and its return", false, {0xEF000001}, 4, 0},
        Code{"ARM undefined and its return", false, {0xE7F000F0}, 4, 0},
        Code{"ARM B with wait states", false, {0xEAFFFFFF}, 4, 2},
        Code{"ARM ALU, no branch", false, {0xE3A00001, 0xE2800001}, 8, 0},
        Code{"Thumb B", true, {0xE7FF}, 2, 0},
        Code{"Thumb BL", true, {0xF000, 0xF800}, 4, 0},
        Code{"Thumb BX into ARM", true, {0x4778, 0x46C0}, 4, 0},
        Code{"Thumb SWI", true, {0xDF01}, 2, 0}),
    CaseName{});

}  // namespace
}  // namespace ev40::test
