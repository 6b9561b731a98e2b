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

// The board runs in slices, so at any moment it stands a little behind where the pace has
// brought it. A command between two slices must not throw that away: repeated as fast as a
// client can send it, it would hold the board still.
TEST(Pacer, CommandsBetweenSlicesKeepTheTimeTheBoardIsDue) {
  struct Case {
    const char* what;
    void (*command)(Pacer&, Picos, Pacer::HostTime);
    int speed_after;
  };
  const Case cases[] = {
      {"the speed already set", [](Pacer& p, Picos s, Pacer::HostTime h) { p.set_speed(1, s, h); }, 1},
      {"a resume while running", [](Pacer& p, Picos s, Pacer::HostTime h) { p.set_paused(false, s, h); }, 1},
      {"slower at the slowest", [](Pacer& p, Picos s, Pacer::HostTime h) { p.slower(s, h); }, 1},
      {"another speed", [](Pacer& p, Picos s, Pacer::HostTime h) { p.set_speed(2, s, h); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pacer p(0, t0);
    // The last slice ended at 40 ms of board time; at 50 ms on the host the command comes.
    c.command(p, 40 * kMs, t0 + milliseconds(50));
    EXPECT_EQ(p.speed(), c.speed_after);
    // The next slice still runs to where the board is due: 50 ms at 1x, then the new pace.
    EXPECT_EQ(p.target(40 * kMs, t0 + milliseconds(60)), (50 + 10 * c.speed_after) * kMs);
  }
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
