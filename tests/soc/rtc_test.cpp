/*
 * Checks the real-time clock's calendar, tick and alarm to the picosecond, working through its
 * registers alone. The fixture ties the device to a hand-moved clock and an interrupt recorder: a
 * test writes registers, advances the clock, then compares the calendar read back or the recorded
 * request times. The last test runs a whole simulated board instead and looks at the interrupt
 * controller's pending bits.
 */
#include "soc/rtc.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "soc/manual_clock.h"
#include "harness/harness.h"

namespace ev40 {
namespace {

using namespace ev40::test;
using R = Rtc;

// Calendar in register order: sec, min, hour, day of month, day of week, month, year (BCD).
using Cal = std::array<uint8_t, 7>;
// Index i here is position i of Cal. set() and get() both rely on that, so the two orders must
// change together.
constexpr uint32_t kTimeRegs[7] = {R::BCDSEC, R::BCDMIN, R::BCDHOUR, R::BCDDAY,
                                   R::BCDDATE, R::BCDMON, R::BCDYEAR};

// Printing in hex shows BCD digits as they stand: 0x13 becomes 13. Comparing these strings makes a
// failed check print both whole dates.
std::string show(const Cal& c) {
  char s[64];
  std::snprintf(s, sizeof s, "20%02x-%02x-%02x (wd %x) %02x:%02x:%02x", c[6], c[5], c[3], c[4], c[2],
                c[1], c[0]);
  return s;
}

// clk must stay the first member, because intc and rtc are constructed from it and intc keeps a
// reference to it.
struct RtcTest : ::testing::Test {
  ManualClock clk{64'000'000};
  IrqRecorder intc{clk};
  Rtc rtc{clk, clk.sched};

