#include "soc/timers.h"

#include <gtest/gtest.h>

#include "soc/manual_clock.h"
#include "harness/harness.h"

namespace ev40 {
namespace {

using namespace ev40::test;
using T = PwmTimers;

struct TimersTest : ::testing::Test {
  ManualClock clk{64'000'000};
  IrqRecorder intc{clk};
  PwmTimers timers{clk, clk.sched};

  TimersTest() {
    for (int n = 0; n < T::kTimers; ++n) timers.set_irq(n, IrqLine(&intc, T::irq_source(n)));
  }
  uint32_t rd(uint32_t off) { return timers.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { timers.write(off, v, Width::Word); }

  // Read-modify-write of one timer's 8-bit prescaler / 4-bit divider / TCON field, the way the
  // firmware changes them.
  void set_prescaler(int n, uint32_t p) {
    int s = 8 * (n / 2);
    wr(T::TCFG0, (rd(T::TCFG0) & ~(0xFFu << s)) | (p << s));
  }
  void set_mux(int n, uint32_t m) { wr(T::TCFG1, (rd(T::TCFG1) & ~(0xFu << 4 * n)) | (m << 4 * n)); }
  void set_tcon(int n, uint32_t field) {
    int s = T::tcon_shift(n);
    wr(T::TCON, (rd(T::TCON) & ~(0xFu << s)) | (field << s));
  }
  // Load and start timer n: manual update, then start (plus auto-reload when asked).
  void start(int n, uint32_t prescaler, uint32_t mux, uint32_t count, bool reload = false) {
    set_prescaler(n, prescaler);
    set_mux(n, mux);
    wr(T::tcntb(n), count);
    set_tcon(n, (reload ? 8 : 0) | 2);
    set_tcon(n, (reload ? 8 : 0) | 1);
  }
  uint32_t cnto(int n) { return rd(T::tcnto(n)); }
};

TEST_F(TimersTest, Timer3Loaded32000AtHalfMclkReachesZeroIn1ms) {
  set_prescaler(3, 0);
  set_mux(3, 0);
  wr(T::tcntb(3), 32000);
  set_tcon(3, 2);
  EXPECT_EQ(cnto(3), 32000u) << "the manual update loads the count before the start";
  set_tcon(3, 1);
  Picos t0 = clk.now();

  clk.run_until(t0 + us(500));
  EXPECT_EQ(cnto(3), 16000u);
  clk.run_until(t0 + ms(1) - 1);
  EXPECT_EQ(cnto(3), 1u);
  clk.run_until(t0 + ms(1));
  EXPECT_EQ(cnto(3), 0u);
  clk.run_until(t0 + ms(50));
  EXPECT_EQ(cnto(3), 0u) << "one-shot stays at zero";
  EXPECT_EQ(intc.times(T::irq_source(3)), std::vector<Picos>{t0 + ms(1)});
}

// The stopwatch: 10 kHz counting clock (prescaler 199, 1/32 at 64 MHz), count 0xFFFF; the
// firmware's reading is 0xFFFF - TCNTO3 after clearing the start bit.
TEST_F(TimersTest, StopwatchReadsElapsedUnitsAndSaturatesAtZero) {
  struct Case {
    Picos elapsed;
    uint32_t units;
  } cases[] = {{0, 0}, {us(99), 0}, {us(100), 1}, {ms(123) + us(450), 1234},
               {ms(6553) + us(499), 65534}, {ms(6600), 65535}, {sec(30), 65535}};
  for (auto& c : cases) {
    start(3, 199, 4, 0xFFFF);
    clk.run_for(c.elapsed);
    wr(T::TCON, rd(T::TCON) & ~T::tcon_start(3));
    EXPECT_EQ(0xFFFF - cnto(3), c.units) << "after " << c.elapsed << " ps";
    clk.run_for(sec(1));
    EXPECT_EQ(0xFFFF - cnto(3), c.units) << "a stopped timer keeps its count";
  }
}

// Timer 0 set up as the firmware's tick and millisecond opens do; the interrupt period must be
// count / (mclk / (prescaler+1) / divider) exactly.
TEST_F(TimersTest, Timer0IntervalsOfTheFirmwareSettings) {
  struct Case {
    const char* what;
    uint32_t prescaler, mux, count;
    Picos period;
  } cases[] = {
      {"tps 10", 49, 4, 4000, ms(100)},
      {"tps 11", 4, 4, 36363, us(90907) + 500'000},  // 36363 / 400 kHz = 90.9075 ms
      {"tps 1000", 0, 3, 4000, ms(1)},
      {"tps 1001", 0, 0, 31968, us(999)},
      {"30 ms", 199, 4, 300, ms(30)},
  };
  for (auto& c : cases) {
    intc.hits.clear();
    start(0, c.prescaler, c.mux, c.count, /*reload=*/true);
    Picos t0 = clk.now();
    clk.run_until(t0 + 5 * c.period);
    auto hits = intc.times(T::irq_source(0));
    ASSERT_EQ(hits.size(), 5u) << c.what;
    for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i], t0 + (i + 1) * c.period) << c.what;
    EXPECT_EQ(cnto(0), c.count) << c.what << ": reloaded at the zero crossing";
    set_tcon(0, 2);
    set_tcon(0, 0);
  }
}

TEST_F(TimersTest, OneShotInterruptsOnceAndAutoReloadRepeats) {
  start(0, 199, 4, 300);  // 30 ms one-shot
  Picos t0 = clk.now();
  clk.run_until(t0 + sec(1));
  EXPECT_EQ(intc.times(T::irq_source(0)), std::vector<Picos>{t0 + ms(30)});

  intc.hits.clear();
  start(0, 199, 4, 300, true);
  t0 = clk.now();
  clk.run_until(t0 + ms(95));
  EXPECT_EQ(intc.times(T::irq_source(0)),
            (std::vector<Picos>{t0 + ms(30), t0 + ms(60), t0 + ms(90)}));
  // A new count buffer takes effect at the next reload, not in the running period.
  wr(T::tcntb(0), 100);
  clk.run_until(t0 + ms(130));
  EXPECT_EQ(intc.times(T::irq_source(0)).back(), t0 + ms(130));
  EXPECT_EQ(intc.times(T::irq_source(0))[3], t0 + ms(120));
}

// The firmware changes timer 0's TCON field by read-modify-write that keeps timer 3's start bit
// set after its one-shot has expired; that must neither restart timer 3 nor disturb a running
// timer's count.
TEST_F(TimersTest, ReadModifyWriteOfOtherTimersLeavesATimerAlone) {
  start(3, 0, 0, 32000);
  clk.run_for(ms(2));
  ASSERT_EQ(cnto(3), 0u);
  start(0, 199, 4, 300);
  clk.run_for(ms(5));
  EXPECT_EQ(cnto(3), 0u) << "expired one-shot restarted by an unrelated TCON write";
  EXPECT_EQ(intc.times(T::irq_source(3)).size(), 1u);

  start(3, 199, 4, 0xFFFF);
  clk.run_for(ms(10));
  set_prescaler(0, 49);  // same TCFG0 as timer 3's prescaler
  set_mux(0, 3);
  set_tcon(0, 0xA);
  set_tcon(0, 0x9);
  clk.run_for(ms(10));
  EXPECT_EQ(0xFFFF - cnto(3), 200u);
}

TEST_F(TimersTest, ManualUpdateOfAllTimersLoadsZerosAndNothingRuns) {
  for (int n = 0; n < T::kTimers; ++n) {
    wr(T::tcntb(n), 1000);
    set_tcon(n, 2);
    set_tcon(n, 1);
  }
  clk.run_for(us(10));
  for (int n = 0; n < T::kTimers; ++n) wr(T::tcntb(n), 0);
  wr(T::TCON, 0x2222202);
  wr(T::TCON, 0);
  intc.hits.clear();
  clk.run_for(sec(1));
  for (int n = 0; n < T::kTimers; ++n) EXPECT_EQ(cnto(n), 0u) << "timer " << n;
  EXPECT_TRUE(intc.hits.empty());
  EXPECT_EQ(clk.sched.next(), UINT64_MAX) << "a stopped timer keeps no event armed";
}

TEST_F(TimersTest, ClockChangeAndGatingKeepTheCountReached) {
  clk.set_mclk(8'000'000);
  timers.clock_changed();
  start(3, 0, 0, 40000);  // 4 MHz: 10 ms
  clk.run_for(ms(5));
  EXPECT_EQ(cnto(3), 20000u);
  clk.set_mclk(64'000'000);
  timers.clock_changed();  // 32 MHz from here: 20000 more counts take 625 us
  clk.run_for(us(625) - 1);
  EXPECT_EQ(cnto(3), 1u);
  clk.run_for(1);
  EXPECT_EQ(cnto(3), 0u);

  bool on = true;
  timers.clock_enabled = [&] { return on; };
  start(3, 0, 0, 32000);
  clk.run_for(us(250));
  on = false;
  timers.clock_changed();
  clk.run_for(sec(1));
  EXPECT_EQ(cnto(3), 24000u) << "a gated timer does not count";
  on = true;
  timers.clock_changed();
  clk.run_for(us(750));
  EXPECT_EQ(cnto(3), 0u);
}

TEST_F(TimersTest, RegisterMapAndByteAccess) {
  wr(T::tcntb(5), 0x12345);
  EXPECT_EQ(rd(T::TCNTB5), 0x2345u) << "count buffers are 16 bits";
  wr(T::tcmpb(4), 77);
  EXPECT_EQ(rd(0x40), 77u);
  wr(T::TCON, 0xFFFFFFFF);
  EXPECT_EQ(rd(T::TCON), T::kTconMask);
  wr(T::TCON, 0);
  timers.write(T::TCFG0 + 1, 0xC7, Width::Byte);
  EXPECT_EQ(rd(T::TCFG0), 0xC700u);
  EXPECT_EQ(timers.read(T::TCFG0 + 1, Width::Byte), 0xC7u);
}


// On the board each timer's zero crossing latches its own pending bit in the interrupt
// controller (INTPND at 0x01E00004), even while masked.
TEST(TimersOnTheBoard, ZeroCrossingsLatchTheirPendingBits) {
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  sim.boot();
  sim.set_reg(0x01D80000, 0x38021);  // PLL to 64 MHz, as start-up sets it
  const uint32_t base = T::kBase, intpnd = 0x01E00004;
  sim.set_reg(base + T::TCFG0, 0);
  sim.set_reg(base + T::TCFG1, 0);
  for (int n : {0, 3, 5}) sim.set_reg(base + T::tcntb(n), 320 * (n + 1));  // 10 us per timer number
  sim.set_reg(base + T::TCON, T::tcon_update(0) | T::tcon_update(3) | T::tcon_update(5));
  sim.set_reg(base + T::TCON, T::tcon_start(0) | T::tcon_start(3) | T::tcon_start(5));
  struct Step {
    double at;
    uint32_t pending;
  } steps[] = {{5e-6, 0}, {15e-6, 1u << 13}, {45e-6, 1u << 13 | 1u << 10}, {65e-6, 1u << 13 | 1u << 10 | 1u << 8}};
  Picos t0 = sim.now();
  for (auto& s : steps) {
    sim.run_until(t0 + seconds_to_picos(s.at));
    EXPECT_EQ(sim.reg(intpnd) & 0x3F00, s.pending) << "at " << s.at;
  }
}
}  // namespace
}  // namespace ev40
