// Status registers and modes (MSR masks, bank switching, user-bank transfers), exception entry
// for every kind with its return address, the interrupt inputs and the ways back (SUBS pc,
// MOVS pc, LDM with ^), and the run loop's contract: stop address, slices, cycle counts.
#include "cpu_fixture.h"

namespace ev40::test {
namespace {

constexpr uint32_t kSvc = 0xD3, kUsr = 0x10;
constexpr uint32_t kSubsPcLr4 = 0xE25EF004, kMovsPcLr = 0xE1B0F00E, kNop = 0xE1A00000;

struct MsrCase {
  const char* what;
  uint32_t cpsr_in;
  uint32_t instr;
  uint32_t r0;
  uint32_t cpsr;
};
void PrintTo(const MsrCase& c, std::ostream* os) { *os << c.what; }

const MsrCase kMsrCases[] = {
    {"flags only", kSvc, 0xE128F000, 0xF00000FF, 0xF0000000 | kSvc},
    {"control to system", kSvc, 0xE121F000, 0x1F, 0x1F},
    {"user: control ignored", kUsr, 0xE129F000, 0xF00000D3, 0xF0000000 | kUsr},
    {"T bit never changed", kSvc, 0xE121F000, 0xF3, kSvc},
    {"immediate flags", kSvc, 0xE328F205, 0, 0x50000000 | kSvc},
};

class Msr : public CpuTest, public ::testing::WithParamInterface<MsrCase> {};

TEST_P(Msr, FieldMasks) {
  const MsrCase& t = GetParam();
  cpu.set_cpsr(t.cpsr_in);
  cpu.set_r(0, t.r0);
  exec_arm({t.instr, 0xE10F1000});  // ...; mrs r1, cpsr
  EXPECT_EQ(cpu.cpsr(), t.cpsr);
  EXPECT_EQ(cpu.r(1), t.cpsr);
}

INSTANTIATE_TEST_SUITE_P(Cases, Msr, ::testing::ValuesIn(kMsrCases), CaseName());

TEST_F(CpuTest, SpsrTransfers) {
  cpu.set_cpsr(kSvc);
  cpu.set_r(0, 0x8000001F);
  cpu.set_r(2, 0x40000010);
  // msr spsr_fsxc, r0; msr spsr_f, r2; mrs r1, spsr
  exec_arm({0xE16FF000, 0xE168F002, 0xE14F1000});
  EXPECT_EQ(cpu.r(1), 0x4000001Fu);
  EXPECT_EQ(cpu.spsr(), 0x4000001Fu);
  // User mode has no SPSR: writes do nothing, reads give the CPSR.
  cpu.set_cpsr(0x20000000 | kUsr);
  exec_arm({0xE16FF000, 0xE14F1000});
  EXPECT_EQ(cpu.r(1), 0x20000000 | kUsr);
  EXPECT_EQ(cpu.banked_spsr(Mode::Svc), 0x4000001Fu);
}

TEST_F(CpuTest, ModeChangesSwitchBanks) {
  cpu.set_cpsr(kSvc);
  for (unsigned i = 8; i <= 14; ++i) cpu.set_r(i, 0x100 + i);
  cpu.set_r(0, 0xD1);  // FIQ mode
  cpu.set_r(2, kSvc);
  // msr cpsr_c, r0; mov r8, #0x88; mov r13, #0x99; msr cpsr_c, r2
  exec_arm({0xE121F000, 0xE3A08088, 0xE3A0D099, 0xE121F002});
  for (unsigned i = 8; i <= 14; ++i) EXPECT_EQ(cpu.r(i), 0x100 + i) << "r" << i;
  EXPECT_EQ(cpu.banked_r(Mode::Fiq, 8), 0x88u);
  EXPECT_EQ(cpu.banked_r(Mode::Fiq, 13), 0x99u);
  EXPECT_EQ(cpu.banked_r(Mode::Fiq, 9), 0u);
  // IRQ mode banks r13 and r14 only.
  cpu.set_r(0, 0xD2);
  exec_arm({0xE121F000, 0xE3A08088, 0xE3A0D099, 0xE121F002});
  EXPECT_EQ(cpu.r(8), 0x88u);
  EXPECT_EQ(cpu.r(13), 0x100u + 13);
  EXPECT_EQ(cpu.banked_r(Mode::Irq, 13), 0x99u);
  EXPECT_EQ(cpu.banked_r(Mode::User, 13), 0u);
}

TEST_F(CpuTest, LdmStmWithSTransferUserBank) {
  cpu.set_cpsr(kUsr);
  cpu.set_r(8, 0x18);
  cpu.set_r(13, 0x1D);
  cpu.set_r(14, 0x1E);
  cpu.set_cpsr(0xD1);  // FIQ: r8..r14 are its own
  cpu.set_r(8, 0xF8);
  cpu.set_r(13, 0xFD);
  cpu.set_r(0, kData);
  exec_arm({0xE8C06100});  // stmia r0, {r8, r13, r14}^
  EXPECT_EQ(bus.peek32(kData), 0x18u);
  EXPECT_EQ(bus.peek32(kData + 4), 0x1Du);
  EXPECT_EQ(bus.peek32(kData + 8), 0x1Eu);
  bus.poke32(kData, 0x28);
  bus.poke32(kData + 4, 0x2D);
  exec_arm({0xE8D06100});  // ldmia r0, {r8, r13, r14}^
  EXPECT_EQ(cpu.r(8), 0xF8u);
  EXPECT_EQ(cpu.r(13), 0xFDu);
  EXPECT_EQ(cpu.banked_r(Mode::User, 8), 0x28u);
  EXPECT_EQ(cpu.banked_r(Mode::User, 13), 0x2Du);
}

struct EntryCase {
  const char* what;
  bool thumb;
  std::vector<uint32_t> code;  // ARM words or Thumb halfwords at kCode
  uint32_t mode;
  uint32_t vector;
  uint32_t lr;
  bool abort_data = false;
  bool abort_fetch = false;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.what; }

const EntryCase kEntryCases[] = {
    {"swi arm", false, {0xEF000042}, 0x13, 0x08, 0x1004},
    {"swi thumb", true, {0xDF42}, 0x13, 0x08, 0x1002},
    {"undefined arm", false, {0xE7F000F0}, 0x1B, 0x04, 0x1004},
    {"undefined thumb", true, {0xDE00}, 0x1B, 0x04, 0x1002},
    {"thumb blx suffix is undefined", true, {0xE800}, 0x1B, 0x04, 0x1002},
    {"mcr is undefined", false, {0xEE010F10}, 0x1B, 0x04, 0x1004},
    {"ldc is undefined", false, {0xED900100}, 0x1B, 0x04, 0x1004},
    {"cdp is undefined", false, {0xEE000100}, 0x1B, 0x04, 0x1004},
    {"clz is undefined", false, {0xE16F0F11}, 0x1B, 0x04, 0x1004},
    {"data abort ldr", false, {0xE5910000}, 0x17, 0x10, 0x1008, true},
    {"data abort str", false, {0xE5810000}, 0x17, 0x10, 0x1008, true},
    {"data abort thumb", true, {0x6848}, 0x17, 0x10, 0x1008, true},
    {"prefetch abort arm", false, {kNop}, 0x17, 0x0C, 0x1004, false, true},
    {"prefetch abort thumb", true, {0x46C0}, 0x17, 0x0C, 0x1004, false, true},
};

class Entry : public CpuTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entry, ModeVectorLinkAndSavedStatus) {
  const EntryCase& t = GetParam();
  if (t.thumb) {
    for (size_t i = 0; i < t.code.size(); ++i) bus.poke16(kCode + 2 * uint32_t(i), uint16_t(t.code[i]));
  } else {
    load_arm(t.code);
  }
  if (t.abort_data) bus.abort_range(0x30000, 0x3FFFF);
  if (t.abort_fetch) bus.fetch_abort_range(kCode, kCode + 0xFF);
  cpu.set_r(1, 0x30000);
  const uint32_t before = 0x60000000 | (t.thumb ? psr::T : 0) | kSys;
  cpu.set_cpsr(before);
  cpu.set_r(15, kCode);
  run_to(t.vector, 50);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.cpsr() & psr::M, t.mode);
  EXPECT_EQ(cpu.r(14), t.lr);
  EXPECT_EQ(cpu.spsr(), before);
  EXPECT_FALSE(cpu.thumb());
  EXPECT_TRUE(cpu.cpsr() & psr::I);
  EXPECT_FALSE(cpu.cpsr() & psr::F);
  EXPECT_EQ(nzcv(cpu.cpsr()), kZ | kC);
}

