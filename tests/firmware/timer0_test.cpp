// Timer 0 as the interrupt timer: rate table, one-shot and interval delays, close.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "testimage.h"

namespace {

// Runs the timer 0 driver of the test image on a simulated board and judges it from outside: by
// the timer, clock and interrupt registers, the handler's slot in memory and a counter the image
// keeps. Each test gets its own board, already started and idling, so its counter begins afresh. A
// test opens the timer by calling the driver by name, then lets simulated time pass, since
// interrupts arrive only while the simulation runs.
constexpr uint32_t kTCFG0 = 0x01D50000, kTCFG1 = 0x01D50004, kTCON = 0x01D50008,
                   kTCNTB0 = 0x01D5000C, kCLKCON = 0x01D80004, kINTMSK = 0x01E0000C,
                   kI_PND = 0x01E00004, kSlotTimer0 = 0x0C7FFF54;
// A set bit in kINTMSK masks its source; an interrupt needs both bits clear.
constexpr uint32_t kBitTimer0 = 1u << 13, kBitGlobal = 1u << 26;
constexpr uint32_t kOneShot = 0, kInterval = 1;

class Timer0 : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  uint32_t isr = 0;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    sim.call("timers_init");
    // For a Thumb function this address has bit 0 set; the slot is compared with that full value,
    // while run_until_pc ignores the bit.
    isr = sim.sym("testimage_timer0_isr");
  }

  uint32_t count() { return sim.u32("testimage_timer0_count"); }
};

TEST_F(Timer0, TickRatePicksPrescalerDividerAndCount) {
  // The count is 64 MHz / (prescaler + 1) / division / tps, rounded down, where divider code 4
  // divides by 32, 3 by 16 and 0 by 2. For 11 tps: 64000000 / 5 / 32 = 400000, and 400000 / 11
  // gives 36363. The pairs 10/11, 100/101 and 1000/1001 sit on either side of each change of
  // range.
  struct Case {
    uint32_t tps, prescaler, divider, count;
  } cases[] = {
      {1, 49, 4, 40000},   {10, 49, 4, 4000},   {11, 4, 4, 36363},    {100, 4, 4, 4000},
      {101, 0, 3, 39603},  {1000, 0, 3, 4000},  {1001, 0, 0, 31968},  {65535, 0, 0, 488},
  };
  for (const Case& c : cases) {
    // Timer 1..5 fields that timer 0's open must leave alone.
    sim.set_reg(kTCFG0, 0x00A5B600);
    sim.set_reg(kTCFG1, 0x00321420);
    sim.call("timer0_open_tick", {isr, c.tps});
    uint32_t tcfg0 = sim.reg(kTCFG0), tcfg1 = sim.reg(kTCFG1);
    EXPECT_EQ(tcfg0 & 0xFF, c.prescaler) << "tps " << c.tps;
    EXPECT_EQ(tcfg1 & 0xF, c.divider) << "tps " << c.tps;
    EXPECT_EQ(sim.reg(kTCNTB0), c.count) << "tps " << c.tps;
    EXPECT_EQ(sim.reg(kTCON) & 0xF, 0x9u) << "tps " << c.tps;  // auto-reload, running
    EXPECT_EQ(tcfg0 & ~0xFFu, 0x00A5B600u) << "tps " << c.tps;
    EXPECT_EQ(tcfg1 & ~0xFu, 0x00321420u) << "tps " << c.tps;
    sim.call("timer0_close");
  }
}

TEST_F(Timer0, TickRateIsDelivered) {
  for (uint32_t tps : {10u, 11u, 250u, 1001u}) {
    sim.call("timer0_open_tick", {isr, tps});
    // The counter runs on from one rate to the next, so only the difference belongs to this one.
    uint32_t before = count();
    sim.run_for(1.0);
    int32_t got = int32_t(count() - before);
    EXPECT_NEAR(got, int32_t(tps), 1) << "tps " << tps;
    sim.call("timer0_close");
  }
}

TEST_F(Timer0, OpenInstallsHandlerUnmasksAndSwitchesClocksOn) {
  // The timer's clock with those it depends on (bridge DMA, ports), as power_on switches them.
  sim.set_reg(kCLKCON, sim.reg(kCLKCON) & ~0x488u);
  // Both bits are set first, so finding them clear afterwards shows that the open cleared them.
  sim.set_reg(kINTMSK, sim.reg(kINTMSK) | kBitTimer0 | kBitGlobal);
  sim.call("timer0_open_ms", {isr, 30, kOneShot});
  EXPECT_EQ(sim.u32(kSlotTimer0), isr);
  EXPECT_EQ(sim.reg(kINTMSK) & (kBitTimer0 | kBitGlobal), 0u);
  EXPECT_EQ(sim.reg(kCLKCON) & 0x488u, 0x488u);
  // 64 MHz / 200 / 32 is 10 kHz, or ten counts per millisecond: 30 ms gives 300.
  EXPECT_EQ(sim.reg(kTCFG0) & 0xFF, 199u);
  EXPECT_EQ(sim.reg(kTCFG1) & 0xF, 4u);
  EXPECT_EQ(sim.reg(kTCNTB0), 300u);
  EXPECT_EQ(sim.reg(kTCON) & 0xF, 0x1u);  // one-shot, running
}

