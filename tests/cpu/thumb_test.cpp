// Thumb state: the ALU formats with their flags, the load/store formats (misaligned loads as the
// ARM7TDMI does them), stack and multiple transfers, branches, the two-half BL and BX between
// the states.
#include "cpu_fixture.h"

namespace ev40::test {
namespace {

// Runs Thumb instructions on the fixture's CPU and compares registers, flags, memory and processor
// state with values worked out by hand. Two tables feed one-instruction tests, for arithmetic and
// for transfers. A third table holds short branch sequences, run until the expected target is
// reached. Those three tests share a pattern: load registers and memory, set the flags or link
// register the case depends on, execute, then compare. Two standalone tests cover PC-relative
// addressing and the passage from ARM to Thumb.
constexpr uint32_t D = 0x8000, SP = 0x9000, R8 = 0x100;

struct AluCase {
  const char* what;
  uint16_t instr;
  // A shorter initializer leaves the remaining registers zero, so {3} means r0 = 3 and r1 = r2 =
  // 0.
  uint32_t in[3];  // r0..r2 (r8 = R8, sp = SP)
  uint32_t flags_in;
  // Compare and test instructions write no result, so their cases expect r0 to keep its input
  // value here.
  uint32_t r0;
  uint32_t flags;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const AluCase& c, std::ostream* os) { *os << c.what; }

const AluCase kAluCases[] = {
    {"lsl #0 keeps C", 0x0008, {0, 0x80000000}, kC, 0x80000000, kN | kC},
    {"lsl #4", 0x0108, {0, 0x1800000F}, 0, 0x800000F0, kN | kC},
    {"lsr #32", 0x0808, {0, 0x80000000}, 0, 0, kZ | kC},
    {"asr #32", 0x1008, {0, 0x80000000}, 0, 0xFFFFFFFF, kN | kC},
    {"add reg", 0x1888, {0, 0xFFFFFFFF, 1}, 0, 0, kZ | kC},
    {"sub imm3", 0x1FC8, {0, 7}, 0, 0, kZ | kC},
    {"mov imm8 keeps CV", 0x20FF, {}, kC | kV, 255, kC | kV},
    {"cmp imm8", 0x2805, {3}, 0, 3, kN},
    {"add imm8 overflow", 0x30C8, {0x7FFFFFF0}, 0, 0x800000B8, kN | kV},
    {"sub imm8 borrow", 0x3801, {0}, 0, 0xFFFFFFFF, kN},
    {"and", 0x4008, {0xF0F0, 0xFF00}, 0, 0xF000, 0},
    {"eor", 0x4048, {0xFF, 0xFF}, 0, 0, kZ},
    {"lsl reg by 32", 0x4088, {1, 32}, 0, 0, kZ | kC},
    {"lsr reg by 0 keeps C", 0x40C8, {0x80000000, 0}, kC, 0x80000000, kN | kC},
    {"asr reg by 31", 0x4108, {0x80000000, 31}, kC, 0xFFFFFFFF, kN},
    {"lsl reg by 33", 0x4088, {1, 33}, kC, 0, kZ},
    {"lsl reg by 0x101 is by 1", 0x4088, {0x80000001, 0x101}, 0, 2, kC},
    {"lsr reg by 33", 0x40C8, {0x80000000, 33}, kC, 0, kZ},
    {"asr reg by 40", 0x4108, {0x80000000, 40}, 0, 0xFFFFFFFF, kN | kC},
    {"ror reg by 32", 0x41C8, {0x80000000, 32}, 0, 0x80000000, kN | kC},
    {"adc", 0x4148, {1, 1}, kC, 3, 0},
    {"sbc", 0x4188, {5, 3}, 0, 1, kC},
    {"ror reg", 0x41C8, {1, 1}, 0, 0x80000000, kN | kC},
    {"tst", 0x4208, {0xF0, 0x0F}, 0, 0xF0, kZ},
    {"neg", 0x4248, {0, 1}, 0, 0xFFFFFFFF, kN},
    {"neg 0", 0x4248, {9, 0}, 0, 0, kZ | kC},
    {"cmp reg", 0x4288, {4, 4}, 0, 4, kZ | kC},
    {"cmn reg", 0x42C8, {0xFFFFFFFF, 1}, 0, 0xFFFFFFFF, kZ | kC},
    {"orr", 0x4308, {0xF0, 0x0F}, 0, 0xFF, 0},
    {"mul keeps CV", 0x4348, {6, uint32_t(-7)}, kC | kV, uint32_t(-42), kN | kC | kV},
    {"bic", 0x4388, {0xFF, 0x0F}, 0, 0xF0, 0},
    {"mvn", 0x43C8, {0, 0}, 0, 0xFFFFFFFF, kN},
    {"add hi no flags", 0x4440, {1}, kZ, 1 + R8, kZ},
    {"mov hi", 0x4640, {7}, 0, R8, 0},
    {"cmp hi", 0x4540, {R8}, 0, R8, kZ | kC},
    {"cmp pc", 0x4587, {0x1004}, 0, 0x1004, kZ | kC},
    {"cmp pc below", 0x4587, {0x1005}, 0, 0x1005, kN},
    {"add pc", 0x4478, {1}, 0, 0x1000 + 4 + 1, 0},
    {"add sp imm", 0xA802, {}, 0, SP + 8, 0},
    {"add pc imm", 0xA002, {}, 0, 0x1000 + 4 + 8, 0},
};

class ThumbAlu : public CpuTest, public ::testing::WithParamInterface<AluCase> {};

// Every case in every way the core runs, with the cycles of the checking loop.
TEST_P(ThumbAlu, ResultAndFlags) {
  const AluCase& t = GetParam();
  uint64_t cycles = 0;
  for (const Setting& r : kSettings) {
    SCOPED_TRACE(name(r));
    start(r);
    for (unsigned i = 0; i < 3; ++i) cpu.set_r(i, t.in[i]);
    cpu.set_r(8, R8);
    cpu.set_r(13, SP);
    set_flags(t.flags_in);
    const uint64_t used = exec_thumb_block({t.instr});
    EXPECT_EQ(cpu.r(0), t.r0);
    EXPECT_EQ(nzcv(cpu.cpsr()), t.flags);
    EXPECT_TRUE(cpu.thumb());
    if (r.way == Way::Checking) cycles = used;
    EXPECT_EQ(used, cycles);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbAlu, ::testing::ValuesIn(kAluCases), CaseName());

// Every condition a branch reads right after a shift, an addition, a subtraction or a logical
// result set the flags (translated code may take them from the host's own), and after an
// addition or subtraction with the carry that takes it from them, on values around the edges:
// each way branches, sets the flags and counts cycles as the checking loop does.
TEST_F(CpuTest, ThumbConditionsReadRightAfterTheFlagsAreSet) {
  const std::vector<uint16_t> setters[] = {
      {0x0042},          // lsls r2, r0, #1
      {0x07C2},          // lsls r2, r0, #31
      {0x0842},          // lsrs r2, r0, #1
      {0x17C2},          // asrs r2, r0, #31
      {0x1842},          // adds r2, r0, r1
      {0x1A42},          // subs r2, r0, r1
      {0x4248},          // negs r0, r1
      {0x4008},          // ands r0, r1
      {0x4288},          // cmp r0, r1
      {0x1842, 0x414A},  // adds r2, r0, r1; adcs r2, r1
      {0x4288, 0x414A},  // cmp r0, r1; adcs r2, r1
      {0x1A42, 0x418A},  // subs r2, r0, r1; sbcs r2, r1
      {0x0842, 0x418A},  // lsrs r2, r0, #1; sbcs r2, r1
      {0x4008, 0x414A},  // ands r0, r1; adcs r2, r1
      {0x4288, 0x4442},  // cmp r0, r1; add r2, r8 (the flags left as they were)
      {0x1A42, 0x4642},  // subs r2, r0, r1; mov r2, r8
      {0x4288, 0xB082},  // cmp r0, r1; sub sp, #8
  };
  const uint32_t values[][2] = {{0, 0}, {1, 2}, {2, 1}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {0xFFFFFFFF, 1}};
  for (const std::vector<uint16_t>& setter : setters)
    for (uint16_t cond = 0; cond < 14; ++cond)
      for (const auto& v : values) {
        std::ostringstream what;
        what << std::hex << setter.back() << " after " << setter.size() - 1 << " cond " << cond << " on " << v[0]
             << ", " << v[1];
        expect_same_every_way(
            [&] {
              cpu.set_r(0, v[0]);
              cpu.set_r(1, v[1]);
              cpu.set_r(3, 0);
              // b<cond> over the mov (which sets the flags anew)
              std::vector<uint16_t> code = setter;
              code.insert(code.end(), {uint16_t(0xD000 | (cond << 8)), 0x2301, 0x46C0});
              return r3_flags_cycles(exec_thumb_block(code));
            },
            what.str());
      }
}

// In little-endian order the bytes from D run 0x11, 0x22, 0x33 and so on, so a loaded value shows
// which addresses it came from. For example, the byte at D + 6 is 0x77.
constexpr uint32_t kMem[4] = {0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD};
constexpr uint32_t M0 = kMem[0], M1 = kMem[1], M2 = kMem[2], M3 = kMem[3];
constexpr uint32_t kBeef = 0xDEADBEEF, kLr = 0x33;

struct TransferCase {
  const char* what;
  uint16_t instr;
  uint32_t in[4];  // r0..r3
  uint32_t sp_in;
  uint32_t out[4];
  uint32_t sp_out;
  uint32_t mem[4];  // words at D after; all zero: unchanged
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

// A word load from D + 1 reads the aligned 0x44332211 and rotates it right by 8, giving
// 0x11443322. LDRH there rotates 0x2211 the same way into 0x11000022. STMIA with its base in the
// list stores the old base if that is the lowest register listed, otherwise the written-back one.
// LDMIA lets the loaded value win over write-back.
const TransferCase kTransferCases[] = {
    {"ldr reg rotated", 0x5888, {0, D, 1}, SP, {0x11443322, D, 1}, SP, {}},
    {"strb reg", 0x5488, {kBeef, D, 3}, SP, {kBeef, D, 3}, SP, {0xEF332211, M1, M2, M3}},
    {"ldrh reg odd rotated", 0x5A88, {0, D, 1}, SP, {0x11000022, D, 1}, SP, {}},
    {"ldrsh reg odd is ldrsb", 0x5E88, {0, D, 7}, SP, {0xFFFFFF88, D, 7}, SP, {}},
    {"ldrsh reg", 0x5E88, {0, D, 6}, SP, {0xFFFF8877, D, 6}, SP, {}},
    {"ldrsb reg", 0x5688, {0, D, 3}, SP, {0x44, D, 3}, SP, {}},
    {"strh reg", 0x5288, {kBeef, D, 2}, SP, {kBeef, D, 2}, SP, {0xBEEF2211, M1, M2, M3}},
    {"ldrb reg", 0x5C88, {0, D, 6}, SP, {0x77, D, 6}, SP, {}},
    {"str reg", 0x5088, {kBeef, D, 4}, SP, {kBeef, D, 4}, SP, {M0, kBeef, M2, M3}},
    {"ldr imm", 0x6848, {0, D}, SP, {M1, D}, SP, {}},
    {"ldrb imm", 0x7948, {0, D}, SP, {0x66, D}, SP, {}},
    {"str imm", 0x6088, {kBeef, D}, SP, {kBeef, D}, SP, {M0, M1, kBeef, M3}},
    {"strb imm", 0x7048, {kBeef, D}, SP, {kBeef, D}, SP, {0x4433EF11, M1, M2, M3}},
    {"ldrh imm", 0x8848, {0, D}, SP, {0x4433, D}, SP, {}},
    {"strh imm", 0x8048, {kBeef, D}, SP, {kBeef, D}, SP, {0xBEEF2211, M1, M2, M3}},
    {"ldr sp", 0x9801, {}, D, {M1}, D, {}},
    {"str sp", 0x9001, {kBeef}, D, {kBeef}, D, {M0, kBeef, M2, M3}},
    {"add sp -8", 0xB082, {}, D, {}, D - 8, {}},
    {"add sp 16", 0xB004, {}, D, {}, D + 16, {}},
    {"push with lr", 0xB503, {1, 2}, D + 12, {1, 2}, D, {1, 2, kLr, M3}},
    {"pop", 0xBC0C, {}, D, {0, 0, M0, M1}, D + 8, {}},
    {"stmia base second: new", 0xC103, {7, D}, SP, {7, D + 8}, SP, {7, D + 8, M2, M3}},
    {"stmia base first: old", 0xC003, {D, 5}, SP, {D + 8, 5}, SP, {D, 5, M2, M3}},
    {"ldmia base in list", 0xC903, {0, D}, SP, {M0, M1}, SP, {}},
    {"ldmia wb", 0xC806, {D}, SP, {D + 8, M0, M1}, SP, {}},
    {"stmia wb", 0xC006, {D, 1, 2}, SP, {D + 8, 1, 2}, SP, {1, 2, M2, M3}},
};

class ThumbTransfer : public CpuTest, public ::testing::WithParamInterface<TransferCase> {};

// Every case in every way the core runs, with the cycles of the checking loop.
TEST_P(ThumbTransfer, RegistersAndMemory) {
  const TransferCase& t = GetParam();
  uint64_t cycles = 0;
  for (const Setting& r : kSettings) {
    SCOPED_TRACE(name(r));
    start(r);
    for (unsigned i = 0; i < 4; ++i) bus.poke32(D + 4 * i, kMem[i]);
    for (unsigned i = 0; i < 4; ++i) cpu.set_r(i, t.in[i]);
    cpu.set_r(13, t.sp_in);
    cpu.set_r(14, kLr);
    const uint64_t used = exec_thumb_block({t.instr});
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(cpu.r(i), t.out[i]) << "r" << i;
    EXPECT_EQ(cpu.r(13), t.sp_out);
    const bool unchanged = !(t.mem[0] | t.mem[1] | t.mem[2] | t.mem[3]);
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(bus.peek32(D + 4 * i), unchanged ? kMem[i] : t.mem[i]) << "word " << i;
    if (r.way == Way::Checking) cycles = used;
    EXPECT_EQ(used, cycles);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbTransfer, ::testing::ValuesIn(kTransferCases), CaseName());

// PC-relative loads and address computations use the PC rounded down to a word.
TEST_F(CpuTest, ThumbPcRelativeUsesWordAlignedPc) {
  // At kCode + 2 the PC reads kCode + 6, aligned to kCode + 4.
  load_thumb({0x46C0, 0x4801, 0xA002, 0x46C0});  // nop; ldr r0, [pc, #4]; add r0, pc, #8; nop
  // The literal sits just past the four halfwords. Without the rounding, the load would address
  // kCode + 6 + 4 = kCode + 10 and miss it.
  bus.poke32(kCode + 8, 0x12345678);
  // T is set before the PC because kCode + 2 is a valid instruction address in Thumb state but not
  // in ARM state.
  cpu.set_cpsr(cpu.cpsr() | psr::T);
  cpu.set_r(15, kCode + 2);
  run_to(kCode + 4);
  EXPECT_EQ(cpu.r(0), 0x12345678u);
  run_to(kCode + 6);  // add r0, pc, #8 at kCode + 4: PC reads kCode + 8
  EXPECT_EQ(cpu.r(0), kCode + 8 + 8);
}

struct BranchCase {
  const char* what;
  std::vector<uint16_t> code;  // at kCode, Thumb state
  uint32_t r0;
  uint32_t flags_in;
  uint32_t target;  // where execution goes
  bool thumb_after;
  // Thumb BL sets bit 0 of the return address, so that a later BX through LR comes back in Thumb
  // state.
  uint32_t lr;  // expected LR (0: unchanged, which is kLr)
};
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.what; }

class ThumbBranch : public CpuTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(ThumbBranch, TargetStateAndLink) {
  const BranchCase& t = GetParam();
  load_thumb(t.code);
  bus.poke32(D, 0x2003);  // for the pop
  cpu.set_r(0, t.r0);
  // The pop case takes r0 from D - 4 and the PC from D, where 0x2003 leads to 0x2002 once bit 0 is
  // dropped.
  cpu.set_r(13, D - 4);
  cpu.set_r(14, kLr);
  set_flags(t.flags_in);
  cpu.set_cpsr(cpu.cpsr() | psr::T);
  cpu.set_r(15, kCode);
  run_to(t.target, 20);
  // Checked separately because run_to can return without having reached the target, and the state
  // and LR would then say little.
  EXPECT_TRUE(cpu.stopped_at_pc()) << "did not reach 0x" << std::hex << t.target << ", at 0x"
                                   << cpu.r(15);
  EXPECT_EQ(cpu.thumb(), t.thumb_after);
  EXPECT_EQ(cpu.r(14), t.lr ? t.lr : kLr);
}

// Branch offsets count from the instruction's address plus 4. For the forward BL, the first half
// contributes 0 and the second 0x7E * 2 = 0xFC, so 0x1004 + 0xFC = 0x1100. Backward, the first
// half adds -2 << 12 and the second 0xFFC, which gives 0. BX takes the new state from bit 0 of its
// operand, and the PC reads with that bit clear, so BX PC enters ARM state at 0x1004.
const BranchCase kBranchCases[] = {
    {"bl pair forward", {0xF000, 0xF87E}, 0, 0, 0x1000 + 0x100, true, (0x1000 + 4) | 1},
    {"bl pair backward", {0xF7FE, 0xFFFE}, 0, 0, 0x1000 - 0x1000, true, (0x1000 + 4) | 1},
    {"beq taken", {0xD002}, 0, kZ, 0x1000 + 8, true, 0},
    {"beq not taken", {0xD002}, 0, 0, 0x1000 + 2, true, 0},
    {"bne taken", {0xD102}, 0, 0, 0x1000 + 8, true, 0},
    {"b backward", {0x46C0, 0x46C0, 0xE7FC}, 0, 0, 0x1000, true, 0},
    {"bx to arm", {0x4700}, 0x2000, 0, 0x2000, false, 0},
    {"bx to thumb", {0x4700}, 0x2001, 0, 0x2000, true, 0},
    {"bx pc to arm", {0x4778}, 0, 0, 0x1000 + 4, false, 0},
    {"mov pc stays thumb", {0x4687}, 0x2001, 0, 0x2000, true, 0},
    {"pop pc stays thumb", {0xBD01}, 0, 0, 0x2002, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ThumbBranch, ::testing::ValuesIn(kBranchCases), CaseName());

TEST_F(CpuTest, ArmBxEntersThumbAndBranchesLink) {
  // Bit 0 selects Thumb state and is not part of the address, so execution continues at 0x2000.
  cpu.set_r(0, 0x2001);
  load_arm({0xE12FFF10});  // bx r0
  load_thumb({0x2001, 0x2102}, 0x2000);  // movs r0, #1; movs r1, #2
  cpu.set_r(15, kCode);
  run_to(0x2004);
  EXPECT_TRUE(cpu.thumb());
  EXPECT_EQ(cpu.r(1), 2u);

  // The first half ended in Thumb state, so T has to be cleared before ARM code can run again.
  cpu.set_cpsr(cpu.cpsr() & ~psr::T);
  // ARM offsets count words from the instruction's address plus 8: 0x3E * 4 + 8 = 0x100.
  load_arm({0xEB00003E});  // bl .+0x100
  cpu.set_r(15, kCode);
  run_to(kCode + 0x100);
  EXPECT_TRUE(cpu.stopped_at_pc());
  // Unlike the Thumb BL, the ARM one leaves bit 0 of the return address clear.
  EXPECT_EQ(cpu.r(14), kCode + 4);
}

}  // namespace
}  // namespace ev40::test
