// The board under a debugger's hooks: a breakpoint or a halting data hook ends Board::run with
// StopReason::Debug, simulated time stands still while the board is stopped, and a run that is
// stopped many times and continued shows exactly what an uninterrupted run shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "host/manifest.h"

namespace {

using ev40::StopReason;

struct Outcome {
  std::vector<std::string> events;
  int stops = 0;
  int entries = 0;  // of them, at the breakpoint
};

// The product from reset to 1.5 s with a key pressed at 1 s; with `halting`, stopped at every
// entry of the keypad's interrupt (EINT1, the boot ROM's entry for it) and after every write to
// cajasLibres.
Outcome run_product(bool halting) {
  harness::Sim sim(harness::build_path("firmware/cajas.elf"));
  ev40::load_assets(sim.board(), harness::build_path("assets"), &sim.image());
  sim.keys().load({ev40::key_press(5, 1.0, 0.1)});
  ev40::Arm7tdmi& cpu = sim.cpu();
  Outcome out;
  if (halting) {
    cpu.add_breakpoint(ev40::kIrqEntries + ev40::kIrqEntryStride * ev40::Intc::kEint1);
    const uint32_t var = sim.sym("cajasLibres");
    cpu.add_data_hook([&cpu, var](const ev40::DataAccess& a) {
      if (a.write && a.addr == var) cpu.halt();
    });
  }
  const ev40::Picos end = ev40::seconds_to_picos(1.5);
  for (;;) {
    const StopReason r = sim.run_until(end);
    if (r != StopReason::Debug) {
      EXPECT_EQ(r, StopReason::Time);
      break;
    }
    ++out.stops;
    // Stopped at the breakpoint: asking again stops again without time passing.
    const ev40::Picos t = sim.now();
    if (cpu.stop_reason() == ev40::CpuStop::Breakpoint) {
      ++out.entries;
      EXPECT_EQ(sim.run_until(end), StopReason::Debug);
      EXPECT_EQ(sim.now(), t);
      cpu.step(1);  // over the breakpoint, as a debugger does
      EXPECT_EQ(sim.run_until(end), StopReason::Debug);
      EXPECT_EQ(cpu.stop_reason(), ev40::CpuStop::Step);
    }
  }
  for (const ev40::LogEntry& e : sim.events()) out.events.push_back(ev40::EventLog::format(e));
  return out;
}

TEST(DebugStops, StoppedAndContinuedRunShowsWhatAnUninterruptedOneShows) {
  const Outcome plain = run_product(false);
  const Outcome halted = run_product(true);
  EXPECT_GE(halted.entries, 1) << "the key's interrupt entered";
  EXPECT_GT(halted.stops, halted.entries) << "cajasLibres written at start-up";
  ASSERT_FALSE(plain.events.empty());
  EXPECT_EQ(halted.events, plain.events);
}

}  // namespace