INSTANTIATE_TEST_SUITE_P(Cases, Entry, ::testing::ValuesIn(kEntryCases), CaseName());

TEST_F(CpuTest, AbortedTransfersKeepDestinationsAndWriteBackBase) {
  bus.abort_range(0x10000, 0x1FFFF);
  cpu.set_r(0, 0x55);
  cpu.set_r(1, 0x10000);
  load_arm({0xE4910004});  // ldr r0, [r1], #4
  cpu.set_r(15, kCode);
  run_to(vec::DataAbort);
  EXPECT_EQ(cpu.r(0), 0x55u);
  EXPECT_EQ(cpu.r(1), 0x10004u);
  // ldmia r1!, {r0, r1, r2} from just below the aborting range: r0 is loaded before the abort,
  // r1 (the base) and r2 are not overwritten, and the base is written back.
  bus.poke32(0xFFFC, 0x77);
  cpu.set_cpsr(kSys);
  cpu.set_r(0, 0x55);
  cpu.set_r(1, 0xFFFC);
  cpu.set_r(2, 0x22);
  load_arm({0xE8B10007});
  cpu.set_r(15, kCode);
  run_to(vec::DataAbort);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.r(0), 0x77u);
  EXPECT_EQ(cpu.r(1), 0xFFFCu + 12);
  EXPECT_EQ(cpu.r(2), 0x22u);
}

