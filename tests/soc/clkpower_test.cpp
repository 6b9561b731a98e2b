/*
 * Checks how the clock and power registers turn into a core frequency, peripheral clock gates and
 * an idle state. The fixture records the callbacks for frequency, idle and gating, so the tests
 * can tell a real change from a write that leaves things as they were. Time plays no part: effects
 * are checked straight after the register write, wake or reset that causes them.
 */
#include "soc/clkpower.h"

#include <gtest/gtest.h>

#include <vector>

namespace ev40 {
namespace {

using CP = ClockPower;

struct ClockPowerTest : ::testing::Test {
  ClockPower cp;
  std::vector<uint32_t> mclks;
  std::vector<bool> idles;
  int gatings = 0;

  ClockPowerTest() {
    cp.on_mclk = [this](uint32_t hz) { mclks.push_back(hz); };
    cp.on_idle = [this](bool on) { idles.push_back(on); };
    cp.on_gating = [this] { ++gatings; };
  }
  uint32_t rd(uint32_t off) { return cp.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { cp.write(off, v, Width::Word); }
};

// The expected values follow (MDIV + 8) * 8 MHz / ((PDIV + 2) * 2^SDIV). For 0x38021 that is 64 *
// 8 / (4 * 2) = 64 MHz; for 0x38080, with PDIV 8 and SDIV 0, it is 512 / 10 = 51.2 MHz.
TEST(ClockPowerPll, FrequencyFromPllcon) {
  struct Case {
    uint32_t pllcon, hz;
  } cases[] = {
      {0x38021, 64'000'000},  // start-up: MDIV 56, PDIV 2, SDIV 1
      {0x38080, 51'200'000},  // the chip's reset value
      {0x34031, 48'000'000},  // MDIV 52, PDIV 3, SDIV 1
      {0x00000, 32'000'000},  // (0+8) * 8 MHz / 2
      {0x38023, 16'000'000},  // SDIV 3
  };
  for (const Case& c : cases) EXPECT_EQ(ClockPower::pll_hz(c.pllcon), c.hz) << std::hex << c.pllcon;
}

TEST_F(ClockPowerTest, StartUpSequenceSetsSixtyFourMegahertzOnce) {
  EXPECT_EQ(cp.mclk_hz(), 51'200'000u);
  wr(CP::LOCKTIME, 0xFFF);
  wr(CP::PLLCON, 0x38021);
  wr(CP::CLKSLOW, 8);  // slow divider set, slow mode not selected: no change
  wr(CP::CLKCON, 0x7FF8);
  EXPECT_EQ(cp.mclk_hz(), 64'000'000u);
  // A single entry proves that the writes which leave the frequency alone do not report it again.
  EXPECT_EQ(mclks, (std::vector<uint32_t>{64'000'000}));
  EXPECT_EQ(rd(CP::PLLCON), 0x38021u);
  EXPECT_EQ(rd(CP::LOCKTIME), 0xFFFu);
  EXPECT_TRUE(idles.empty());
}

TEST_F(ClockPowerTest, SlowModeDividesTheCrystal) {
  wr(CP::PLLCON, 0x38021);
  // Bit 4 selects slow mode and the low bits divide the 8 MHz crystal by twice their value: 8 / 16
  // gives 500 kHz. A divider of 0 passes the crystal undivided, and clearing bit 4 returns to the
  // PLL.
  wr(CP::CLKSLOW, 0x10 | 8);
  EXPECT_EQ(cp.mclk_hz(), 500'000u);
  wr(CP::CLKSLOW, 0x10);
  EXPECT_EQ(cp.mclk_hz(), 8'000'000u);
  wr(CP::CLKSLOW, 8);
  EXPECT_EQ(cp.mclk_hz(), 64'000'000u);
}

TEST_F(ClockPowerTest, ClkconBitsGateThePeripherals) {
  wr(CP::CLKCON, 0x7FF8);
  for (int bit = 3; bit <= 14; ++bit) EXPECT_TRUE(cp.enabled(bit)) << bit;
  wr(CP::CLKCON, 0x7FF8 & ~(1u << CP::kTimer));
  EXPECT_FALSE(cp.enabled(CP::kTimer));
  EXPECT_TRUE(cp.enabled(CP::kUart0));
  // The first write repeats the reset value 0x7FF8, so only the one that clears the timer bit
  // counts as a gating change.
  EXPECT_EQ(gatings, 1);
  // The mode bits are no peripherals.
  wr(CP::CLKCON, 0x7);
  EXPECT_FALSE(cp.enabled(0));
  EXPECT_FALSE(cp.enabled(15));
}

TEST_F(ClockPowerTest, IdleBitStopsTheCoreUntilWokenThenReadsClear) {
  wr(CP::CLKCON, 0x7FF8);
  wr(CP::CLKCON, rd(CP::CLKCON) | CP::kIdle);  // sleep(): read-modify-write of bit 2
  EXPECT_TRUE(cp.idle());
  EXPECT_EQ(idles, (std::vector<bool>{true}));
  EXPECT_EQ(gatings, 0);  // the peripheral clocks are untouched
  cp.wake();
  EXPECT_FALSE(cp.idle());
  EXPECT_EQ(rd(CP::CLKCON), 0x7FF8u);
  EXPECT_EQ(idles, (std::vector<bool>{true, false}));
  cp.wake();  // not idle: nothing
  EXPECT_EQ(idles.size(), 2u);
}

TEST_F(ClockPowerTest, ResetReturnsToTheResetFrequency) {
  wr(CP::PLLCON, 0x38021);
  cp.reset();
  EXPECT_EQ(cp.mclk_hz(), 51'200'000u);
  // Reset reports its frequency change through the same callback as a register write, so a
  // listener need not treat it separately.
  EXPECT_EQ(mclks, (std::vector<uint32_t>{64'000'000, 51'200'000}));
  EXPECT_EQ(rd(CP::CLKCON), 0x7FF8u);
}

}  // namespace
}  // namespace ev40
