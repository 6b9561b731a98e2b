// The state most driver tests start from: the test image through its start-up and idling in
// its main loop.
#pragma once
#include <gtest/gtest.h>

#include "harness.h"

namespace testimage {

// Boots, has the image run sys_init (64 MHz, ports, handlers, IRQs on) and waits up to a
// simulated second for its main loop. A fatal failure only leaves this function: call it under
// ASSERT_NO_FATAL_FAILURE.
inline void start(harness::Sim& sim) {
  sim.boot();
  sim.set_u32("testimage_mode", 1);
  for (int i = 0; i < 1000 && sim.u32("testimage_loops") == 0; ++i) sim.run_for(0.001);
  ASSERT_NE(sim.u32("testimage_loops"), 0u) << "the test image did not reach its main loop";
}

}  // namespace testimage
