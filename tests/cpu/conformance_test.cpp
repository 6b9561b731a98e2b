// The public ARM7TDMI conformance programs, run on a bus with the memory map they were written
// for. Each stops at its first failing test with SWI 0x060000 and the test's number in r0, or
// reaches its final branch-to-itself with the test register at 0. Each runs in decoded blocks and
// in the checking loop, and with loads and stores straight into memory or through the bus.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "cpu/arm7tdmi.h"
#include "cpu_fixture.h"
#include "test_bus.h"

namespace ev40::test {
namespace {

struct Rom {
  const char* file;
  unsigned result_reg;
};

class Conformance : public ::testing::TestWithParam<std::tuple<Rom, Way, bool>> {};

TEST_P(Conformance, AllTestsPass) {
  const auto [rom, way, direct_data] = GetParam();
  const DirectRegion::Data data = direct_data ? DirectRegion::ReadWrite : DirectRegion::None;
  const std::string path = std::string(EV40_SHARED_DIR) + "/conformance/" + rom.file;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());

  TestBus bus;
  auto& prog = bus.add(0x08000000, uint32_t((image.size() + 3) & ~size_t(3)), false);
  std::copy(image.begin(), image.end(), prog.mem.begin());
  prog.data = direct_data ? DirectRegion::Read : DirectRegion::None;
  for (auto [base, size] : {std::pair{0x02000000u, 256u * 1024}, {0x03000000u, 32u * 1024},
                            {0x05000000u, 1024u}, {0x06000000u, 96u * 1024}})
    bus.add(base, size).data = data;
  // I/O at 0x04000000: the programs wait for bit 0 of the halfword at 0x04000004 to go 0 and
  // then 1; it flips every 16 reads. Other registers read 0 and ignore writes.
  uint32_t status_reads = 0;
  bus.io_read = [&](uint32_t a) { return a == 0x04000004 ? (++status_reads >> 4) & 1 : 0u; };

  Arm7tdmi cpu(bus);
  cpu.reset();
  run_as(cpu, way);
  cpu.set_cpsr(0xDF);  // system mode, IRQ and FIQ masked
  for (Mode m : {Mode::Svc, Mode::Irq}) cpu.set_banked_r(m, 13, 0x03007FA0);
  cpu.set_r(13, 0x03007F00);
  cpu.set_r(15, 0x08000000);

  bool failed = false;
  uint32_t failed_test = 0;
  cpu.swi_hook = [&](Arm7tdmi& c, uint32_t comment, bool thumb) {
    if (!thumb && comment == 0x060000u) {
      failed = true;
      failed_test = c.r(0);
      c.end_slice();
      return true;
    }
    return false;
  };

  auto at_final_loop = [&] {
    const uint32_t pc = cpu.r(15);
    if (cpu.thumb()) return (bus.peek32(pc) & 0xFFFF) == 0xE7FE;
    return bus.peek32(pc) == 0xEAFFFFFE;
  };
  for (int slice = 0; slice < 20000 && !failed && !at_final_loop(); ++slice) cpu.run(1000);
  ASSERT_FALSE(failed) << rom.file << ": test " << failed_test << " failed";
  ASSERT_TRUE(at_final_loop()) << rom.file << ": did not reach the final loop; pc=0x" << std::hex
                               << cpu.r(15);
  EXPECT_EQ(cpu.r(rom.result_reg), 0u) << rom.file << ": test " << cpu.r(rom.result_reg)
                                       << " failed";
}

INSTANTIATE_TEST_SUITE_P(Roms, Conformance,
                         ::testing::Combine(::testing::Values(Rom{"arm.gba", 12}, Rom{"thumb.gba", 7}),
                                            ::testing::Values(Way::Checking, Way::Blocks, Way::Translated),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           const Way w = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).result_reg == 12 ? "Arm" : "Thumb") +
                                  (w == Way::Translated ? "_Translated" : w == Way::Blocks ? "_Blocks" : "_CheckingLoop") +
                                  (std::get<2>(info.param) ? "_DirectData" : "_BusData");
                         });

}  // namespace
}  // namespace ev40::test
