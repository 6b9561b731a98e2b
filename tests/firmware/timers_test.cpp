// Delays, stopwatch and time-out of the timers driver, measured in the board's simulated time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "testimage.h"

namespace {

constexpr uint32_t kTCFG0 = 0x01D50000, kTCFG1 = 0x01D50004, kTCON = 0x01D50008,
                   kTCNTB3 = 0x01D50030;

// The test image after start-up (64 MHz, IRQs on), idling in its main loop.
class TimersDriver : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};

  // Passing false leaves out timers_init, for tests of the state before calibration or of
  // timers_init itself. The clock is checked because the counts and delays expected below are
  // worked out for 64 MHz.
  void start(bool calibrate = true) {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    ASSERT_EQ(sim.u32("mclk"), 64000000u);
    if (calibrate) sim.call("timers_init");
  }

  // Seconds of simulated time the call takes.
  double timed_call(const std::string& fn, uint32_t arg) {
    // The result includes entering and leaving the function, so the limits need some slack. The 60
    // s are simulated time, after which sim.call throws.
    ev40::Picos t0 = sim.now();
    sim.call(fn, {arg}, 60.0);
    return ev40::picos_to_seconds(sim.now() - t0);
  }
};

TEST_F(TimersDriver, DelaysLastWhatTheyAsk) {
  start();
  struct Case {
    const char* fn;
    uint32_t n;
    double seconds;
  } cases[] = {
      {"sw_delay_ms", 100, 0.1}, {"sw_delay_ms", 7, 0.007},     {"sw_delay_s", 1, 1.0},
      {"timer3_delay_ms", 100, 0.1}, {"timer3_delay_s", 2, 2.0},
  };
  for (const Case& c : cases) {
    double dt = timed_call(c.fn, c.n);
    EXPECT_NEAR(dt, c.seconds, c.seconds * 0.02) << c.fn << "(" << c.n << ")";
  }
}

// 20 us is 1280 cycles at 64 MHz: room for a call and its return, but far below the 1 ms unit, so
// a delay that waits one unit before testing its count fails.
TEST_F(TimersDriver, ZeroDelaysReturnAtOnce) {
  start();
  for (const char* fn : {"sw_delay_ms", "sw_delay_s", "timer3_delay_ms", "timer3_delay_s"})
    EXPECT_LT(timed_call(fn, 0), 20e-6) << fn;
}

TEST_F(TimersDriver, SoftwareDelaysBeforeCalibrationReturnAtOnce) {
  start(false);
  EXPECT_LT(timed_call("sw_delay_s", 5), 20e-6);
  EXPECT_LT(timed_call("sw_delay_ms", 500), 20e-6);
}

// The second calibration has to replace the first factor; if the two added up, the delay would
// double and miss the 2 ms tolerance.
TEST_F(TimersDriver, RecalibrationKeepsTheDelays) {
  start();
  sim.call("timers_init");
  EXPECT_NEAR(timed_call("sw_delay_ms", 100), 0.1, 0.002);
}

TEST_F(TimersDriver, Timer3DelaysLoadOneUnitAndKeepTheOtherTimersFields) {
  start();
  struct Case {
    const char* fn;
    uint32_t count, prescaler, divider;
  } cases[] = {
      {"timer3_delay_ms", 32000, 0, 0},   // 1 ms at mclk / 2
      {"timer3_delay_s", 31250, 63, 4},   // 1 s at mclk / 64 / 32
  };
  for (const Case& c : cases) {
    // Timers 0/1 and 4/5 fields that a timer-3 operation must leave alone.
    sim.set_reg(kTCFG0, 0x00A50077);
    sim.set_reg(kTCFG1, 0x00310003);
    sim.call(c.fn, {1}, 5.0);
    EXPECT_EQ(sim.reg(kTCNTB3), c.count) << c.fn;
    uint32_t tcfg0 = sim.reg(kTCFG0), tcfg1 = sim.reg(kTCFG1);
    EXPECT_EQ((tcfg0 >> 8) & 0xFF, c.prescaler) << c.fn;
    EXPECT_EQ((tcfg1 >> 12) & 0xF, c.divider) << c.fn;
    // The masks leave out bits 8 to 15 of kTCFG0 and 12 to 15 of kTCFG1, the fields timer 3 uses;
    // the rest must read back as written above.
    EXPECT_EQ(tcfg0 & 0xFFFF00FF, 0x00A50077u) << c.fn;
    EXPECT_EQ(tcfg1 & 0xFFFF0FFF, 0x00310003u) << c.fn;
    EXPECT_EQ(sim.reg(kTCON) & 0xFFF0FFFF, 0u) << c.fn;
  }
}

