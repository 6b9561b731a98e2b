// Fast-forward on small loops: a loop whose passes repeat unchanged is jumped over, and so is
// a software delay counting one word or register, wherever in its pass the core is found and
// whatever ran before it; one that almost qualifies (a store that
// changes memory, a read of a moving timer count, a display write that changes what it shows, a
// delay that changes two words) is executed pass by pass; either way the board ends exactly
// where a board without fast-forward ends, the delays' last passes included. And on the product: an idle board jumps over the LCD
// frames that show the same picture, and fast-forward keeps out of the way of a breakpoint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board/analysis/guard.h"
#include "board/memmap.h"
#include "harness.h"
#include "host/manifest.h"

namespace {

using ev40::Board;

struct Loop {
  const char* label;
  bool jumps;  // whether fast-forward may jump over its passes
};

const Loop kLoops[] = {
    {"same_store", true},     // the value already there
    {"toggle_store", false},  // registers repeat, memory does not
    {"buffer_poll", true},    // TCNTB3 holds still
    {"count_poll", false},    // TCNTO3 counts
    {"segs_blank", true},     // the latch already dark
    {"segs_blink", false},    // two changes of the latch per pass
    {"delay_memory", true},   // counted: one word counts down to zero
    {"delay_register", true}, // counted: one register
    {"delay_two_words", false},  // two words change per pass
    {"tick_poll", true},      // INTPND holds between two of timer 3's requests
    {"work_then_delay", true},  // counted, though it began where nothing could be jumped
};

// A board at `label` with timer 3 counting slowly (one step per 16384 cycles, reloading).
struct LoopBoard {
  harness::Sim sim{harness::build_path("tests/arm/loops.elf")};
  explicit LoopBoard(const char* label, bool ff) {
    sim.board().set_fast_forward(ff);
    sim.boot();
    sim.set_reg(0x01D50000, 0xFF00);    // TCFG0: prescaler 255 for timers 2 and 3
    sim.set_reg(0x01D50004, 0x4000);    // TCFG1: timer 3 divides by 32
    sim.set_reg(0x01D50030, 0xFFFF);    // TCNTB3
    sim.set_reg(0x01D50008, 0x20000);   // manual update of timer 3
    sim.set_reg(0x01D50008, 0x90000);   // start, auto-reload
    sim.cpu().set_r(15, sim.sym(label));
  }
};

class FastForwardLoop : public ::testing::TestWithParam<Loop> {};

TEST_P(FastForwardLoop, JumpsOnlyOverPassesThatRepeatAndEndsAsWithout) {
  LoopBoard on(GetParam().label, true), off(GetParam().label, false);
  for (double t : {0.013, 0.05, 0.2}) {  // several runs: a jump may start where a run ended
    on.sim.run_for(t);
    off.sim.run_for(t);
    ASSERT_EQ(on.sim.cpu().cycles(), off.sim.cpu().cycles());
    ASSERT_EQ(on.sim.cpu().instructions(), off.sim.cpu().instructions());
    ASSERT_EQ(on.sim.cpu().r(15), off.sim.cpu().r(15));
    for (unsigned r = 0; r < 15; ++r) ASSERT_EQ(on.sim.cpu().r(r), off.sim.cpu().r(r)) << "r" << r;
    ASSERT_EQ(on.sim.cpu().cpsr(), off.sim.cpu().cpsr());
    ASSERT_EQ(on.sim.u32("cell"), off.sim.u32("cell"));
    ASSERT_EQ(on.sim.u32(on.sim.sym("cell") + 4), off.sim.u32(off.sim.sym("cell") + 4));
    ASSERT_EQ(on.sim.events().size(), off.sim.events().size());
  }
  const auto& st = on.sim.board().fast_forward_stats();
  if (GetParam().jumps) {
    // Nearly all of the quarter second is jumped over, not executed: the loop is found soon,
    // and from the first arrival that repeats, whatever the one before it held.
    EXPECT_GT(st.cycles, on.sim.cpu().cycles() / 100 * 95);
  } else {
    EXPECT_EQ(st.passes, 0u);
  }
  EXPECT_EQ(off.sim.board().fast_forward_stats().passes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loops, FastForwardLoop, ::testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.label); });

// Under the memory guard fast-forward goes on and the guard finds the same as on a board that
// executes every pass: a finding inside a loop that is jumped over is reported once, with the
// time, PC and address of its first pass. A delay counting in the stack pointer, or in a handler
// slot (whose stores the guard judges by their value), is executed pass by pass.
struct GuardedLoop {
  const char* label;
  bool jumps;
  const char* found;  // the kinds of the findings, in order
};

const GuardedLoop kGuardedLoops[] = {
    {"same_store", true, "asset-write"},     // `cell` is protected
    {"toggle_store", false, "asset-write"},
    {"segs_blank", true, ""},
    {"delay_memory", true, "asset-write"},
    {"delay_register", true, ""},
    {"stack_away", true, "stack"},           // every pass with the stray stack pointer
    {"delay_sp", false, "stack"},            // leaves its area after 64 Ki passes
    {"delay_slot", false, "slot-write"},     // stores a function's address, then one below it
};

