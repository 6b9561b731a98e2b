// The memory map on its own: device dispatch, wait states, ROM protection, aborts with their
// diagnostic, the direct fetch regions and the vectored fetch at 0x18.
#include <gtest/gtest.h>

#include "board/memmap.h"

namespace {

using ev40::BusCost;
using ev40::MemoryMap;
using ev40::Width;

// Stands in for a peripheral and remembers the last access, so a test can compare what the bus
// passed on with what the program asked for.
struct FakeDevice : ev40::Device {
  uint32_t last_offset = ~0u;
  Width last_width = Width::Word;
  uint32_t last_value = 0;
  const char* name() const override { return "fake"; }
  uint32_t read(uint32_t offset, Width w) override {
    last_offset = offset;
    last_width = w;
    // The offset sits in the low byte under a fixed pattern, so a byte read at offset 0x21 yields
    // 0xA5A5A521 here and must reach the caller as 0x21.
    return 0xA5A5A500 | offset;
  }
  void write(uint32_t offset, uint32_t value, Width w) override {
    last_offset = offset;
    last_width = w;
    last_value = value;
  }
  void reset() override {}
};

class MemMap : public ::testing::Test {
 protected:
  MemMap() {
    // A constant pc lets the tests compare whole diagnostic lines.
    mem.set_context([] { return 0x0C100010u; }, nullptr);
    mem.set_diagnostic_sink([this](const std::string& l) { diag.push_back(l); });
    // The last argument is the wait states, paid on top of one cycle: an access to dev costs 2
    // cycles, one to latch 8.
    EXPECT_TRUE(mem.map_device(0x01D00000, 0x30, dev, 1));
    EXPECT_TRUE(mem.map_device(0x02140000, 0x4, latch, 7));
  }
  MemoryMap mem;
  FakeDevice dev, latch;
  std::vector<std::string> diag;
};

TEST_F(MemMap, DevicesSeeOffsetWidthAndCostTheirWaitStates) {
  BusCost c;
  EXPECT_EQ(mem.read8(0x01D00021, false, c), 0x21u);
  EXPECT_EQ(dev.last_offset, 0x21u);
  EXPECT_EQ(dev.last_width, Width::Byte);
  // The cost object adds up over accesses and is not cleared between them, which is why the later
  // check expects 2 + 2 + 8.
  EXPECT_EQ(c.cycles, 2u);
  mem.write16(0x01D00013, 0xBEEF, false, c);  // aligned down to the half-word
  EXPECT_EQ(dev.last_offset, 0x12u);
  EXPECT_EQ(dev.last_value, 0xBEEFu);
  mem.write8(0x02140000, 0x70, false, c);
  EXPECT_EQ(latch.last_value, 0x70u);
  EXPECT_EQ(c.cycles, 2u + 2u + 8u);
  EXPECT_FALSE(c.abort);
  EXPECT_TRUE(diag.empty());

  // The refused range 0x01D00020 to 0x01D0002F is the tail of dev's own 0x30 bytes.
  EXPECT_FALSE(mem.map_device(0x01D00020, 0x10, latch, 1)) << "overlap";
  EXPECT_FALSE(mem.map_device(0x0C000000, 0x10, latch, 1)) << "SDRAM is not device space";
  // 0x0BFFFFF0 + 0x20 ends at 0x0C000010, 16 bytes into SDRAM, so a valid start address is not
  // enough.
  EXPECT_FALSE(mem.map_device(0x0BFFFFF0, 0x20, latch, 1)) << "runs past the device space";
}

TEST_F(MemMap, SdramAndRomAreLittleEndianWithTheirWaitStates) {
  BusCost c;
  mem.write32(0x0C000100, 0x11223344, false, c);
  EXPECT_EQ(c.cycles, ev40::kSdramWait.n);
  // The flag marks a sequential access: true is charged the s wait, false the n wait. The bytes
  // stored from 0x0C000100 are 44 33 22 11, so the one at +1 is 0x33.
  EXPECT_EQ(mem.read8(0x0C000101, true, c), 0x33u);
  EXPECT_EQ(mem.read16(0x0C000102, true, c), 0x1122u);
  EXPECT_EQ(c.cycles, ev40::kSdramWait.n + 2u * ev40::kSdramWait.s);
  BusCost r;
  const uint8_t w[4] = {0x78, 0x56, 0x34, 0x12};
  mem.poke(0x2000, w, 4);
  EXPECT_EQ(mem.read32(0x2002, false, r), 0x12345678u) << "word accesses are aligned by the bus";
  EXPECT_EQ(r.cycles, ev40::kRomWait.n);
}

TEST_F(MemMap, RomIsReadOnlyToTheProgram) {
  const uint8_t w[4] = {1, 2, 3, 4};
  // poke fills the ROM directly, past the protection that the bus writes below run into.
  mem.poke(0x1000, w, 4);
  BusCost c;
  mem.write32(0x1000, 0xFFFFFFFF, false, c);
  mem.write8(0x1001, 0xFF, false, c);
  EXPECT_FALSE(c.abort);
  EXPECT_EQ(mem.read32(0x1000, false, c), 0x04030201u);
  ASSERT_EQ(diag.size(), 2u);
  EXPECT_EQ(diag[0], "ev40sim: write to ROM ignored: write32 at 0x00001000 (pc 0x0c100010)");
  EXPECT_EQ(diag[1], "ev40sim: write to ROM ignored: write8 at 0x00001001 (pc 0x0c100010)");
}

TEST_F(MemMap, UnansweredAccessesAbortWithADiagnostic) {
  // Several addresses sit just past an edge: 0x01D00030 follows dev's last byte, 0x00200000 the
  // ROM and 0x0C800000 the SDRAM. The fetch from 0x01D00000 aborts although a device answers data
  // accesses there.
  const struct {
    std::function<void(MemoryMap&, BusCost&)> access;
    const char* line;
  } cases[] = {
      {[](MemoryMap& m, BusCost& c) { m.read32(0x01D40000, false, c); },
       "ev40sim: data abort: read32 at 0x01d40000 (pc 0x0c100010)"},
      {[](MemoryMap& m, BusCost& c) { m.read8(0x01D00030, false, c); },
       "ev40sim: data abort: read8 at 0x01d00030 (pc 0x0c100010)"},
      {[](MemoryMap& m, BusCost& c) { m.write16(0x06000000, 1, false, c); },
       "ev40sim: data abort: write16 at 0x06000000 (pc 0x0c100010)"},
      {[](MemoryMap& m, BusCost& c) { m.write32(0x0C800000, 1, false, c); },
       "ev40sim: data abort: write32 at 0x0c800000 (pc 0x0c100010)"},
      {[](MemoryMap& m, BusCost& c) { m.read16(0x00200000, false, c); },
       "ev40sim: data abort: read16 at 0x00200000 (pc 0x0c100010)"},
      {[](MemoryMap& m, BusCost& c) { m.fetch32(0x01D00000, false, c); },
       "ev40sim: prefetch abort: fetch32 at 0x01d00000 (pc 0x0c100010)"},
      {[](MemoryMap& m, BusCost& c) { m.fetch16(0xF0000000, false, c); },
       "ev40sim: prefetch abort: fetch16 at 0xf0000000 (pc 0x0c100010)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Clearing the lines and taking a new cost for each case ties the abort and the single line to
    // this access alone.
    diag.clear();
    BusCost cost;
    c.access(mem, cost);
    EXPECT_TRUE(cost.abort);
    ASSERT_EQ(diag.size(), 1u);
    EXPECT_EQ(diag[0], c.line);
  }
}

TEST_F(MemMap, DiagnosticsStopAfterAHundred) {
  BusCost c;
  for (int i = 0; i < 150; ++i) mem.read32(0x01D40000, false, c);
  // The first 100 lines are followed by one closing notice, making 101, while the counter goes on
  // to 150.
  ASSERT_EQ(diag.size(), 101u);
  EXPECT_EQ(diag.back(), "ev40sim: more than 100 bus diagnostics; further ones are not shown");
  EXPECT_EQ(mem.diagnostics(), 150u);
}

TEST_F(MemMap, DirectRegionsLeaveOutTheVectors) {
  // A null host means the address has no direct region. The vectors need this because a fetch at
  // 0x18 may have to return a substituted branch, which reading host memory would miss.
  EXPECT_EQ(mem.direct(0x00).host, nullptr);
  EXPECT_EQ(mem.direct(0x18).host, nullptr);
  EXPECT_EQ(mem.direct(0x1C).host, nullptr);
  // The boot ROM's code after them keeps the data part of SDRAM, where its stacks and slots are;
  // a program above it in ROM reads its constants directly.
  struct Case {
    uint32_t addr, base, end;
    ev40::DirectRegion::Data data;
  };
  for (const Case& k : {Case{0x20, 0x20, ev40::kBootRomReserved, ev40::DirectRegion::None},
                        Case{0x100, 0x20, ev40::kBootRomReserved, ev40::DirectRegion::None},
                        Case{ev40::kBootRomReserved, ev40::kBootRomReserved, ev40::kRomSize, ev40::DirectRegion::Read},
                        Case{ev40::kRomSize - 4, ev40::kBootRomReserved, ev40::kRomSize, ev40::DirectRegion::Read}}) {
    const ev40::DirectRegion rom = mem.direct(k.addr);
    EXPECT_EQ(rom.base, k.base) << std::hex << k.addr;
    EXPECT_EQ(rom.base + rom.size, k.end) << std::hex << k.addr;
    // The host pointer belongs to the region's base, not to the address asked for: 0x100 gives the
    // same region as 0x20.
    EXPECT_EQ(rom.host, mem.rom() + k.base) << std::hex << k.addr;
    EXPECT_EQ(rom.data, k.data) << std::hex << k.addr;
  }
  const ev40::DirectRegion ram = mem.direct(0x0C7FFFFC);
  EXPECT_EQ(ram.base, ev40::kSdramBase);
  EXPECT_EQ(ram.size, ev40::kSdramSize);
  EXPECT_EQ(mem.direct(0x01D00000).host, nullptr);
}

TEST_F(MemMap, VectoredFetchBranchesToTheSourcesEntry) {
  const uint8_t plain[4] = {0x11, 0x22, 0x33, 0xEA};
  mem.poke(0x18, plain, 4);
  int source = -1;
  // The source is captured by reference, so assigning to it below changes the pending request; -1
  // stands for none.
  mem.set_vector_source([&] { return source; });
  BusCost c;
  EXPECT_EQ(mem.fetch32(0x18, false, c), 0xEA332211u) << "no vectored request: the ROM's own vector";
  for (int n : {0, 13, 24, 25}) {
    source = n;
    const uint32_t insn = mem.fetch32(0x18, false, c);
    ASSERT_EQ(insn >> 24, 0xEAu) << "an unconditional B";
    // Shifting left by 8 drops the opcode and brings the offset's sign to bit 31; shifting back by
    // 6 extends the sign and leaves words turned into bytes. A field of 0x10 becomes 0x1000, then
    // 0x40.
    const int32_t offset = int32_t(insn << 8) >> 6;
    // An ARM branch counts from its own address plus 8.
    EXPECT_EQ(0x18u + 8 + uint32_t(offset), ev40::kIrqEntries + ev40::kIrqEntryStride * uint32_t(n));
    EXPECT_EQ(mem.read32(0x18, false, c), 0xEA332211u) << "data reads see the ROM";
  }
}

// An empty string means the range is allowed. The end is exclusive: 0x0C7FFE00 + 0x100 stops right
// at the slot table, and one more byte overlaps it. Where a range both covers the table and leaves
// SDRAM, as 8 bytes at 0x0C7FFFFC do, leaving memory is what gets reported. The last case would
// wrap to address 1 in 32-bit arithmetic and must still be refused.
TEST(Placement, WhereLoadedDataMayGo) {
  const struct {
    uint32_t addr;
    uint64_t len;
    const char* problem;
  } cases[] = {
      {0x0C100000, 0x100000, ""},
      {0x0C7FFE00, 0x100, ""},
      {0x0C7FFE00, 0x101, "over the handler slot table"},
      {0x0C7FFF80, 4, "over the handler slot table"},
      {0x0C7FFFFC, 8, "outside ROM and SDRAM"},
      {0x00001000, 0x1FF000, ""},
      {0x00000FFF, 1, "over the boot ROM"},
      {0x001FFFFF, 2, "outside ROM and SDRAM"},
      {0x01C00000, 4, "outside ROM and SDRAM"},
      {0xFFFFFFFF, 2, "outside ROM and SDRAM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemoryMap::placement_problem(c.addr, c.len), c.problem) << std::hex << c.addr << "+" << c.len;
}

}  // namespace