TEST_F(Timer0, OneShotInterruptsOnceAfterItsDelay) {
  ev40::Picos t0 = sim.now();
  sim.call("timer0_open_ms", {isr, 30, kOneShot});
  // The limit is 0.1 s of cycles at 64 MHz. The run stops before the handler's first instruction,
  // so its one count is added during the run below.
  ASSERT_TRUE(sim.run_until_pc(isr, 64'000'000 / 10));
  EXPECT_NEAR(ev40::picos_to_seconds(sim.now() - t0), 0.030, 0.0001);
  sim.run_for(0.5);
  EXPECT_EQ(count(), 1u);
  // Expired: the handler stays installed and unmasked until the next open or close.
  EXPECT_EQ(sim.u32(kSlotTimer0), isr);
  EXPECT_EQ(sim.reg(kINTMSK) & kBitTimer0, 0u);
}

TEST_F(Timer0, IntervalRepeatsUntilClosed) {
  sim.call("timer0_open_ms", {isr, 10, kInterval});
  EXPECT_EQ(sim.reg(kTCON) & 0xF, 0x9u);
  sim.run_for(1.0);
  EXPECT_NEAR(int32_t(count()), 100, 1);

  sim.call("timer0_close");
  // Read after the close, so a tick taken during that call is not held against it.
  uint32_t at_close = count();
  sim.run_for(0.5);
  EXPECT_EQ(count(), at_close);
  EXPECT_EQ(sim.reg(kTCON) & 0xF, 0u);
  EXPECT_EQ(sim.reg(kTCNTB0), 0u);
  EXPECT_NE(sim.reg(kINTMSK) & kBitTimer0, 0u);
  EXPECT_EQ(sim.reg(kINTMSK) & kBitGlobal, 0u);  // the global mask is not the close's business
  EXPECT_EQ(sim.u32(kSlotTimer0), sim.sym("isr_TIMER0_dummy"));
}

TEST_F(Timer0, LaterOpenReplacesTheEarlierOne) {
  sim.call("timer0_open_tick", {isr, 1000});
  // Left running, the 1000 tps timer would add hundreds of counts in the half second below.
  sim.call("timer0_open_ms", {isr, 100, kOneShot});
  sim.run_for(0.5);
  EXPECT_EQ(count(), 1u);
}

TEST_F(Timer0, StaleRequestIsDiscardedByTheNextOpen) {
  sim.call("timer0_open_ms", {isr, 5, kOneShot});
  sim.set_reg(kINTMSK, sim.reg(kINTMSK) | kBitTimer0);  // masked: the request stays pending
  sim.run_for(0.01);
  ASSERT_NE(sim.reg(kI_PND) & kBitTimer0, 0u);
  ASSERT_EQ(count(), 0u);

  sim.call("timer0_open_ms", {isr, 50, kOneShot});
  // 40 ms is short of the new 50 ms delay, so any count here comes from the old request; the next
  // 20 ms pass the expiry.
  sim.run_for(0.04);
  EXPECT_EQ(count(), 0u) << "the stale request was delivered";
  sim.run_for(0.02);
  EXPECT_EQ(count(), 1u);
}

TEST_F(Timer0, OutOfRangeOpensAreIgnored) {
  struct Case {
    const char* fn;
    // At ten counts per millisecond, 6554 ms needs 65540, beyond the 16-bit limit of 65535; 6553
    // ms would still fit.
    uint32_t arg;
  } cases[] = {{"timer0_open_tick", 0}, {"timer0_open_ms", 0}, {"timer0_open_ms", 6554},
               {"timer0_open_ms", 65535}};
  for (const Case& c : cases) {
    // Recognisable settings that a 30 ms open, for one, would replace, so even a partial set-up
    // shows in the comparison.
    sim.set_reg(kTCFG0, 0x00001122);
    sim.set_reg(kTCFG1, 0x00000003);
    uint32_t before[] = {sim.reg(kTCFG0), sim.reg(kTCFG1), sim.reg(kTCNTB0), sim.reg(kTCON),
                         sim.reg(kINTMSK), sim.u32(kSlotTimer0)};
    if (std::string(c.fn) == "timer0_open_tick")
      sim.call(c.fn, {isr, c.arg});
    else
      sim.call(c.fn, {isr, c.arg, kInterval});
    uint32_t after[] = {sim.reg(kTCFG0), sim.reg(kTCFG1), sim.reg(kTCNTB0), sim.reg(kTCON),
                        sim.reg(kINTMSK), sim.u32(kSlotTimer0)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << c.fn << "(" << c.arg << ") item " << i;
    sim.run_for(0.05);
    EXPECT_EQ(count(), 0u) << c.fn << "(" << c.arg << ")";
  }
}

}  // namespace
