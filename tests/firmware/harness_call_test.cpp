// The harness's call made while the core is stopped in the middle of an interrupt: the handler
// finishes first, and the function runs in the interrupted mode, not in IRQ mode.
#include <gtest/gtest.h>

#include "harness.h"
#include "testimage.h"

namespace {

TEST(HarnessCall, InsideAnInterruptTheHandlerFinishesFirst) {
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
  sim.call("timers_init");
  sim.call("leds_init");
  sim.call("timer0_open_tick", {sim.sym("testimage_timer0_isr"), 1000});
  const ev40::Mode before = sim.cpu().mode();
  ASSERT_NE(before, ev40::Mode::Irq);
  // Stop at the IRQ vector (the dispatch's first instruction) and inside the handler itself.
  for (uint32_t stop : {uint32_t(ev40::kIrqVector), sim.sym("testimage_timer0_isr")}) {
    SCOPED_TRACE(stop);
    ASSERT_TRUE(sim.run_until_pc(stop));
    ASSERT_EQ(sim.cpu().mode(), ev40::Mode::Irq);
    const uint32_t count = sim.u32("testimage_timer0_count");
    EXPECT_EQ(sim.call("led_status", {1}), 0u);
    EXPECT_EQ(sim.cpu().mode(), before) << "the call ran in IRQ mode";
    EXPECT_EQ(sim.u32("testimage_timer0_count"), count + 1) << "the interrupted handler did not finish";
  }
  sim.call("timer0_close");
}

}  // namespace
