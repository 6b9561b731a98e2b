// ARM single, halfword, block and swap transfers: addressing modes, write-back, the ARM7TDMI's
// rotation of misaligned loads, bases in the register list, the PC stored 12 ahead.
#include "cpu_fixture.h"

namespace ev40::test {
namespace {

// kData and kCode are protected members of CpuTest, so the table at namespace scope can't name
// them. D must stay equal to kData, and the 0x1000 in the rows that store the PC equal to kCode.
constexpr uint32_t D = 0x8000;  // data area (CpuTest::kData)
// Little-endian, so the byte at D + n is 0x11 * (n + 1) up to n = 14, and a loaded value shows
// which address it came from: 0x66 can only be the byte at D + 5.
constexpr uint32_t kMem[4] = {0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD};
constexpr uint32_t M0 = kMem[0], M1 = kMem[1], M2 = kMem[2], M3 = kMem[3];
constexpr uint32_t kBeef = 0xDEADBEEF;

struct TransferCase {
  const char* what;
  uint32_t instr;
  // Registers a row leaves out are set to 0, and those left out of `out` must be 0 afterwards, so
  // a stray write to r0..r4 fails the case.
  uint32_t in[5];   // r0..r4 before
  uint32_t out[5];  // r0..r4 after
  // A row that stores must give all four words, with M0..M3 for the untouched ones, because an
  // omitted word is expected to be 0.
  uint32_t mem[4];  // the four words at D after; all zero: unchanged (kMem)
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

// A misaligned word load reads the aligned word and rotates it right by 8 bits per byte of offset:
// at D + 1, 0x44332211 becomes 0x11443322. Stores drop the low address bits instead, and swp does
// both. The rrx row relies on start() leaving carry clear: 8 becomes offset 4, which reads M1.
const TransferCase kTransferCases[] = {
    {"ldr rotated by 1", 0xE5910000, {0, D + 1}, {0x11443322, D + 1}, {}},
    {"ldr rotated by 2", 0xE5910000, {0, D + 2}, {0x22114433, D + 2}, {}},
    {"ldr rotated by 3", 0xE5910000, {0, D + 3}, {0x33221144, D + 3}, {}},
    {"ldrh odd rotated", 0xE1D100B0, {0, D + 1}, {0x11000022, D + 1}, {}},
    {"ldrsh odd is ldrsb", 0xE1D100F0, {0, D + 7}, {0xFFFFFF88, D + 7}, {}},
    {"ldrsh", 0xE1D100F0, {0, D + 6}, {0xFFFF8877, D + 6}, {}},
    {"ldrsb imm", 0xE1D100D7, {0, D}, {0xFFFFFF88, D}, {}},
    {"ldrb pre wb", 0xE5F10005, {0, D}, {0x66, D + 5}, {}},
    {"ldr post", 0xE4910004, {0, D}, {0x44332211, D + 4}, {}},
    {"ldr minus scaled reg", 0xE7110102, {0, D + 8, 1}, {0x88776655, D + 8, 1}, {}},
    {"ldr scaled reg wb", 0xE7B10102, {0, D, 2}, {0xCCBBAA99, D + 8, 2}, {}},
    {"ldrh minus imm wb", 0xE17100B2, {0, D + 6}, {0x6655, D + 4}, {}},
    {"ldrh post reg", 0xE09100B2, {0, D + 2, 4}, {0x4433, D + 6, 4}, {}},
    {"ldr base is dest", 0xE5B11004, {0, D}, {0, 0x88776655}, {}},
    {"ldrt post", 0xE4B10004, {0, D + 4}, {0x88776655, D + 8}, {}},
    {"ldr rrx offset", 0xE7910062, {0, D, 8}, {0x88776655, D, 8}, {}},
    {"str aligns", 0xE5810001, {kBeef, D}, {kBeef, D}, {kBeef, M1, M2, M3}},
    {"strb", 0xE5C10003, {kBeef, D}, {kBeef, D}, {0xEF332211, M1, M2, M3}},
    {"strh aligns", 0xE1C100B1, {kBeef, D}, {kBeef, D}, {0x4433BEEF, M1, M2, M3}},
    {"str pc is +12", 0xE581F000, {0, D}, {0, D}, {0x1000 + 12, M1, M2, M3}},
    {"str base post", 0xE4811004, {0, D}, {0, D + 4}, {D, M1, M2, M3}},
    {"str base pre wb", 0xE5A11004, {0, D}, {0, D + 4}, {M0, D, M2, M3}},
    {"stmia wb", 0xE8A0000E, {D, 1, 2, 3}, {D + 12, 1, 2, 3}, {1, 2, 3, M3}},
    {"stmib", 0xE9800006, {D, 1, 2}, {D, 1, 2}, {M0, 1, 2, M3}},
    {"stmda", 0xE8000006, {D + 8, 1, 2}, {D + 8, 1, 2}, {M0, 1, 2, M3}},
    {"stmdb wb", 0xE9200006, {D + 8, 1, 2}, {D, 1, 2}, {1, 2, M2, M3}},
    {"ldmia wb", 0xE8B0000E, {D}, {D + 12, kMem[0], kMem[1], kMem[2]}, {}},
    {"ldmdb", 0xE9100006, {D + 8}, {D + 8, kMem[0], kMem[1]}, {}},
    {"stm base first: old", 0xE8A00003, {D, 1}, {D + 8, 1}, {D, 1, M2, M3}},
    {"stm base second: new", 0xE8A10003, {7, D}, {7, D + 8}, {7, D + 8, M2, M3}},
    {"ldm base in list", 0xE8B00003, {D}, {kMem[0], kMem[1]}, {}},
    {"ldmib base in list", 0xE9B10003, {0, D}, {kMem[1], kMem[2]}, {}},
    {"ldmda wb", 0xE8300006, {D + 12}, {D + 4, kMem[2], kMem[3]}, {}},
    {"stm pc is +12", 0xE8808002, {D, 5}, {D, 5}, {5, 0x1000 + 12, M2, M3}},
    {"swp", 0xE1020091, {0, 0xABCD, D}, {kMem[0], 0xABCD, D}, {0xABCD, M1, M2, M3}},
    {"swpb", 0xE1420091, {0, 0xABCD, D + 1}, {0x22, 0xABCD, D + 1}, {0x4433CD11, M1, M2, M3}},
    {"swp same reg", 0xE1020090, {9, 0, D}, {kMem[0], 0, D}, {9, M1, M2, M3}},
    {"swp misaligned", 0xE1020091, {0, 5, D + 1}, {0x11443322, 5, D + 1}, {5, M1, M2, M3}},
};

class ArmTransfer : public CpuTest, public ::testing::WithParamInterface<TransferCase> {};

// Every case in every way the core runs, with the cycles of the checking loop.
TEST_P(ArmTransfer, RegistersAndMemory) {
  const TransferCase& t = GetParam();
  uint64_t cycles = 0;
  for (const Setting& r : kSettings) {
    SCOPED_TRACE(name(r));
    start(r);
    // The RAM outlives each setting, so words stored by the previous one must be put back first.
    for (unsigned i = 0; i < 4; ++i) bus.poke32(D + 4 * i, kMem[i]);
    for (unsigned i = 0; i < 5; ++i) cpu.set_r(i, t.in[i]);
    const uint64_t used = exec_arm_block({t.instr});
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(cpu.r(i), t.out[i]) << "r" << i;
    const bool unchanged = !(t.mem[0] | t.mem[1] | t.mem[2] | t.mem[3]);
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(bus.peek32(D + 4 * i), unchanged ? kMem[i] : t.mem[i]) << "word " << i;
    // The checking loop has to come first in kSettings; any setting before it would be compared
    // with 0 cycles.
    if (r.way == Way::Checking) cycles = used;
    EXPECT_EQ(used, cycles);
  }
}

// The index makes names unique ("ldr post" becomes ldr_post_8), so a row inserted earlier renames
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ArmTransfer, ::testing::ValuesIn(kTransferCases), CaseName());

// An empty list transfers the PC alone and moves the base by 64 bytes.
TEST_F(CpuTest, EmptyRegisterListTransfersPcAndMovesBase64) {
  cpu.set_r(0, kData);
  exec_arm({0xE8A00000});  // stmia r0!, {}
  EXPECT_EQ(bus.peek32(kData), kCode + 12);
  EXPECT_EQ(cpu.r(0), kData + 0x40);

  bus.poke32(kData, 0x2000);
  // The store left the base at kData + 0x40, so it is rewound to the word just written.
  cpu.set_r(0, kData);
  load_arm({0xE8B00000});  // ldmia r0!, {} : a branch to the loaded word
  cpu.set_r(15, kCode);
  // exec_arm would wait for kCode + 4, which the loaded PC jumps past, so the stop is set at the
  // branch target.
  run_to(0x2000);
  // run_to also returns when its budget runs out; this tells the two apart.
  EXPECT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(cpu.r(0), kData + 0x40);
}

}  // namespace
}  // namespace ev40::test