struct GuardedLoopBoard : LoopBoard {
  ev40::Guard guard{sim.board(), sim.image(), false};
  GuardedLoopBoard(const char* label, bool ff) : LoopBoard(label, ff) {
    guard.protect(sim.sym("cell"), 8, "cell");
    sim.set_u32(ev40::slot_of_source(20), sim.sym("main") + 1);
  }
  std::string findings() const {
    std::string s;
    char line[160];
    for (const auto& f : guard.findings()) {
      std::snprintf(line, sizeof line, "%s(%s) t=%llu pc=%08x addr=%08x\n", f.kind.c_str(), f.what.c_str(),
                    static_cast<unsigned long long>(f.t), f.pc, f.addr);
      s += line;
    }
    return s;
  }
};

class GuardedFastForwardLoop : public ::testing::TestWithParam<GuardedLoop> {};

TEST_P(GuardedFastForwardLoop, FindsWhatABoardRunningEveryPassFinds) {
  GuardedLoopBoard on(GetParam().label, true), off(GetParam().label, false);
  for (double t : {0.013, 0.05, 0.2}) {
    on.sim.run_for(t);
    off.sim.run_for(t);
    ASSERT_EQ(on.sim.cpu().cycles(), off.sim.cpu().cycles());
    ASSERT_EQ(on.sim.cpu().r(15), off.sim.cpu().r(15));
    ASSERT_EQ(on.findings(), off.findings()) << "after " << t << " s";
  }
  std::string kinds;
  for (const auto& f : off.guard.findings()) kinds += (kinds.empty() ? "" : " ") + f.kind;
  EXPECT_EQ(kinds, GetParam().found);
  EXPECT_EQ(on.sim.events_of("guard").size(), off.sim.events_of("guard").size());
  const auto& st = on.sim.board().fast_forward_stats();
  if (GetParam().jumps) {
    EXPECT_GT(st.cycles, on.sim.cpu().cycles() / 2) << "the guard kept fast-forward off";
  } else {
    EXPECT_EQ(st.passes, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, GuardedFastForwardLoop, ::testing::ValuesIn(kGuardedLoops),
                         [](const auto& info) { return std::string(info.param.label); });

// A paced view may let a run end early at a loop head when only repeats are left before its
// limit; the runs after it go on from there and end where a board without fast-forward ends.
TEST(FastForward, RunMayEndEarlyWhereOnlyRepeatsAreLeft) {
  LoopBoard on("same_store", true), off("same_store", false);
  Board& b = on.sim.board();
  for (int i = 1; i <= 20; ++i) {
    ev40::RunLimits lim;
    lim.until = ev40::seconds_to_picos(0.001 * i);
    lim.may_end_at_repeat = true;
    ASSERT_EQ(b.run(lim), ev40::StopReason::Time);
    ASSERT_LE(b.now(), lim.until);
  }
  EXPECT_LT(b.now(), ev40::seconds_to_picos(0.02));
  EXPECT_GT(b.now(), ev40::seconds_to_picos(0.019));
  on.sim.run_until(ev40::seconds_to_picos(0.03));
  off.sim.run_until(ev40::seconds_to_picos(0.03));
  EXPECT_EQ(on.sim.cpu().cycles(), off.sim.cpu().cycles());
  EXPECT_EQ(on.sim.cpu().instructions(), off.sim.cpu().instructions());
  EXPECT_EQ(on.sim.cpu().r(15), off.sim.cpu().r(15));
}

// A debugger's breakpoint inside a loop that would be jumped over stops the run there.
TEST(FastForward, StopsAtABreakpointInsideARepeatingLoop) {
  LoopBoard b("same_store", true);
  b.sim.run_for(0.01);
  ASSERT_GT(b.sim.board().fast_forward_stats().passes, 0u);
  const uint32_t head = b.sim.cpu().r(15);
  b.sim.cpu().add_breakpoint(head);
  const uint64_t before = b.sim.cpu().instructions();
  b.sim.cpu().set_r(15, b.sim.sym("same_store"));
  EXPECT_EQ(b.sim.run_for(1.0), ev40::StopReason::Debug);
  EXPECT_EQ(b.sim.cpu().r(15), head);
  EXPECT_LT(b.sim.cpu().instructions() - before, 10u);
}

// The product at rest: the wait picture is redrawn on every pass and the LCD shows it 60 times
// a second; with nothing to change them the frames are jumped over like the passes, and still
// counted.
TEST(FastForward, IdleProductJumpsOverFramesOfAnUnchangedPicture) {
  harness::Sim sim(harness::build_path("firmware/cajas.elf"));
  ev40::load_assets(sim.board(), harness::build_path("assets"));
  sim.boot();
  sim.run_for(7.0);  // past the welcome picture
  const uint64_t frames = sim.board().lcd().frames(), cycles = sim.cpu().cycles();
  const uint64_t jumped = sim.board().fast_forward_stats().cycles;
  const size_t events = sim.events().size();
  sim.run_for(60.0);
  const double frame_s = ev40::picos_to_seconds(sim.board().lcd().frame_picos());
  EXPECT_NEAR(double(sim.board().lcd().frames() - frames), 60.0 / frame_s, 1.0);
  const uint64_t ran = sim.cpu().cycles() - cycles, skipped = sim.board().fast_forward_stats().cycles - jumped;
  EXPECT_GT(skipped, ran - ran / 1000) << "more than 0.1 % of an idle minute executed";
  EXPECT_EQ(sim.events().size(), events);
}

}  // namespace
