// ARM data processing (barrel shifter and flags) and multiplies, as tables of cases on r0..r4.
#include <functional>

#include "cpu_fixture.h"

namespace ev40::test {
namespace {

// Runs one hand-encoded instruction per table row and compares r0, r4 and all four flags with the
// row's values. The single parameterised test loads r0..r4 first, then the flags, then executes
// the word at kCode. googletest builds a new fixture for each row, so no register or flag carries
// over from one case to the next. What happens to r1..r3 is not checked.
struct DataCase {
  const char* what;
  uint32_t instr;
  // Registers a row leaves out are zero by aggregate initialisation, so {0, 5, 5} also clears r3
  // and r4.
  uint32_t in[5];  // r0..r4 before
  uint32_t flags_in;
  // r4 takes the high word of the long multiplies: 0xFFFFFFFF squared is 0xFFFFFFFE00000001, so
  // umull expects r0 = 1 and r4 = 0xFFFFFFFE. In the other rows it stays at its input, 0.
  uint32_t r0, r4;  // after
  // Compared as a whole, so a row must also list the flags that the instruction leaves alone.
  uint32_t flags;
};
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.what; }

const DataCase kDataCases[] = {
    // Immediate shifts and their carry-out; LSL #0 keeps C, LSR/ASR #0 mean #32, ROR #0 is RRX.
    {"movs lsl #0", 0xE1B00001, {0, 0x80000001}, kC, 0x80000001, 0, kN | kC},
    {"movs lsl #1", 0xE1B00081, {0, 0x80000001}, 0, 2, 0, kC},
    {"movs lsr #32", 0xE1B00021, {0, 0x80000000}, 0, 0, 0, kZ | kC},
    {"movs asr #32", 0xE1B00041, {0, 0x80000000}, 0, 0xFFFFFFFF, 0, kN | kC},
    {"movs rrx", 0xE1B00061, {0, 3}, kC, 0x80000001, 0, kN | kC},
    {"movs ror #4", 0xE1B00261, {0, 0xF}, 0, 0xF0000000, 0, kN | kC},
    // Register-specified shifts (amount in r3's bottom byte).
    {"lsl by 32", 0xE1B00311, {0, 1, 0, 32}, 0, 0, 0, kZ | kC},
    {"lsl by 33", 0xE1B00311, {0, 1, 0, 33}, kC, 0, 0, kZ},
    {"lsl by 0x100 is by 0", 0xE1B00311, {0, 5, 0, 0x100}, kC | kV, 5, 0, kC | kV},
    {"lsr by 32", 0xE1B00331, {0, 0x80000000, 0, 32}, 0, 0, 0, kZ | kC},
    {"lsr by 40", 0xE1B00331, {0, 0x80000000, 0, 40}, kC, 0, 0, kZ},
    {"asr by 200", 0xE1B00351, {0, 0x80000000, 0, 200}, 0, 0xFFFFFFFF, 0, kN | kC},
    {"ror by 32", 0xE1B00371, {0, 0x80000000, 0, 32}, 0, 0x80000000, 0, kN | kC},
    {"ror by 36", 0xE1B00371, {0, 0x00000018, 0, 36}, 0, 0x80000001, 0, kN | kC},
    {"eors ror by reg", 0xE0310372, {0, 0, 0x10, 4}, 0, 1, 0, 0},
    {"adds takes C from the adder, not the shifter", 0xE0910332, {0, 1, 0xC0000000, 31}, 0, 2, 0, 0},
    {"add by reg keeps the flags", 0xE0810312, {0, 1, 1, 4}, kZ | kC, 17, 0, kZ | kC},
    // Conditions: an instruction that does not execute still takes its cycle.
    {"addeq executes", 0x00810002, {0, 1, 2}, kZ, 3, 0, kZ},
    {"addeq skipped", 0x00810002, {7, 1, 2}, 0, 7, 0, 0},
    {"movgts by reg shift skipped", 0xC1B00311, {7, 1, 0, 4}, kZ, 7, 0, kZ},
    // Rotated immediates: C is bit 31 when rotated, unchanged otherwise.
    {"movs #0x80000000", 0xE3B00102, {}, 0, 0x80000000, 0, kN | kC},
    {"movs #1 keeps C", 0xE3B00001, {}, kC | kV, 1, 0, kC | kV},
    {"ands with shifter carry", 0xE01100A2, {0, 0xFFFFFFFF, 3}, 0, 1, 0, kC},
    {"bics", 0xE1D10002, {0, 0xFF, 0x0F}, 0, 0xF0, 0, 0},
    {"mvns", 0xE1F00001, {0, 0}, 0, 0xFFFFFFFF, 0, kN},
    // Adder flags.
    {"adds overflow", 0xE0910002, {0, 0x7FFFFFFF, 1}, 0, 0x80000000, 0, kN | kV},
    {"adds carry", 0xE0910002, {0, 0xFFFFFFFF, 1}, 0, 0, 0, kZ | kC},
    {"subs borrow", 0xE0510002, {0, 0, 1}, kC, 0xFFFFFFFF, 0, kN},
    {"subs equal", 0xE0510002, {0, 5, 5}, 0, 0, 0, kZ | kC},
    {"subs overflow", 0xE0510002, {0, 0x80000000, 1}, 0, 0x7FFFFFFF, 0, kC | kV},
    {"adcs carry in", 0xE0B10002, {0, 0xFFFFFFFF, 0}, kC, 0, 0, kZ | kC},
    {"sbcs borrow in", 0xE0D10002, {0, 5, 3}, 0, 1, 0, kC},
    {"sbcs no borrow", 0xE0D10002, {0, 5, 3}, kC, 2, 0, kC},
    {"rscs", 0xE0F10002, {0, 1, 1}, 0, 0xFFFFFFFF, 0, kN},
    {"rsbs #0", 0xE2710000, {0, 1}, 0, 0xFFFFFFFF, 0, kN},
    {"cmp less", 0xE1510002, {77, 1, 2}, 0, 77, 0, kN},
    {"cmn wraps to 0", 0xE1710002, {77, 0x80000000, 0x80000000}, 0, 77, 0, kZ | kC | kV},
    {"tst", 0xE1110002, {77, 0xF0, 0x0F}, kC, 77, 0, kZ | kC},
    {"teq", 0xE1310002, {77, 0x1234, 0x1234}, 0, 77, 0, kZ},
    {"add without S keeps flags", 0xE0810002, {0, 1, 2}, kN | kZ | kC | kV, 3, 0, kN | kZ | kC | kV},
    // The PC reads 8 ahead, and 12 ahead when a register specifies the shift.
    {"pc + imm shift", 0xE08F0002, {0, 0, 0}, 0, 0x1000 + 8, 0, 0},
    {"pc + reg shift", 0xE08F0312, {0, 0, 0, 0}, 0, 0x1000 + 12, 0, 0},
    {"pc as rm, reg shift", 0xE1A0031F, {0, 0, 0, 0}, 0, 0x1000 + 12, 0, 0},
    // Multiplies: N and Z from the result, C and V untouched.
    {"mul", 0xE0000291, {0, 7, uint32_t(-3)}, 0, uint32_t(-21), 0, 0},
    {"muls zero", 0xE0100291, {9, 0, 1234}, kC | kV, 0, 0, kZ | kC | kV},
    {"mla", 0xE0203291, {0, 6, 7, 100}, 0, 142, 0, 0},
    {"umull", 0xE0840291, {0, 0xFFFFFFFF, 0xFFFFFFFF}, 0, 1, 0xFFFFFFFE, 0},
    {"smull", 0xE0C40291, {0, uint32_t(-1), 1}, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0},
    {"smulls negative", 0xE0D40291, {0, uint32_t(-2), 3}, kC, uint32_t(-6), 0xFFFFFFFF, kN | kC},
    {"umulls big", 0xE0940291, {0, 0x80000000, 2}, 0, 0, 1, 0},
    {"umlal", 0xE0A40291, {0xFFFFFFFF, 1, 1, 0, 5}, 0, 0, 6, 0},
    {"smlals to zero", 0xE0F40291, {1, uint32_t(-1), 1, 0, 0}, kV, 0, 0, kZ | kV},
};

class ArmData : public CpuTest, public ::testing::WithParamInterface<DataCase> {};

// Every case in every way the core runs, with the cycles of the checking loop.
TEST_P(ArmData, ResultAndFlags) {
  const DataCase& t = GetParam();
  uint64_t cycles = 0;
  for (const Setting& r : kSettings) {
    SCOPED_TRACE(name(r));
    start(r);
    for (unsigned i = 0; i < 5; ++i) cpu.set_r(i, t.in[i]);
    set_flags(t.flags_in);
    const uint64_t used = exec_arm_block({t.instr});
    EXPECT_EQ(cpu.r(0), t.r0) << std::hex << t.r0;
    EXPECT_EQ(cpu.r(4), t.r4);
    EXPECT_EQ(nzcv(cpu.cpsr()), t.flags);
    if (r.way == Way::Checking) cycles = used;
    EXPECT_EQ(used, cycles);
  }
}

// The index that CaseName appends keeps names distinct even if two descriptions become equal once
// punctuation is replaced.
INSTANTIATE_TEST_SUITE_P(Cases, ArmData, ::testing::ValuesIn(kDataCases), CaseName());

// Every condition read right after an instruction that sets the flags (translated code may read
// them from the host's own flags): after additions, subtractions, logical results and shifts, by
// a branch and by a conditional move, on values around the carry, overflow, sign and zero edges;
// and after one that overwrites only some of the flags an instruction before it set (which then
// need not store the others). Each way must take the branch, move and count cycles as the
// checking loop does.
class ArmConditions : public CpuTest {};

TEST_F(ArmConditions, ReadRightAfterTheFlagsAreSet) {
  const std::vector<uint32_t> setters[] = {
      {0xE0902001},              // adds r2, r0, r1
      {0xE0502001},              // subs r2, r0, r1
      {0xE0702001},              // rsbs r2, r0, r1
      {0xE0B02001},              // adcs r2, r0, r1
      {0xE0D02001},              // sbcs r2, r0, r1
      {0xE0102001},              // ands r2, r0, r1
      {0xE1500001},              // cmp r0, r1
      {0xE1700001},              // cmn r0, r1
      {0xE1300001},              // teq r0, r1
      {0xE1B02080},              // movs r2, r0, lsl #1
      {0xE1B020A0},              // movs r2, r0, lsr #1
      {0xE1B020C0},              // movs r2, r0, asr #1
      {0xE1B020E0},              // movs r2, r0, ror #1
      {0xE0502001, 0xE0140190},  // subs r2, r0, r1; muls r4, r0, r1 (C and V kept)
      {0xE0902001, 0xE1B04110},  // adds r2, r0, r1; movs r4, r0, lsl r1 (C kept by a shift by 0)
      {0xE0502001, 0xE0B04110},  // subs r2, r0, r1; adcs r4, r0, r0, lsl r1 (C read)
      {0xE0902001, 0xE0B04001},  // adds r2, r0, r1; adcs r4, r0, r1 (the carry from the last)
      {0xE1500001, 0xE0D04001},  // cmp r0, r1; sbcs r4, r0, r1
      {0xE0502001, 0xE0F04001},  // subs r2, r0, r1; rscs r4, r0, r1
      {0xE1B02080, 0xE0B04001},  // movs r2, r0, lsl #1; adcs r4, r0, r1
      {0xE1700001, 0xE0F04001},  // cmn r0, r1; rscs r4, r0, r1
      {0xE0102001, 0xE0B04001},  // ands r2, r0, r1; adcs r4, r0, r1
      // Instructions between that leave the flags (translated code may keep them in the host's).
      {0xE1500001, 0xE1A04000, 0xE2844001},  // cmp r0, r1; mov r4, r0; add r4, r4, #1
      {0xE0902001, 0xE0804001, 0xE2444003},  // adds r2, r0, r1; add r4, r0, r1; sub r4, r4, #3
      {0xE1500001, 0x31A04001, 0x21A04000},  // cmp r0, r1; movcc r4, r1; movcs r4, r0
      {0xE0502001, 0x02804001, 0xE1E04001},  // subs r2, r0, r1; addeq r4, r0, #1; mvn r4, r1
      {0xE1700001, 0xE0804081},              // cmn r0, r1; add r4, r0, r1, lsl #1 (a shift between)
      {0xE1500001, 0xE0444001},              // cmp r0, r1; sub r4, r4, r1
  };
  const uint32_t values[][2] = {{0, 0}, {1, 2}, {2, 1}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {0xFFFFFFFF, 1}};
  for (const std::vector<uint32_t>& setter : setters)
    for (uint32_t cond = 0; cond < 14; ++cond)
      for (const auto& v : values)
        for (bool branch : {true, false}) {
          // b<cond> over the mov, or mov<cond> r3, #1
          const uint32_t user = branch ? (cond << 28) | 0x0A000000 : (cond << 28) | 0x03A03001;
          std::ostringstream what;
          what << std::hex << setter.back() << " after " << setter.size() - 1 << " cond " << cond << " on " << v[0] << ", " << v[1] << (branch ? " (branch)" : " (move)");
          expect_same_every_way(
              [&] {
                cpu.set_r(0, v[0]);
                cpu.set_r(1, v[1]);
                cpu.set_r(3, 0);
                set_flags(kC);
                std::vector<uint32_t> code = setter;
                code.insert(code.end(), {user, branch ? 0xE3A03001 : 0xE1A00000, 0xE1A00000});
                return r3_flags_cycles(exec_arm_block(code));
              },
              what.str());
        }
}

// Branches to another instruction of their own block, which is conditional: a loop back into
// the middle of the block (its head reads on the first pass the flags the instructions before the
// loop left, on the others those of the loop's own ADDS), and a branch ahead over an instruction
// that sets the flags (the target reads the CMP's, or on the way through those of the ADDS). No
// stop address (a stop makes translated code leave at every branch): the code ends in a branch
// to itself, and a slice ends it. Each way must count the executions and the instructions as the
// checking loop does.
TEST_F(ArmConditions, ReadWhereABranchInsideTheBlockGoes) {
  const auto loop = [](uint32_t cond) {
    return std::vector<uint32_t>{
        0xE3500001,                 // cmp r0, #1
        0xE3E01002,                 // mvn r1, #2 (-3)
        (cond << 28) | 0x02833001,  // loop: add<cond> r3, r3, #1
        0xE2911001,                 // adds r1, r1, #1
        0x1AFFFFFC,                 // bne loop
        0xEAFFFFFE,                 // b .
    };
  };
  const auto ahead = [](uint32_t cond) {
    return std::vector<uint32_t>{
        0xE3500001,                 // cmp r0, #1
        0x3A000001,                 // bcc ahead
        0xE2933005,                 // adds r3, r3, #5
        0xE2833001,                 // add r3, r3, #1
        (cond << 28) | 0x02833002,  // ahead: add<cond> r3, r3, #2
        0xEAFFFFFE,                 // b .
    };
  };
  for (const auto& program : {std::function<std::vector<uint32_t>(uint32_t)>(loop), std::function<std::vector<uint32_t>(uint32_t)>(ahead)})
    for (uint32_t cond = 0; cond < 14; ++cond)
      for (uint32_t v : {0u, 1u, 0x80000000u}) {
        std::ostringstream what;
        what << std::hex << program(cond)[1] << " cond " << cond << " on " << v;
        expect_same_every_way(
            [&] {
              cpu.set_r(0, v);
              cpu.set_r(3, 0xFFFFFFFB);
              load_arm(program(cond));
              cpu.set_r(15, kCode);
              cpu.set_stop_pc(std::nullopt);
              const uint64_t before = cpu.instructions();
              cpu.run(2000);
              return r3_flags_cycles(cpu.instructions() - before);
            },
            what.str());
      }
}

}  // namespace
}  // namespace ev40::test
