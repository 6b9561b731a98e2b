// A debugger's breakpoints and watchpoints on the product with fast-forward on stop it exactly
// where they stop it without: the same instruction, cycle and stop reply at every stop, the
// board going on after each as GDB makes it go on (a breakpoint taken out for one step and put
// back), in runs that end anywhere as the session's turns do, and set where a Ctrl-C left the
// board. Passes of the idle loop that meet
// none of them are still jumped over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/gdbstub.h"
#include "harness.h"
#include "host/keyscript.h"
#include "host/manifest.h"

namespace {

struct Case {
  const char* name;
  char kind;        // the Z packet's kind: '0' breakpoint, '2' write, '4' access watchpoint
  const char* sym;  // where
  bool rare;        // hit only when a key changes something: the idle passes between are jumped
};

const Case kCases[] = {
    {"BreakpointEveryPass", '0', "any_event", false},
    {"BreakpointWhereAnEventIsTaken", '0', "get_event", true},
    {"WriteWatchOnFreeCheckouts", '2', "cajasLibres", true},
    {"AccessWatchOnWaitingCustomers", '4', "esperaClientes", true},
};

struct Stop {
  uint64_t cycles, instructions;
  uint32_t pc;
  std::string reply;
  bool operator==(const Stop&) const = default;
};

struct Stops {
  std::vector<Stop> list;
  uint64_t skipped_passes;
};

Stops run(const Case& c, bool ff) {
  harness::Sim sim(harness::build_path("firmware/cajas.elf"));
  ev40::load_assets(sim.board(), harness::build_path("assets"));
  sim.board().set_fast_forward(ff);
  ev40::Board& board = sim.board();
  ev40::KeyScript keys(board.scheduler(), [&board](int key, bool down) {
    if (down) board.keypad().press(key);
    else board.keypad().release(key);
  });
  // Checkout 4 opened, and free; customers waiting (it is assigned); checkout 7 opened, and free
  // (assigned).
  keys.load({ev40::key_press(10, 6.0, 0.1), ev40::key_press(3, 6.3, 0.1), ev40::key_press(3, 7.0, 0.1),
             ev40::key_press(14, 8.0, 0.1), ev40::key_press(10, 9.0, 0.1), ev40::key_press(6, 9.3, 0.1),
             ev40::key_press(6, 10.0, 0.1)});
  ev40::GdbStub stub(board);
  char insert[48], remove[48];
  std::snprintf(insert, sizeof insert, "Z%c,%x,4", c.kind, sim.sym(c.sym) & ~1u);
  std::snprintf(remove, sizeof remove, "z%c,%x,4", c.kind, sim.sym(c.sym) & ~1u);
  const ev40::Picos end = ev40::seconds_to_picos(14.0), turn = ev40::seconds_to_picos(0.3);
  // Set where a Ctrl-C left the idle board, what fast-forward learnt about its passes still in
  // mind.
  while (board.now() < ev40::seconds_to_picos(6.5)) board.run_until(board.now() + turn);
  EXPECT_EQ(stub.handle(insert).reply.value_or(""), "OK");
  Stops r;
  while (r.list.size() < 6 && board.now() < end) {
    stub.handle("c");
    ev40::StopReason why = ev40::StopReason::Time;
    while (why == ev40::StopReason::Time && board.now() < end) why = board.run_until(std::min(end, board.now() + turn));
    if (why != ev40::StopReason::Debug) break;
    r.list.push_back({sim.cpu().cycles(), sim.cpu().instructions(), sim.cpu().r(15), stub.stop_reply(why)});
    if (c.kind == '0') {
      // Off the breakpoint as GDB leaves it: out, one step, back in.
      stub.handle(remove);
      stub.handle("s");
      board.run_until(end);
      stub.handle(insert);
    }
  }
  r.skipped_passes = board.fast_forward_stats().passes;
  return r;
}

class FastForwardStops : public ::testing::TestWithParam<Case> {};

TEST_P(FastForwardStops, WhereABoardRunningEveryPassStops) {
  const Stops on = run(GetParam(), true), off = run(GetParam(), false);
  ASSERT_FALSE(off.list.empty());
  ASSERT_EQ(on.list.size(), off.list.size());
  for (size_t i = 0; i < on.list.size(); ++i) {
    EXPECT_EQ(on.list[i].cycles, off.list[i].cycles) << "stop " << i;
    EXPECT_EQ(on.list[i].instructions, off.list[i].instructions) << "stop " << i;
    EXPECT_EQ(on.list[i].pc, off.list[i].pc) << "stop " << i;
    EXPECT_EQ(on.list[i].reply, off.list[i].reply) << "stop " << i;
  }
  if (GetParam().rare) {
    EXPECT_GT(on.skipped_passes, 0u) << "fast-forward kept off by the debugger";
  }
}

INSTANTIATE_TEST_SUITE_P(Product, FastForwardStops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