  // Both lines end in one recorder; the source number tells alarm and tick apart in intc.times().
  RtcTest() { rtc.set_irqs(IrqLine(&intc, R::kAlarmSource), IrqLine(&intc, R::kTickSource)); }
  uint32_t rd(uint32_t off) { return rtc.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { rtc.write(off, v, Width::Word); }

  // Sets the calendar the way the firmware does: RTCEN on, year first, seconds last, RTCEN off.
  void set(const Cal& c) {
    wr(R::RTCCON, rd(R::RTCCON) | 1);
    for (int i = 6; i >= 0; --i) wr(kTimeRegs[i], c[i]);
    wr(R::RTCCON, rd(R::RTCCON) & ~1u);
  }
  Cal get() {
    Cal c;
    for (int i = 0; i < 7; ++i) c[i] = static_cast<uint8_t>(rd(kTimeRegs[i]));
    return c;
  }
};

// Seconds are counted from the moment the calendar is set. Set at 1.234 s of board time, it must
// first change at 2.234 s, not at 2 s.
TEST_F(RtcTest, StartDateHoldsForTheFirstSecond) {
  clk.run_for(ms(1234));  // not on a second boundary of the board's time
  const Cal start = {0x00, 0x00, 0x00, 0x01, 0x03, 0x01, 0x13};
  set(start);
  clk.run_for(ms(999));
  EXPECT_EQ(show(get()), show(start));
  clk.run_for(ms(1));
  EXPECT_EQ(rd(R::BCDSEC), 0x01u);
  clk.run_for(sec(58));
  EXPECT_EQ(rd(R::BCDSEC), 0x59u);
  EXPECT_EQ(rd(R::BCDMIN), 0x00u);
  clk.run_for(sec(1));
  EXPECT_EQ(rd(R::BCDSEC), 0x00u);
  EXPECT_EQ(rd(R::BCDMIN), 0x01u);
}

// The day of week runs 1 to 7 and wraps with the date, as 07 to 01 at the end of 2099 shows. Year
// 00 is a leap year. The long runs cross January and February: 31 + 28 = 59 days in 2013, 31 + 29
// = 60 in 2012.
TEST_F(RtcTest, CarriesThroughTheCalendar) {
  struct Case {
    const char* what;
    Cal from;
    uint64_t seconds;
    Cal to;
  } cases[] = {
      {"minute", {0x59, 0x00, 0x10, 0x15, 0x02, 0x06, 0x13}, 1, {0x00, 0x01, 0x10, 0x15, 0x02, 0x06, 0x13}},
      {"hour", {0x59, 0x59, 0x10, 0x15, 0x02, 0x06, 0x13}, 1, {0x00, 0x00, 0x11, 0x15, 0x02, 0x06, 0x13}},
      {"next day", {0x59, 0x59, 0x23, 0x01, 0x03, 0x01, 0x13}, 1, {0x00, 0x00, 0x00, 0x02, 0x04, 0x01, 0x13}},
      {"31 Jan", {0x59, 0x59, 0x23, 0x31, 0x05, 0x01, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 0x06, 0x02, 0x13}},
      {"28 Feb 2013", {0x59, 0x59, 0x23, 0x28, 0x05, 0x02, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 0x06, 0x03, 0x13}},
      {"28 Feb 2012", {0x59, 0x59, 0x23, 0x28, 0x03, 0x02, 0x12}, 1, {0x00, 0x00, 0x00, 0x29, 0x04, 0x02, 0x12}},
      {"29 Feb 2012", {0x59, 0x59, 0x23, 0x29, 0x04, 0x02, 0x12}, 1, {0x00, 0x00, 0x00, 0x01, 0x05, 0x03, 0x12}},
      {"28 Feb 2000", {0x59, 0x59, 0x23, 0x28, 0x02, 0x02, 0x00}, 1, {0x00, 0x00, 0x00, 0x29, 0x03, 0x02, 0x00}},
      {"30 Apr", {0x59, 0x59, 0x23, 0x30, 0x03, 0x04, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 0x04, 0x05, 0x13}},
      {"31 Dec 2013", {0x59, 0x59, 0x23, 0x31, 0x03, 0x12, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x14}},
      {"31 Dec 2099", {0x59, 0x59, 0x23, 0x31, 0x07, 0x12, 0x99}, 1, {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}},
      {"to March 2013", {0x00, 0x00, 0x00, 0x01, 0x03, 0x01, 0x13}, 59 * 86400, {0x00, 0x00, 0x00, 0x01, 0x06, 0x03, 0x13}},
      {"to March 2012", {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x12}, 60 * 86400, {0x00, 0x00, 0x00, 0x01, 0x05, 0x03, 0x12}},
      {"not BCD", {0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x12}, 1, {0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x12}},
  };
  for (auto& c : cases) {
    set(c.from);
    // Stops one picosecond short of the last carry. Only one-second cases still show the starting
    // date there; longer ones have already moved on.
    clk.run_for(sec(c.seconds) - 1);
    if (c.seconds == 1) {
      EXPECT_EQ(show(get()), show(c.from)) << c.what << ": carried early";
    }
    clk.run_for(1);
    EXPECT_EQ(show(get()), show(c.to)) << c.what;
  }
}

TEST_F(RtcTest, TimeRegistersTakeWritesOnlyWithRtcen) {
  const Cal t = {0x30, 0x45, 0x12, 0x24, 0x05, 0x12, 0x15};
  set(t);
  wr(R::RTCCON, 0);
  for (uint32_t reg : kTimeRegs) wr(reg, 0x01);
  EXPECT_EQ(show(get()), show(t)) << "writes with RTCEN 0 are ignored";
  // Reads do not depend on RTCEN: the same time either way, and it keeps running.
  clk.run_for(sec(2));
  Cal off = get();
  wr(R::RTCCON, 1);
  EXPECT_EQ(show(get()), show(off));
  EXPECT_EQ(off[0], 0x32);
  wr(R::BCDMIN, 0x46);
  EXPECT_EQ(rd(R::BCDMIN), 0x46u);
}

// Bit 7 of TICNT enables the tick and the low bits hold n: 63 gives 64/128 s = 500 ms. The first
// request is due one full period after the write.
TEST_F(RtcTest, TickInterruptEveryNPlusOne128thsOfASecond) {
  struct Case {
    uint32_t n;
    Picos period;
  } cases[] = {{127, sec(1)}, {0, R::kTickPicos}, {63, ms(500)}};
  for (auto& c : cases) {
    intc.hits.clear();
    wr(R::TICNT, c.n | 0x80);
    Picos t0 = clk.now();
    clk.set_mclk(8'000'000);  // the crystal does not follow the PLL
    clk.run_until(t0 + 4 * c.period);
    auto ticks = intc.times(R::kTickSource);
    // Must be an ASSERT, since the loop below indexes four ticks and would read past the end of a
    // shorter vector.
    ASSERT_EQ(ticks.size(), 4u) << "n = " << c.n;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ticks[i], t0 + (i + 1) * c.period) << "n = " << c.n;
    clk.set_mclk(64'000'000);
  }
  wr(R::TICNT, 0);
  intc.hits.clear();
  clk.run_for(sec(3));
  EXPECT_TRUE(intc.hits.empty());
  // UINT64_MAX means nothing is scheduled, so a disabled tick must also drop its event, not just
  // stay silent.
  EXPECT_EQ(clk.sched.next(), UINT64_MAX);
}

TEST_F(RtcTest, AlarmWhenTheEnabledFieldsMatch) {
  set({0x00, 0x00, 0x10, 0x01, 0x03, 0x01, 0x13});
  Picos t0 = clk.now();
  wr(R::ALMSEC, 0x30);
  wr(R::RTCALM, 0x40 | 0x01);  // seconds only: once a minute
  // Stops one second before the third match, which would come at 150 s.
  clk.run_for(sec(149));
  EXPECT_EQ(intc.times(R::kAlarmSource), (std::vector<Picos>{t0 + sec(30), t0 + sec(90)}));

  intc.hits.clear();
  wr(R::ALMHOUR, 0x10);
  wr(R::ALMMIN, 0x05);
  wr(R::ALMSEC, 0x00);
  wr(R::RTCALM, 0x40 | 0x07);  // 10:05:00
  // Runs from 10:02:29 to 11:02:29, so 10:05:00 is met once, 300 s after t0.
  clk.run_for(sec(3600));
  EXPECT_EQ(intc.times(R::kAlarmSource), std::vector<Picos>{t0 + sec(300)});

  intc.hits.clear();
  wr(R::RTCALM, 0x07);  // fields enabled but the alarm itself off
  // A whole day passes 10:05:00 again, so only the cleared 0x40 bit can keep the alarm quiet.
  clk.run_for(sec(86400));
  EXPECT_TRUE(intc.hits.empty());
}


// On the board the tick and the alarm latch BIT_TICK and BIT_RTC, timed by the crystal (the PLL
// is left at its reset frequency here).
TEST(RtcOnTheBoard, TickAndAlarmLatchTheirPendingBits) {
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  sim.boot();
  sim.set_reg(0x01D30000, 0);  // watchdog off: this image runs without start-up
  const uint32_t base = R::kBase, intpnd = 0x01E00004;
  sim.set_reg(base + R::TICNT, 0x80 | 15);  // every 1/8 s
  sim.set_reg(base + R::RTCCON, 1);
  sim.set_reg(base + R::BCDSEC, 0x58);
  sim.set_reg(base + R::RTCCON, 0);
  sim.set_reg(base + R::ALMSEC, 0x00);
  sim.set_reg(base + R::RTCALM, 0x41);
  // The first tick is due 0.125 s after the TICNT write: no bit yet at 0.1 s, and only bit 20, the
  // tick's, at 0.15 s.
  sim.run_for(0.1);
  EXPECT_EQ(sim.reg(intpnd) & (1u << 20 | 1u << 1), 0u);
  sim.run_for(0.05);
  EXPECT_EQ(sim.reg(intpnd) & (1u << 20 | 1u << 1), 1u << 20);
  // By 2.15 s the seconds have gone from 58 through 59 to 00, which matches ALMSEC and sets bit 1.
  // They stay at 00 until 3 s, so the last check has room.
  sim.run_for(2.0);
  EXPECT_EQ(sim.reg(intpnd) & (1u << 1), 1u << 1) << "alarm at second 00";
  EXPECT_EQ(sim.reg(base + R::BCDSEC), 0x00u);
}
}  // namespace
}  // namespace ev40
