// Code that changes while the core runs it: the program's own stores into instructions ahead of
// it, and writes by others (a device's DMA, the loader, a debugger). Each new instruction is of
// another form than the one it replaces, so a stale decoding shows in r0. The core must execute what
// memory holds when each instruction executes, in decoded blocks (translated into host code or
// not) exactly as in the checking loop, with loads and stores through the bus or straight into
// memory. Translated code also ends a slice, meets a stop address and tells the data hooks
// exactly as the ops do.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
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

// A core on its own bus, run one of those ways, with data accesses through the bus or straight
// into memory.
struct Machine {
  TestBus bus;
  Arm7tdmi cpu{bus};
  Machine(const Program& p, Way way, bool direct_data) {
    bus.add(0, kRam).data = direct_data ? DirectRegion::ReadWrite : DirectRegion::None;
    load_code(bus, kCode, p.thumb, p.words);
    if (p.setup) p.setup(bus);
    cpu.reset();
    run_as(cpu, way);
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
  for (Way way : kWays) {
    for (bool direct : {false, true}) {
      Machine m(p, way, direct);
      m.run_from_start(p);
      if (p.between) {
        ASSERT_TRUE(m.cpu.stopped_at_pc());
        p.between(m.bus);
        m.run_from_start(p);
      }
      const std::string mode = std::string(name(way)) + (direct ? ", direct data" : ", data through the bus");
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
class EveryWay : public ::testing::TestWithParam<Way> {};

TEST_P(EveryWay, StopAddressInsideADecodedBlock) {
  TestBus bus;
  bus.add(0, kRam);
  Arm7tdmi cpu(bus);
  run_as(cpu, GetParam());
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

// A comparison into the PC (CMPP) copies the SPSR into the CPSR, in translated code as well.
TEST_P(EveryWay, ComparisonIntoThePcRestoresTheSpsr) {
  TestBus bus;
  bus.add(0, kRam);
  Arm7tdmi cpu(bus);
  run_as(cpu, GetParam());
  const uint32_t code[] = {0xE3A00000,   // mov r0, #0
                           0xE350F000,   // cmp pc?, r0, #0: CPSR = SPSR
                           0xEA000000,   // b +16 (another block)
                           0xE1A00000,
                           0xE1A00000};  // (stop)
  for (uint32_t i = 0; i < 5; ++i) bus.poke32(kCode + 4 * i, code[i]);
  cpu.reset();
  cpu.set_cpsr(0x13);  // supervisor
  cpu.set_spsr(0x8000001F);  // N, system mode
  cpu.set_r(15, kCode);
  cpu.set_stop_pc(kCode + 16);
  cpu.run(1000);
  EXPECT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.cpsr(), 0x8000001Fu);
}

// More code than the translations' space holds (some 20 000 blocks, each translated on its first
// run): when it is full, translation starts again from nothing, and the results are the same.
TEST_P(EveryWay, MoreCodeThanTheTranslationsHold) {
  TestBus bus;
  constexpr uint32_t kBlocks = 20000, kOps = 31;
  constexpr uint32_t kEnd = kCode + 4 * kBlocks * kOps;
  bus.add(0, (kEnd + 0x10000) & ~0xFFFFu);
  for (uint32_t a = kCode; a < kEnd; a += 4) bus.poke32(a, 0xE2800001);  // add r0, r0, #1
  Arm7tdmi cpu(bus);
  run_as(cpu, GetParam());
  cpu.reset();
  cpu.set_cpsr(0x1F);
  for (int pass = 1; pass <= 2; ++pass) {
    cpu.set_r(15, kCode);
    cpu.set_stop_pc(kEnd);
    cpu.run(uint64_t(1) << 30);
    ASSERT_TRUE(cpu.stopped_at_pc());
    EXPECT_EQ(cpu.r(0), uint32_t(pass) * kBlocks * kOps);
    EXPECT_EQ(cpu.instructions(), uint64_t(pass) * kBlocks * kOps);
  }
}

// A loop of loads, stores, arithmetic, a multiply and a call, in both states: what the core has
// done after each of many short slices — and a data hook subscribed half-way through — must be
// the same whichever way it runs. A slice ends after the first instruction that reaches its end,
// never later, also inside translated code.
struct SliceCase {
  const char* what;
  bool thumb;
  std::vector<uint32_t> words;
  uint32_t data;  // where the loop stores
  std::function<void(TestBus&)> setup = nullptr;  // run on the bus after the program is loaded
};
const SliceCase kSliceCases[] = {
    {"arm",
     false,
     {0xE3A01902,   // mov r1, #0x8000      (data)
      0xE3A02040,   // mov r2, #64          (passes)
      0xE3A00000,   // mov r0, #0
      0xE5913000,   // loop: ldr r3, [r1]
      0xE0833002,   // add r3, r3, r2
      0xE0000293,   // mul r0, r3, r2
      0xE4813004,   // str r3, [r1], #4
      0xEB000002,   // bl sub
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFF8,   // bne loop
      0xEAFFFFF4,   // b start (round again from the top)
      0xE2800001,   // sub: add r0, r0, #1
      0xE12FFF1E},  // bx lr
     0x8000},
    {"thumb",
     true,
     {0x2180, 0x0249,  // movs r1, #0x80; lsls r1, r1, #9   (0x10000)
      0x2240,          // movs r2, #64
      0x2000,          // movs r0, #0
      0x680B,          // loop: ldr r3, [r1]
      0x189B,          // adds r3, r3, r2
      0x4358,          // muls r0, r3
      0xC108,          // stmia r1!, {r3}
      0xF000, 0xF804,  // bl sub
      0x3A01,          // subs r2, #1
      0xD1F7,          // bne loop
      0xE7F2,          // b start
      0x46C0,
      0x3001,          // sub: adds r0, #1
      0x4770},         // bx lr
     0x10000},
    // Registers held in host registers across a block: a conditional first write (moveq), a
    // load that hands over whenever it is unaligned, and a call that leaves the block.
    {"arm_registers_across_hand_overs",
     false,
     {0xE3A01902,   // mov r1, #0x8000
      0xE3A02040,   // mov r2, #64
      0xE3A00000,   // mov r0, #0
      0xE3A05007,   // mov r5, #7
      0xE3120003,   // loop: tst r2, #3
      0x01A05002,   // moveq r5, r2
      0xE7913002,   // ldr r3, [r1, r2]
      0xE0800005,   // add r0, r0, r5
      0xE0800003,   // add r0, r0, r3
      0xE7C10002,   // strb r0, [r1, r2]
      0xEB000002,   // bl sub
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFF6,   // bne loop
      0xEAFFFFF1,   // b start
      0xE0255000,   // sub: eor r5, r5, r0
      0xE12FFF1E},  // bx lr
     0x8000},
    // A loop in one block that writes its own add's immediate each pass: translated code that
    // rounds the block without comparing it with memory again must see the store.
    {"arm_loop_rewriting_itself",
     false,
     {0xE28F3008,   // add r3, pc, #8      (loop)
      0xE3A02040,   // mov r2, #64
      0xE59F4020,   // ldr r4, [pc, #32]   (add r0, r0, #0)
      0xE1A00000,   // nop
      0xE2800000,   // loop: add r0, r0, #imm
      0xE20250FF,   // and r5, r2, #255
      0xE1845005,   // orr r5, r4, r5
      0xE5835000,   // str r5, [r3]        (the add above: #r2 from the next pass on)
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFF9,   // bne loop
      0xEAFFFFF4,   // b start
      0xE1A00000,
      0xE2800000},  // literal: add r0, r0, #0
     kCode + 16},
    // A store to a device whose DMA rewrites the instruction after it, another way each time, in
    // a loop in one block: translated code that has the store done by its op and goes on must not
    // run the instruction as it was.
    {"arm_device_store_whose_dma_rewrites_ahead",
     false,
     {0xE3A04601,   // mov r4, #0x100000    (the device register)
      0xE3A02040,   // mov r2, #64
      0xE1A00000,   // nop
      0xE5842000,   // loop: str r2, [r4]
      0xE2800001,   // add r0, r0, #1      -> add r0, r0, #3, and back
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFFB,   // bne loop
      0xEAFFFFF7},  // b start
     kCode + 16,
     [](TestBus& bus) {
       bus.on_access = [&bus, n = 0](const TestBus::Access& a) mutable {
         if (!a.write || a.addr != kDmaReg) return;
         bus.poke32(kCode + 16, (++n & 1) ? 0xE2800003 : 0xE2800001);
         bus.note_memory_change();  // as every writer of memory counts
       };
     }},
    // A loop that rounds its block from the middle, with more of the block after it: the ops
    // after the loop are tested for the slice apart from the loop's own.
    {"arm_loop_inside_a_longer_block",
     false,
     {0xE3A01902,   // mov r1, #0x8000
      0xE3A00000,   // mov r0, #0
      0xE3A02005,   // mov r2, #5
      0xEAFFFFFF,   // b loop
      0xE0800002,   // loop: add r0, r0, r2
      0xE5810000,   // str r0, [r1]
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFFB,   // bne loop
      0xE2800003,   // add r0, r0, #3
      0xE0030090,   // mul r3, r0, r0     (1 to 4 internal cycles by r0)
      0xE5914000,   // ldr r4, [r1]
      0xE0800224,   // add r0, r0, r4, lsr #4
      0xE3A02005,   // mov r2, #5
      0xEAFFFFF5},  // b loop
     0x8000},
    // A loop that rounds its block from the middle, the block's start before it, with a write
    // of the flags by MSR inside, which brings the cycle count up to date half-way round: going
    // round again must neither lose nor repeat cycles.
    {"arm_loop_from_the_middle_writing_the_flags",
     false,
     {0xE3A01902,   // mov r1, #0x8000
      0xE3A00000,   // mov r0, #0
      0xE3A02005,   // again: mov r2, #5
      0xE0800002,   // loop: add r0, r0, r2
      0xE5810000,   // str r0, [r1]
      0xE328F202,   // msr cpsr_f, #0x20000000
      0xE2A00000,   // adc r0, r0, #0
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFF9,   // bne loop
      0xE0030090,   // mul r3, r0, r0
      0xEAFFFFF6},  // b again
     0x8000},
    {"arm_calling_thumb",
     false,
     {0xE3A01902,   // mov r1, #0x8000
      0xE3A02040,   // mov r2, #64
      0xE3A00000,   // mov r0, #0
      0xE5913000,   // loop: ldr r3, [r1]
      0xE0833002,   // add r3, r3, r2
      0xE4813004,   // str r3, [r1], #4
      0xE28FC021,   // add r12, pc, #0x21  (the Thumb routine at +0x40, bit 0 set)
      0xE1A0E00F,   // mov lr, pc
      0xE12FFF1C,   // bx r12
      0xE2522001,   // subs r2, r2, #1
      0x1AFFFFF7,   // bne loop
      0xEAFFFFF3,   // b start
      0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
      // The Thumb routine; its second way out is first taken late, by which time its caller may
      // be translated: cmp r2, #10; bcc rare; adds r0, #3; bx lr; nop; rare: adds r0, #5; bx lr
      0xD3022A0A, 0x47703003, 0x300546C0, 0x46C04770},
     0x8000},
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.what; }

class Slices : public ::testing::TestWithParam<SliceCase> {};

TEST_P(Slices, EndAtTheSameInstructionEveryWay) {
  const SliceCase& c = GetParam();
  std::vector<std::string> traces;
  for (Way way : kWays) {
    TestBus bus;
    bus.add(0, kRam).data = DirectRegion::ReadWrite;
    load_code(bus, kCode, c.thumb, c.words);
    if (c.setup) c.setup(bus);
    Arm7tdmi cpu(bus);
    cpu.reset();
    run_as(cpu, way);
    cpu.set_cpsr(0x1F | (c.thumb ? psr::T : 0u));
    cpu.set_r(15, kCode);
    std::string trace;
    uint64_t accesses = 0;
    for (uint32_t k = 0; k < 3000; ++k) {
      if (k == 2000) cpu.add_data_hook([&](const DataAccess& a) { accesses += a.addr + a.value; });
      cpu.run(k % 50 == 0 ? 3000 : 1 + k % 23);  // short slices, and now and then a long one
      trace += std::to_string(cpu.r(15)) + ":" + std::to_string(cpu.cycles()) + ":" +
               std::to_string(cpu.instructions()) + ":" + std::to_string(cpu.r(0)) + " ";
    }
    EXPECT_NE(cpu.r(0), 0u) << name(way) << ": the loop did not run";
    // (A host that cannot translate would pass the rest with its ops alone. A loop that rewrites
    // its own block runs partly as ops, so any translated share will do.)
    if (way == Way::Translated || way == Way::WhenHot) {
      EXPECT_GT(cpu.translated_instructions(), 0u) << name(way) << ": translated code did not run";
    }
    trace += "hooked " + std::to_string(accesses) + " memory " + std::to_string(bus.peek32(c.data)) + " " +
             std::to_string(bus.peek32(c.data + 4));
    traces.push_back(trace);
  }
  for (size_t w = 1; w < traces.size(); ++w) EXPECT_EQ(traces[w], traces[0]) << name(kWays[w]) << " against the checking loop";
}

INSTANTIATE_TEST_SUITE_P(Cases, Slices, ::testing::ValuesIn(kSliceCases),
                         [](const auto& info) { return std::string(info.param.what); });
INSTANTIATE_TEST_SUITE_P(Ways, EveryWay, ::testing::ValuesIn(kWays), [](const auto& info) {
  const Way w = info.param;
  return std::string(w == Way::Checking ? "CheckingLoop" : w == Way::Blocks ? "Blocks" : w == Way::Translated ? "Translated" : "WhenHot");
});

}  // namespace
}  // namespace ev40::test