// Interrupt handlers: IRQ at 0x18 and FIQ at 0x1C, each "subs pc, lr, #4".
class Interrupts : public CpuTest {
 protected:
  Interrupts() {
    load_arm({kSubsPcLr4, kSubsPcLr4}, 0x18);
    load_arm({0xE3A08088, kSubsPcLr4}, 0x1C);  // FIQ: mov r8, #0x88 first
  }
};

TEST_F(Interrupts, IrqInArmStateReturnsToNextInstruction) {
  load_arm({0xE3A00001, 0xE3A01002, kNop});  // mov r0, #1; mov r1, #2
  cpu.set_cpsr(0x40000000 | kSys);
  cpu.set_r(15, kCode);
  run_to(kCode + 4);
  cpu.set_irq(true);
  run_to(0x18);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.mode(), Mode::Irq);
  EXPECT_EQ(cpu.r(14), kCode + 8);
  EXPECT_EQ(cpu.spsr(), 0x40000000 | kSys);
  EXPECT_EQ(cpu.r(1), 0u);
  cpu.set_irq(false);
  run_to(kCode + 8);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.cpsr(), 0x40000000 | kSys);
  EXPECT_EQ(cpu.r(1), 2u);
}

TEST_F(Interrupts, IrqInThumbStateReturnsToThumb) {
  load_thumb({0x2001, 0x2102, 0x46C0});  // movs r0, #1; movs r1, #2; nop
  cpu.set_cpsr(psr::T | kSys);
  cpu.set_r(15, kCode);
  run_to(kCode + 2);
  cpu.set_irq(true);
  run_to(0x18);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_FALSE(cpu.thumb());
  EXPECT_EQ(cpu.r(14), kCode + 2 + 4);
  EXPECT_TRUE(cpu.spsr() & psr::T);
  cpu.set_irq(false);
  run_to(kCode + 4);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_TRUE(cpu.thumb());
  EXPECT_EQ(cpu.r(1), 2u);
}

TEST_F(Interrupts, MaskedUntilMsrClearsI) {
  // msr cpsr_c, r2 (clears I); mov r0, #1 -- the IRQ comes between the two.
  load_arm({0xE121F002, 0xE3A00001, kNop});
  cpu.set_cpsr(psr::I | kSys);
  cpu.set_r(2, kSys);
  cpu.set_irq(true);
  cpu.set_r(15, kCode);
  run_to(0x18);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.r(14), kCode + 4 + 4);
  EXPECT_EQ(cpu.r(0), 0u);
}

