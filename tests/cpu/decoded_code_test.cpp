// Code that changes while the core runs it: the program's own stores into instructions ahead of
// it, and writes by others (a device's DMA, the loader, a debugger). Each new instruction is of
// another form than the one it replaces, so a stale decoding shows in r0. The core must execute what
// memory holds when each instruction executes, in decoded blocks exactly as in the checking loop,
// with loads and stores through the bus or straight into memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu/arm7tdmi.h"
#include "cpu_fixture.h"
#include "test_bus.h"

namespace ev40::test {
namespace {

constexpr uint32_t kCode = 0x1000, kRam = 0x20000;
constexpr uint32_t kDmaReg = 0x100000;  // no region there: a "device" register

struct Program {
  const char* what;
  bool thumb;
  std::vector<uint32_t> words;  // ARM words, or Thumb half-words
  uint32_t stop;                // offset from kCode where the run ends
  uint32_t r0;                  // what r0 holds then
  // Run on the bus after the program is loaded; may install a device that writes code.
  std::function<void(TestBus&)> setup;
  // Called between a first run and a second one from the start (0 = no second run).
  std::function<void(TestBus&)> between;
};

// A core on its own bus, in decoded blocks or in the checking loop, with data accesses through
// the bus or straight into memory.
struct Machine {
  TestBus bus;
  Arm7tdmi cpu{bus};
  Machine(const Program& p, bool blocks, bool direct_data) {
    bus.add(0, kRam).data = direct_data ? DirectRegion::ReadWrite : DirectRegion::None;
    for (size_t i = 0; i < p.words.size(); ++i) {
      if (p.thumb) bus.poke16(kCode + uint32_t(2 * i), uint16_t(p.words[i]));
      else bus.poke32(kCode + uint32_t(4 * i), p.words[i]);
    }
    if (p.setup) p.setup(bus);
    cpu.reset();
    cpu.set_decoded_blocks(blocks);
    cpu.set_cpsr(0x1F | (p.thumb ? psr::T : 0u));
  }
  void run_from_start(const Program& p) {
    cpu.set_r(15, kCode);
    cpu.set_stop_pc(kCode + p.stop);
    cpu.run(100000);
  }
};

class DecodedCode : public ::testing::TestWithParam<Program> {};

TEST_P(DecodedCode, ExecutesWhatMemoryHoldsInEveryMode) {
  const Program& p = GetParam();
  std::vector<std::string> results;
  for (bool blocks : {false, true}) {
    for (bool direct : {false, true}) {
      Machine m(p, blocks, direct);
      m.run_from_start(p);
      if (p.between) {
        ASSERT_TRUE(m.cpu.stopped_at_pc());
        p.between(m.bus);
        m.run_from_start(p);
      }
      const std::string mode = std::string(blocks ? "blocks" : "checking loop") +
                               (direct ? ", direct data" : ", data through the bus");
      ASSERT_TRUE(m.cpu.stopped_at_pc()) << mode << ": pc " << std::hex << m.cpu.r(15);
      EXPECT_EQ(m.cpu.r(0), p.r0) << mode;
      std::string state;
      for (unsigned r = 0; r < 15; ++r) state += std::to_string(m.cpu.r(r)) + " ";
      state += std::to_string(m.cpu.cpsr()) + " cycles " + std::to_string(m.cpu.cycles()) +
               " instructions " + std::to_string(m.cpu.instructions());
      results.push_back(state);
    }
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "mode " << i;
}

// Writes a new instruction over the one at `addr` whenever the program writes kDmaReg.
std::function<void(TestBus&)> dma_writes(uint32_t addr, uint32_t word, bool thumb) {
  return [=](TestBus& bus) {
    bus.on_access = [&bus, addr, word, thumb](const TestBus::Access& a) {
      if (!a.write || a.addr != kDmaReg) return;
      if (thumb) bus.poke16(addr, uint16_t(word));
      else bus.poke32(addr, word);
    };
  };
}

const Program kPrograms[] = {
    {"ARM store over an instruction two ahead in the same straight line",
     false,
     {0xE59F100C,   // ldr r1, [pc, #12]   (the word at +20)
      0xE58F1000,   // str r1, [pc]        (over +12)
      0xE3A00000,   // mov r0, #0
      0xE3A00001,   // mov r0, #1          -> mvn r0, #0
      0xE1A00000,   // (stop)
      0xE3E00000},  // literal: mvn r0, #0
     16, 0xFFFFFFFF, nullptr, nullptr},
    {"ARM loop that rewrites its own body, decoded on the first pass, for the second",
     false,
     {0xE3A00000,   // mov r0, #0
      0xE3A02002,   // mov r2, #2
      0xEAFFFFFF,   // b loop
      0xE2800001,   // loop: add r0, r0, #1   -> eor r0, r0, #3
      0xE59F100C,   // ldr r1, [pc, #12]   (the word at +36)
      0xE50F1010,   // str r1, [pc, #-16]  (over +12)
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFFA,   // bne loop
      0xE1A00000,   // (stop)
      0xE2200003},  // literal: eor r0, r0, #3
     32, 2, nullptr, nullptr},
    {"ARM device write whose DMA rewrites the next instruction",
     false,
     {0xE3A01601,   // mov r1, #0x100000
      0xE5811000,   // str r1, [r1]        (the device register)
      0xE3A00003,   // mov r0, #3          -> add r0, r1, #4
      0xE1A00000},  // (stop)
     12, 0x100004, dma_writes(kCode + 8, 0xE2810004, false), nullptr},
    {"Thumb store over the next instruction",
     true,
     {0x4902,       // ldr r1, [pc, #8]    (the word at +12)
      0xA200,       // add r2, pc, #0      (+4)
      0x8051,       // strh r1, [r2, #2]   (over +6)
      0x2005,       // movs r0, #5         -> subs r0, #7
      0x46C0,       // (stop)
      0x46C0, 0x3807, 0x0000},  // literal: subs r0, #7
     8, 0xFFFFFFF9, nullptr, nullptr},
    {"Thumb code replaced between two runs (loader, debugger)",
     true,
     {0x2001,       // movs r0, #1
      0x3001,       // adds r0, #1          -> lsls r0, r0, #3
      0x46C0},      // (stop)
     4, 8,
     nullptr, [](TestBus& bus) { bus.poke16(kCode + 2, 0x00C0); }},
    // The same form with other operands (only bits outside those that choose the handler change):
    // a core that keeps operands decoded with the op must see the new immediate, target,
    // registers and literal address.
    {"ARM loop that rewrites the immediate of its own add, decoded on the first pass",
     false,
     {0xE3A00000,   // mov r0, #0
      0xE3A02002,   // mov r2, #2
      0xEAFFFFFF,   // b loop
      0xE2800001,   // loop: add r0, r0, #1   -> add r0, r0, #2
      0xE59F100C,   // ldr r1, [pc, #12]   (the word at +36)
      0xE50F1010,   // str r1, [pc, #-16]  (over +12)
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFFA,   // bne loop
      0xE1A00000,   // (stop)
      0xE2800002},  // literal: add r0, r0, #2
     32, 3, nullptr, nullptr},
    {"ARM immediate and branch target replaced between two runs",
     false,
     {0xE3A00000,   // mov r0, #0
      0xE2800001,   // add r0, r0, #1      -> add r0, r0, #2
      0xEA000001,   // b +20               -> b +16
      0xE2800C01,   // add r0, r0, #256
      0xE2800A01,   // add r0, r0, #4096
      0xE1A00000},  // (stop)
     20, 0x1002, nullptr,
     [](TestBus& bus) {
       bus.poke32(kCode + 4, 0xE2800002);
       bus.poke32(kCode + 8, 0xEA000000);
     }},
    {"Thumb registers and literal address replaced between two runs",
     true,
     {0x2103,       // movs r1, #3
      0x2205,       // movs r2, #5
      0x1848,       // adds r0, r1, r1     -> adds r0, r1, r2
      0x4B00,       // ldr r3, [pc, #0]    -> ldr r3, [pc, #4]  (the word at +12)
      0x18C0,       // adds r0, r0, r3
      0x46C0,       // (stop)
      0x0040, 0x0000},  // literal: 0x40
     10, 0x48, nullptr,
     [](TestBus& bus) {
       bus.poke16(kCode + 4, 0x1888);
       bus.poke16(kCode + 6, 0x4B01);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodedCode, ::testing::ValuesIn(kPrograms), CaseName{});

// A run that stops inside a block that was decoded by an earlier run: the ops before the stop
// address execute, the one there does not, and the block is whole again for the next run.
TEST(DecodedBlocks, StopAddressInsideADecodedBlock) {
  TestBus bus;
  bus.add(0, kRam);
  Arm7tdmi cpu(bus);
  const uint32_t code[] = {0xE3A00001,   // mov r0, #1
                           0xE2800002,   // add r0, r0, #2
                           0xE2800004,   // add r0, r0, #4
                           0xEAFFFFFE};  // b . (the end)
  for (uint32_t i = 0; i < 4; ++i) bus.poke32(kCode + 4 * i, code[i]);
  cpu.reset();
  cpu.set_cpsr(0x1F);
  auto run = [&](uint32_t stop) {
    cpu.set_r(15, kCode);
    cpu.set_stop_pc(kCode + stop);
    cpu.run(1000);
    EXPECT_TRUE(cpu.stopped_at_pc()) << "stop at +" << stop;
    return cpu.r(0);
  };
  EXPECT_EQ(run(12), 7u);  // decodes the whole block
  EXPECT_EQ(run(8), 3u);
  EXPECT_EQ(run(4), 1u);
  EXPECT_EQ(run(12), 7u);
}

}  // namespace
}  // namespace ev40::test
