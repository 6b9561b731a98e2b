// Decoded forms: every Thumb instruction has the form of the ARM instruction that does the same
// (the translators emit one piece of code for both), with what depends on the PC — a literal's
// address, a branch target — worked out for each state's own PC.
#include "cpu/op_form.h"
#include "cpu_fixture.h"

namespace ev40::test {
namespace {

struct Pair {
  const char* what;
  uint16_t thumb;  // at kThumbAt
  uint32_t arm;    // at kArmAt
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.what; }

constexpr uint32_t kArmAt = 0x1000, kThumbAt = 0x1002;

const Pair kPairs[] = {
    {"lsl imm is movs lsl", 0x0088, 0xE1B00101},
    {"add reg is adds", 0x1888, 0xE0910002},
    {"sub imm3 is subs", 0x1FC8, 0xE2510007},
    {"mov imm8 is movs", 0x20FF, 0xE3B000FF},
    {"cmp imm8", 0x2805, 0xE3500005},
    {"lsl reg is movs lsl by a register", 0x4088, 0xE1B00110},
    {"neg is rsbs from 0", 0x4248, 0xE2710000},
    {"mul is muls with rd as rs", 0x4348, 0xE0100091},
    {"bic", 0x4388, 0xE1D00001},
    {"tst", 0x4208, 0xE1100001},
    {"cmp reg", 0x4288, 0xE1500001},
    {"add hi has no s", 0x4440, 0xE0800008},
    {"cmp hi", 0x4540, 0xE1500008},
    {"mov hi", 0x4640, 0xE1A00008},
    {"ldr literal at the same address", 0x4802, 0xE59F0004},
    {"str reg offset", 0x5088, 0xE7810002},
    {"ldrh imm offset", 0x8888, 0xE1D100B4},
    {"ldrsb reg offset", 0x5688, 0xE19100D2},
    {"str sp offset", 0x9002, 0xE58D0008},
    {"add rd sp imm", 0xA802, 0xE28D0008},
    {"add sp minus is sub", 0xB084, 0xE24DD010},
    {"push with lr is stmdb", 0xB510, 0xE92D4010},
    {"pop with pc is ldmia", 0xBD10, 0xE8BD8010},
    {"stmia", 0xC105, 0xE8A10005},
    {"b to the same target", 0xE005, 0xEA000002},
    {"bne to the same target", 0xD105, 0x1A000002},
    {"bx", 0x4708, 0xE12FFF11},
    {"swi", 0xDF05, 0xEF000005},
};

class ThumbForms : public ::testing::TestWithParam<Pair> {};

TEST_P(ThumbForms, AreThoseOfTheArmInstruction) {
  const Pair& p = GetParam();
  const OpForm t = decode_form(p.thumb, kThumbAt, true), a = decode_form(p.arm, kArmAt, false);
  EXPECT_EQ(int(t.kind), int(a.kind));
  EXPECT_EQ(t.cond, a.cond);
  EXPECT_EQ(t.op, a.op);
  EXPECT_EQ(t.imm, a.imm);
  EXPECT_EQ(t.shift, a.shift);
  EXPECT_EQ(t.amount, a.amount);
  EXPECT_EQ(t.rd, a.rd);
  EXPECT_EQ(t.rn, a.rn);
  EXPECT_EQ(t.rm, a.rm);
  EXPECT_EQ(t.rs, a.rs);
  EXPECT_EQ(t.bits, a.bits);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbForms, ::testing::ValuesIn(kPairs), CaseName());

}  // namespace
}  // namespace ev40::test