// One count is 0.1 ms, so 0.25 s reads 2500 and 6.5 s reads 65000, give or take one. 6.6 s would
// be 66000, past 16 bits, and has to read 65535 instead of wrapping to 464.
TEST_F(TimersDriver, StopwatchCountsTenthsOfAMillisecondAndSaturates) {
  start();
  struct Case {
    double wait;
    uint32_t lo, hi;
  } cases[] = {
      {0.0, 0, 1},
      {0.25, 2499, 2501},
      {6.5, 64999, 65001},
      {6.6, 65535, 65535},
  };
  for (const Case& c : cases) {
    sim.call("timer3_start");
    if (c.wait > 0) sim.run_for(c.wait);
    uint32_t t = sim.call("timer3_stop");
    EXPECT_GE(t, c.lo) << "after " << c.wait << " s";
    EXPECT_LE(t, c.hi) << "after " << c.wait << " s";
  }
}

TEST_F(TimersDriver, StopwatchStopsCounting) {
  start();
  sim.call("timer3_start");
  sim.run_for(0.1);
  uint32_t first = sim.call("timer3_stop");
  sim.run_for(0.1);
  EXPECT_EQ(sim.call("timer3_stop"), first);
}

TEST_F(TimersDriver, TimeoutFlipsAfterNUnits) {
  start();
  for (uint32_t n : {1u, 10u, 1000u, 65535u}) {
    sim.call("timer3_start_timeout", {n});
    ev40::Picos t0 = sim.now();
    // Widened before the multiplication, as 65535 x 100,000,000 ps does not fit 32 bits. The due
    // time is absolute, so the time spent in the checking calls does not push the later checks
    // back.
    ev40::Picos due = t0 + ev40::Picos(n) * 100'000'000ULL;  // n x 100 us
    EXPECT_EQ(sim.call("timer3_timeout"), 0u) << n << " right after the start";
    sim.run_until(due - 5'000'000ULL);
    EXPECT_EQ(sim.call("timer3_timeout"), 0u) << n << " 5 us before";
    sim.run_until(due + 5'000'000ULL);
    EXPECT_EQ(sim.call("timer3_timeout"), 1u) << n << " 5 us after";
    // 10 ms is a hundred more units: for n = 1 a timer that reloaded would have started over many
    // times, yet the answer has to stay 1.
    sim.run_for(0.01);
    EXPECT_EQ(sim.call("timer3_timeout"), 1u) << n << " later on";
  }
}

TEST_F(TimersDriver, ZeroTimeoutHasRunOutAtOnce) {
  start();
  sim.call("timer3_start_timeout", {0}, 0.01);  // would throw if it waited for a running count
  EXPECT_EQ(sim.call("timer3_timeout"), 1u);
}

TEST_F(TimersDriver, InitLoadsZerosAndStopsEveryTimer) {
  start(false);
  // Nonzero values go in first, so the zeros read later show that timers_init wrote them.
  for (uint32_t off = 0x0C; off <= 0x48; off += 4)
    if (off != 0x14 && off != 0x20 && off != 0x2C && off != 0x38 && off != 0x44)  // count observations
      sim.set_reg(0x01D50000 + off, 0x1234);
  sim.set_reg(kTCFG0, 0x00FFFFFF);
  sim.set_reg(kTCFG1, 0x00FFFFFF);
  sim.call("timers_init");
  // Calibration used timer 3 afterwards; everything else is as timers_init left it.
  EXPECT_EQ(sim.reg(kTCFG0) & 0xFFFF00FF, 0u);
  EXPECT_EQ(sim.reg(kTCFG1) & 0xFFFF0FFF, 0u);
  EXPECT_EQ(sim.reg(kTCON) & 0xFFF0FFFF, 0u);
  // Offset 0x30 is left out because calibration loads kTCNTB3; the other gaps are the count
  // observations skipped above.
  for (uint32_t off : {0x0Cu, 0x10u, 0x18u, 0x1Cu, 0x24u, 0x28u, 0x34u, 0x3Cu, 0x40u, 0x48u})
    EXPECT_EQ(sim.reg(0x01D50000 + off), 0u) << "offset " << off;
}

}  // namespace