TEST_F(Interrupts, FiqBeforeIrqWithItsOwnBank) {
  load_arm({kNop, kNop, kNop});
  cpu.set_cpsr(kSys);
  for (unsigned i = 8; i <= 12; ++i) cpu.set_r(i, i);
  cpu.set_r(15, kCode);
  cpu.set_irq(true);
  cpu.set_fiq(true);
  run_to(0x1C);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.mode(), Mode::Fiq);
  EXPECT_EQ(cpu.cpsr() & (psr::I | psr::F), psr::I | psr::F);
  EXPECT_EQ(cpu.r(14), kCode + 4);
  cpu.set_fiq(false);
  // The FIQ handler runs (r8 of its own bank), returns, and the IRQ still pending comes next
  // at once, with the same return address.
  run_to(0x18);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.mode(), Mode::Irq);
  EXPECT_EQ(cpu.r(14), kCode + 4);
  EXPECT_EQ(cpu.banked_r(Mode::Fiq, 8), 0x88u);
  for (unsigned i = 8; i <= 12; ++i) EXPECT_EQ(cpu.r(i), i) << "r" << i;
}

TEST_F(Interrupts, FiqMaskedByF) {
  load_arm({kNop, kNop});
  cpu.set_cpsr(psr::F | kSys);
  cpu.set_fiq(true);
  cpu.set_r(15, kCode);
  run_to(kCode + 8);
  EXPECT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.mode(), Mode::System);
}

TEST_F(CpuTest, ReturnsRestoreCpsrFromSpsr) {
  // SWI, handler "movs pc, lr".
  load_arm({kMovsPcLr}, 0x08);
  load_arm({0xEF000001, 0xE3A00001, kNop});
  cpu.set_cpsr(0x80000000 | kSys);
  cpu.set_r(15, kCode);
  run_to(kCode + 8);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.cpsr(), 0x80000000 | kSys);
  EXPECT_EQ(cpu.r(0), 1u);

  // IRQ from Thumb, handler "ldmfd sp!, {r0, pc}^" with a frame the test puts on its stack.
  load_arm({0xE8FD8001}, 0x18);
  cpu.set_banked_r(Mode::Irq, 13, kData);
  bus.poke32(kData, 0x5A);
  bus.poke32(kData + 4, kCode + 0x40);
  load_thumb({0x2102, 0x46C0}, kCode + 0x40);
  cpu.set_cpsr(psr::T | kSys);
  cpu.set_r(15, kCode + 0x40);
  cpu.set_irq(true);
  cpu.set_stop_pc(0x18);
  cpu.run(100);
  cpu.set_irq(false);
  run_to(kCode + 0x42);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.cpsr(), psr::T | kSys);
  EXPECT_EQ(cpu.r(0), 0x5Au);
  EXPECT_EQ(cpu.banked_r(Mode::Irq, 13), kData + 8);
}

TEST_F(CpuTest, SwiHookHandlesCallsInBothStates) {
  std::vector<std::pair<uint32_t, bool>> calls;
  cpu.swi_hook = [&](Arm7tdmi& c, uint32_t comment, bool thumb) {
    calls.emplace_back(comment, thumb);
    c.set_r(0, 99);
    return comment != 0x11;  // 0x11 is left to the exception
  };
  exec_arm({0xEF123456, 0xE2800001});  // swi 0x123456; add r0, r0, #1
  EXPECT_EQ(cpu.r(0), 100u);
  EXPECT_EQ(cpu.mode(), Mode::System);
  exec_thumb({0xDFAB});
  EXPECT_EQ(cpu.r(0), 99u);
  load_arm({0xEF000011});
  cpu.set_cpsr(kSys);
  cpu.set_r(15, kCode);
  run_to(0x08);
  EXPECT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.mode(), Mode::Svc);
  const std::vector<std::pair<uint32_t, bool>> want = {{0x123456, false}, {0xAB, true}, {0x11, false}};
  EXPECT_EQ(calls, want);
}

TEST_F(CpuTest, ResetEntersSvcArmMaskedAtZero) {
  cpu.set_cpsr(psr::T | kUsr);
  cpu.set_r(3, 7);
  cpu.reset();
  EXPECT_EQ(cpu.cpsr(), psr::I | psr::F | kSvc);
  EXPECT_EQ(cpu.r(15), 0u);
  EXPECT_EQ(cpu.r(3), 0u);
}

// ---- run loop ----

TEST_F(CpuTest, StopAddressIsCheckedBeforeEveryInstruction) {
  load_arm({0xE2800001, 0xEAFFFFFD});  // loop: add r0, r0, #1; b loop
  cpu.set_r(15, kCode);
  run_to(kCode);
  EXPECT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.r(0), 0u);
  cpu.set_stop_pc(kCode + 4);
  cpu.run(1000);
  EXPECT_EQ(cpu.r(0), 1u);
  cpu.run(1000);
  EXPECT_EQ(cpu.r(0), 1u);  // still there until the stop address changes
  cpu.set_stop_pc(std::nullopt);
  const uint64_t used = cpu.run(100);
  EXPECT_FALSE(cpu.stopped_at_pc());
  EXPECT_GE(used, 100u);
  EXPECT_LT(used, 104u);
}

