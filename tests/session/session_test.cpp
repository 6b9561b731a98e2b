// The session's loop with front-ends that note what they are told: runs stop at the earliest
// wake-up of any of them, all hear every stop in the order attached, a front-end that holds the
// board keeps it still, one that ends the session ends it, and a board changed from outside is
// heard of by all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "host/elf.h"
#include "host/loader.h"
#include "session/session.h"

namespace {

using ev40::FrontEnd;
using ev40::Picos;
using ev40::Session;
using ev40::StopReason;

constexpr Picos kMs = ev40::kPicosPerSecond / 1000;

// Notes every stop (as "name@ms", the board standing at the first instruction boundary from
// the moment on) and wakes the loop every `every` of board time, if set.
struct Noter : FrontEnd {
  Noter(std::string n, std::vector<std::string>& l, Picos e = 0) : name(std::move(n)), log(l), every(e) {}
  std::string name;
  std::vector<std::string>& log;
  Picos every;
  int changed = 0;
  std::vector<StopReason> ends;
  Picos wake_at(const Session& s) const override { return every ? (s.now() / every + 1) * every : kNever; }
  void stopped(Session& s, StopReason) override { log.push_back(name + "@" + std::to_string(s.now() / kMs)); }
  void board_changed(Session&) override { ++changed; }
  void ended(Session&, StopReason why) override { ends.push_back(why); }
};

struct SessionLoop : ::testing::Test {
  Session session;
  std::vector<std::string> log;
  void SetUp() override {
    ev40::place_elf(session.board(), ev40::read_elf(harness::build_path("firmware/cajas.elf")));
  }
  void limit(Picos until) {
    ev40::RunLimits lim;
    lim.until = until;
    session.set_limits(lim);
  }
};

TEST_F(SessionLoop, RunsStopAtTheEarliestWakeUpAndEveryFrontEndHearsEachInOrder) {
  Noter a("a", log, 30 * kMs), b("b", log, 50 * kMs);
  session.attach(a);
  session.attach(b);
  limit(100 * kMs);
  EXPECT_EQ(session.run(), StopReason::Time);
  const std::vector<std::string> expected = {"a@30", "b@30", "a@50", "b@50", "a@60", "b@60", "a@90", "b@90",
                                             "a@100", "b@100"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(a.ends, std::vector<StopReason>{StopReason::Time});
  EXPECT_EQ(b.ends, std::vector<StopReason>{StopReason::Time});
}

// A host that is asked to run the board goes no further than a front-end's wake-up either.
TEST_F(SessionLoop, RunToStopsForAFrontEndsWakeUp) {
  Noter a("a", log, 30 * kMs);
  session.attach(a);
  EXPECT_EQ(session.run_to(100 * kMs), StopReason::Time);
  EXPECT_EQ(session.now() / kMs, 30u);  // at the first instruction boundary from then on
  EXPECT_EQ(log, std::vector<std::string>{"a@30"});
}

// Holds the board for its first `turns` polls, asking for its next turn at once, then ends
// the session once the board has reached `end_at`.
struct Holder : FrontEnd {
  int turns;
  Picos end_at;
  std::vector<Picos> seen;  // the board's time at each poll, in milliseconds
  Holder(int t, Picos e) : turns(t), end_at(e) {}
  void poll(Session& s) override {
    seen.push_back(s.now() / kMs);
    if (turns > 0) --turns;
    if (s.now() >= end_at) s.end();
  }
  bool holds(const Session&) const override { return turns > 0; }
  Picos wake_at(const Session& s) const override { return s.now() + 10 * kMs; }
  HostTime look_at(const Session&, HostTime host) const override { return host; }
};

TEST_F(SessionLoop, AHeldBoardStandsStillAndAFrontEndEndsTheSession) {
  Holder h(3, 20 * kMs);
  Noter n("n", log);
  session.attach(h);
  session.attach(n);
  EXPECT_EQ(session.run(), StopReason::Request);
  const std::vector<Picos> expected = {0, 0, 0, 10, 20};
  EXPECT_EQ(h.seen, expected);
  EXPECT_EQ(n.ends, std::vector<StopReason>{StopReason::Request});
}

TEST_F(SessionLoop, TheResetButtonDropsWaitingKeysAndEveryFrontEndHearsOfIt) {
  Noter a("a", log), b("b", log);
  session.attach(a);
  session.attach(b);
  session.run_to(6000 * kMs);  // past the firmware's welcome, so the keypad is armed
  for (int key : {10, 3, 4}) session.type_key(key);
  session.run_to(session.now() + 200 * kMs);  // A is taken: the command waits for its digit
  ASSERT_EQ(session.pending().key(), ev40::PendingCommand::kOpen);
  ASSERT_GT(session.strokes().waiting(), 0u);
  const Picos t = session.now();
  session.reset_button();
  EXPECT_EQ(session.strokes().waiting(), 0u);
  EXPECT_EQ(session.pending().key(), -1);
  EXPECT_EQ(a.changed, 1);
  EXPECT_EQ(b.changed, 1);
  // The chip starts again from the boot ROM, at once.
  EXPECT_LT(session.board().cpu().r(15), 0x100u);
  EXPECT_EQ(session.now(), t);
}

// What the views show as waiting for its digit follows every key the firmware took, whoever
// pressed it: a key held directly (a script, a control client) counts as a typed one does, and
// a digit ends the command.
TEST_F(SessionLoop, APendingCommandFollowsEveryKeyTheFirmwareTook) {
  const auto press = [this](int key) {
    session.key(key, true);
    session.run_to(session.now() + 150 * kMs);
    session.key(key, false);
    session.run_to(session.now() + 250 * kMs);
  };
  session.run_to(6000 * kMs);
  press(12);
  EXPECT_EQ(session.pending().key(), ev40::PendingCommand::kClose);
  session.type_key(3);
  session.run_to(session.now() + 500 * kMs);
  EXPECT_EQ(session.pending().key(), -1);
}

}  // namespace
