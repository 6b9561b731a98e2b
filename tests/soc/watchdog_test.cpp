#include "soc/watchdog.h"

#include <gtest/gtest.h>

#include "soc/intc.h"
#include "soc/manual_clock.h"

namespace ev40 {
namespace {

using namespace ev40::test;
using W = Watchdog;

struct WatchdogTest : ::testing::Test {
  ManualClock clk{64'000'000};
  IrqRecorder irqs{clk};
  Watchdog wdt{clk, clk.sched};
  std::vector<Picos> resets;

  WatchdogTest() {
    wdt.set_irq(IrqLine(&irqs, Intc::kWdt));
    wdt.on_reset = [this] { resets.push_back(clk.now()); };
  }
  uint32_t rd(uint32_t off) { return wdt.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { wdt.write(off, v, Width::Word); }
};

TEST_F(WatchdogTest, OutOfResetItResetsTheBoardAtItsTimeOut) {
  // WTCON 0x8021: prescaler 128, divider 16, reset on; 0x8000 counts of 129 * 16 cycles.
  const Picos timeout = 0x8000ULL * 129 * 16 * 15625;  // 15.625 ns per cycle at 64 MHz
  EXPECT_EQ(rd(W::WTCON), 0x8021u);
  clk.run_until(timeout - 1);
  EXPECT_TRUE(resets.empty());
  clk.run_until(timeout);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0], timeout);
  EXPECT_TRUE(irqs.hits.empty());  // interrupt not enabled
}

TEST_F(WatchdogTest, SwitchedOffFirstThingItNeverFires) {
  wr(W::WTCON, 0);
  clk.run_for(sec(100));
  EXPECT_TRUE(resets.empty());
  EXPECT_TRUE(irqs.hits.empty());
  EXPECT_FALSE(clk.sched.next() != UINT64_MAX);
}

TEST_F(WatchdogTest, CountsDownAtTheSelectedRateAndFreezesWhenStopped) {
  // Prescaler 63 (64), divider 128 (bits 4..3 = 11): one count per 8192 cycles = 128 us.
  wr(W::WTCON, 0);
  wr(W::WTDAT, 100);
  wr(W::WTCNT, 100);
  wr(W::WTCON, (63u << 8) | 0x20 | 0x18);
  clk.run_for(us(128) * 10 + 1);
  EXPECT_EQ(rd(W::WTCNT), 90u);
  wr(W::WTCON, (63u << 8) | 0x18);  // stop
  clk.run_for(sec(1));
  EXPECT_EQ(rd(W::WTCNT), 90u);
}

TEST_F(WatchdogTest, InterruptModeRequestsPeriodicallyWithoutReset) {
  // Also when each time-out runs a little after its time (as on the board): the period holds.
  for (Picos late : {Picos(0), Picos(40'000)}) {
    SCOPED_TRACE(late);
    ManualClock c{64'000'000};
    c.late = late;
    IrqRecorder rec{c};
    Watchdog w{c, c.sched};
    w.set_irq(IrqLine(&rec, Intc::kWdt));
    int board_resets = 0;
    w.on_reset = [&] { ++board_resets; };
    w.write(W::WTCON, 0, Width::Word);
    w.write(W::WTDAT, 1000, Width::Word);
    w.write(W::WTCNT, 1000, Width::Word);
    w.write(W::WTCON, (63u << 8) | 0x20 | 0x18 | 0x04, Width::Word);  // interrupt on, reset off: 128 ms
    c.run_for(ms(128) * 3 + ms(1));
    EXPECT_EQ(rec.times(Intc::kWdt), (std::vector<Picos>{ms(128) + late, ms(256) + late, ms(384) + late}));
    EXPECT_EQ(board_resets, 0);
  }
}

TEST_F(WatchdogTest, ClockChangeKeepsTheCountReached) {
  wr(W::WTCON, 0);
  wr(W::WTCNT, 1000);
  wr(W::WTCON, (63u << 8) | 0x20 | 0x18 | 0x01);  // 128 us per count at 64 MHz
  clk.run_for(us(128) * 500);
  clk.set_mclk(32'000'000);
  wdt.clock_changed();
  EXPECT_EQ(rd(W::WTCNT), 500u);
  clk.run_for(us(256) * 500 - 1);
  EXPECT_TRUE(resets.empty());
  clk.run_for(1);
  EXPECT_EQ(resets.size(), 1u);
}

}  // namespace
}  // namespace ev40