TEST_F(CpuTest, BusAccessCanEndSliceAndRaiseIrq) {
  load_arm({kSubsPcLr4}, 0x18);
  bus.io_read = [&](uint32_t) { cpu.end_slice(); return 5u; };
  bus.on_access = [&](const TestBus::Access& a) {
    if (a.write && a.addr == 0x40000) cpu.set_irq(true);
  };
  // ldr r0, [r1]; mov r2, #1; str r0, [r3]; mov r2, #2
  load_arm({0xE5910000, 0xE3A02001, 0xE5830000, 0xE3A02002});
  cpu.set_r(1, 0x50000);
  cpu.set_r(3, 0x40000);
  cpu.set_r(15, kCode);
  cpu.run(1000);
  EXPECT_EQ(cpu.r(15), kCode + 4);
  EXPECT_EQ(cpu.r(0), 5u);
  run_to(0x18);
  ASSERT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.r(2), 1u);
  EXPECT_EQ(cpu.r(14), kCode + 12 + 4);
}

TEST_F(CpuTest, ExecutesCodeItHasJustWritten) {
  // str r1, [r2]; then the stored word runs: it was "mov r0, #1", the store makes it
  // "mov r0, #2".
  cpu.set_r(1, 0xE3A00002);
  cpu.set_r(2, kCode + 8);
  exec_arm({0xE5821000, kNop, 0xE3A00001});
  EXPECT_EQ(cpu.r(0), 2u);
}

TEST_F(CpuTest, FetchesThroughTheBusWhereThereIsNoDirectPath) {
  bus.add(0x40000, 0x100, true, false, 1);  // no direct fetches, one wait state
  load_arm({0xE3A00007, 0xE2800001}, 0x40000);  // mov r0, #7; add r0, r0, #1
  cpu.set_r(15, 0x40000);
  const uint64_t used = run_to(0x40008);
  EXPECT_EQ(cpu.r(0), 8u);
  EXPECT_EQ(used, 4u);  // two fetches of two cycles each
}

struct CycleCase {
  const char* what;
  uint32_t instr;
  uint32_t r2;
  uint32_t wait;  // wait states of the memory holding code and data
  uint64_t cycles;
};
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.what; }

const CycleCase kCycleCases[] = {
    {"alu 1S", 0xE1A00001, 0, 0, 1},
    {"alu with wait", 0xE1A00001, 0, 2, 3},
    {"register shift +1I", 0xE1A00311, 0, 0, 2},
    {"branch 2S+1N", 0xEA00003E, 0, 0, 3},
    {"branch with wait", 0xEA00003E, 0, 2, 9},
    {"ldr 1S+1N+1I", 0xE5910000, 0, 0, 3},
    {"ldr with wait", 0xE5910000, 0, 2, 7},
    {"str 2N", 0xE5810000, 0, 0, 2},
    {"ldm 3 regs nS+1N+1I", 0xE890000E, 0, 0, 5},
    {"mul by a byte", 0xE0000291, 0x10, 0, 2},
    {"mul by minus one byte", 0xE0000291, 0xFFFFFF00, 0, 2},
    {"mul by a word", 0xE0000291, 0x12345678, 0, 5},
    {"mla", 0xE0203291, 0x1234, 0, 4},
    {"umull", 0xE0840291, 0x10, 0, 3},
    {"swi", 0xEF000000, 0, 0, 3},
};

class Cycles : public CpuTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(Cycles, PerInstruction) {
  const CycleCase& t = GetParam();
  bus.add(0x40000, 0x1000, true, true, t.wait);
  load_arm({t.instr}, 0x40000);
  cpu.set_r(0, 0x40800);
  cpu.set_r(1, 0x40800);
  cpu.set_r(2, t.r2);
  cpu.set_r(15, 0x40000);
  EXPECT_EQ(cpu.run(1), t.cycles);
  EXPECT_EQ(cpu.instructions(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cycles, ::testing::ValuesIn(kCycleCases), CaseName());

}  // namespace
}  // namespace ev40::test
