// The pace of the watched views: simulated time follows the host's clock at the chosen speed,
// stands still while paused, and never sprints to make up for time it did not run (a pause, a
// suspended process, a host too slow).
#include <gtest/gtest.h>

#include "host/pacer.h"

namespace {

using ev40::Pacer;
using ev40::Picos;
using std::chrono::milliseconds;

constexpr Picos kMs = ev40::kPicosPerSecond / 1000;
const Pacer::HostTime t0 = Pacer::HostTime{} + std::chrono::hours(1);

TEST(Pacer, SimulatedTimeFollowsTheHostAtEachSpeed) {
  Pacer p(5000 * kMs, t0);
  struct Step {
    const char* label;
    int speed;
  };
  // Faster runs 1x, 2x, 5x, max and stops there; slower comes back and stops at 1x.
  const Step up[] = {{"1\u00d7", 1}, {"2\u00d7", 2}, {"5\u00d7", 5}, {"max", 0}, {"max", 0}};
  Picos sim = 5000 * kMs;
  auto host = t0;
  for (const Step& s : up) {
    EXPECT_EQ(p.speed_label(), s.label);
    EXPECT_EQ(p.speed(), s.speed);
    if (s.speed) {
      EXPECT_EQ(p.target(sim, host + milliseconds(100)), sim + Picos(s.speed) * 100 * kMs) << s.label;
      EXPECT_EQ(p.due(sim + Picos(s.speed) * 40 * kMs), host + milliseconds(40)) << s.label;
    } else {
      EXPECT_EQ(p.target(sim, host + milliseconds(1)), UINT64_MAX);  // no pace to keep
    }
    // Some time passes at this speed, then the speed changes: the new pace starts from there.
    host += milliseconds(100);
    sim = s.speed ? p.target(sim, host) : sim + 777 * kMs;
    p.faster(sim, host);
  }
  for (int expected : {5, 2, 1, 1}) {
    p.slower(sim, host);
    EXPECT_EQ(p.speed(), expected);
  }
  EXPECT_EQ(p.target(sim, host + milliseconds(10)), sim + 10 * kMs);
}

TEST(Pacer, PauseHoldsTimeAndResumeDoesNotSprint) {
  Pacer p(0, t0);
  EXPECT_EQ(p.target(0, t0 + milliseconds(500)), 500 * kMs);
  p.set_paused(true, 500 * kMs, t0 + milliseconds(500));
  EXPECT_TRUE(p.paused());
  EXPECT_EQ(p.target(500 * kMs, t0 + milliseconds(9000)), 500 * kMs);
  p.set_paused(false, 500 * kMs, t0 + milliseconds(9000));
  EXPECT_EQ(p.target(500 * kMs, t0 + milliseconds(9100)), 600 * kMs);
}

TEST(Pacer, LagBeyondTheLimitIsForgivenAndSmallLagIsCaughtUp) {
  Pacer p(0, t0);
  // 100 ms behind: kept, the board catches up.
  p.forgive_lag(900 * kMs, t0 + milliseconds(1000));
  EXPECT_EQ(p.target(900 * kMs, t0 + milliseconds(1000)), 1000 * kMs);
  // A second behind (the host was too slow, or the process stood still): the pace restarts
  // from where the board is.
  p.forgive_lag(1000 * kMs, t0 + milliseconds(2000));
  EXPECT_EQ(p.target(1000 * kMs, t0 + milliseconds(2000)), 1000 * kMs);
  EXPECT_EQ(p.target(1000 * kMs, t0 + milliseconds(2050)), 1050 * kMs);
  // A rebase (after a reset or a resumed process) does the same at once.
  p.rebase(1000 * kMs, t0 + milliseconds(60000));
  EXPECT_EQ(p.target(1000 * kMs, t0 + milliseconds(60020)), 1020 * kMs);
}

}  // namespace
