// The board's history on the product: a moment reached again, with the inputs that came on the
// way, is the moment as it was; checkpoints share what did not change; the history kept is
// bounded by its span and its memory budget; named checkpoints come back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "host/manifest.h"
#include "host/timeline.h"

namespace {

using ev40::Moment;
using ev40::Picos;
using ev40::Timeline;

constexpr Picos kSecond = ev40::kPicosPerSecond;

// What the program and the world can see of the board: time, count, registers and SDRAM.
struct Seen {
  Picos t;
  uint64_t instructions;
  std::vector<uint32_t> regs;
  std::vector<uint8_t> sdram;
  bool operator==(const Seen&) const = default;
};

Seen seen(ev40::Board& b) {
  Seen s{b.now(), b.cpu().instructions(), {}, {}};
  for (unsigned n = 0; n < 16; ++n) s.regs.push_back(b.cpu().r(n));
  s.regs.push_back(b.cpu().cpsr());
  const uint8_t* m = b.mem().host_ptr(ev40::kSdramBase, ev40::kSdramSize);
  s.sdram.assign(m, m + ev40::kSdramSize);
  return s;
}

class History : public ::testing::Test {
 protected:
  History() : sim_(harness::build_path("firmware/cajas.elf")) {
    ev40::load_assets(sim_.board(), harness::build_path("assets"), &sim_.image());
  }
  ev40::Board& board() { return sim_.board(); }
  // Runs to `t` in the slices a view's loop would run, the history ticking between them.
  void run_to(Timeline& tl, Picos t) {
    while (board().now() < t) {
      board().run_until(std::min(t, board().now() + kSecond / 100));
      tl.tick();
    }
  }
  harness::Sim sim_;
};

// Keys and UART bytes given between runs, as a view gives them; then back to before them and
// on again to moments after each: every moment is as it was.
TEST_F(History, MomentsReachedAgainAreAsTheyWere) {
  Timeline tl(board(), {});
  std::vector<Seen> was;
  run_to(tl, 6 * kSecond);
  board().keypad().press(10);
  run_to(tl, 6 * kSecond + kSecond / 5);
  board().keypad().release(10);
  was.push_back(seen(board()));
  run_to(tl, 6 * kSecond + kSecond / 2);
  board().uart0().feed("12\n");
  board().keypad().press(5);
  run_to(tl, 6 * kSecond + kSecond * 7 / 10);
  board().keypad().release(5);
  was.push_back(seen(board()));
  run_to(tl, 8 * kSecond + 12345);
  was.push_back(seen(board()));

  ASSERT_TRUE(tl.go_to_time(3 * kSecond));
  EXPECT_GE(board().now(), 3 * kSecond) << "the first boundary at or after it";
  EXPECT_LT(board().now(), 3 * kSecond + kSecond / 1000);
  for (const Seen& s : was) {
    ASSERT_TRUE(tl.go_to({s.t, s.instructions}));
    EXPECT_TRUE(seen(board()) == s) << "at t=" << ev40::picos_to_seconds(s.t);
  }
  EXPECT_FALSE(tl.go_to_time(9 * kSecond)) << "past the latest moment reached";
}

// Checkpoints cost what changed since the one before; a span bounds how far back one goes.
TEST_F(History, CheckpointsShareWhatDidNotChangeAndASpanBoundsThem) {
  Timeline::Limits limits;
  limits.span = 2 * kSecond;
  Timeline tl(board(), limits);
  run_to(tl, 10 * kSecond);
  const Timeline::Stats st = tl.stats();
  EXPECT_GE(st.checkpoints, 4u);
  EXPECT_LT(st.bytes, 2 * (ev40::kSdramSize + ev40::kRomSize)) << "one whole board and the changes after it";
  EXPECT_GE(st.first.t, 7 * kSecond);
  EXPECT_LE(st.first.t, 8 * kSecond);
  EXPECT_FALSE(tl.go_to_time(st.first.t - 1));
  EXPECT_TRUE(tl.go_to_time(st.first.t));
}

// Over its budget the history drops its oldest checkpoints, and says so once.
TEST_F(History, OverItsBudgetTheOldestGoFirst) {
  ev40::StateIO whole = ev40::StateIO::writer();
  board().state(whole);
  Timeline::Limits limits;
  limits.budget = whole.bytes().size() + (uint64_t(1) << 20) / 4;  // one whole board and a little
  Timeline tl(board(), limits);
  testing::internal::CaptureStderr();
  run_to(tl, 12 * kSecond);
  const std::string err = testing::internal::GetCapturedStderr();
  const Timeline::Stats st = tl.stats();
  EXPECT_LE(st.bytes, limits.budget) << "dropped down to the budget";
  EXPECT_GT(st.first.t, 0u);
  EXPECT_EQ(err.find("ev40sim: history: 10 MiB of checkpoints reached"), 0u) << err;
  EXPECT_EQ(err.find("ev40sim", 1), std::string::npos) << "said once\n" << err;
}

// A named checkpoint comes back in the same future, the later history kept; after a write in the
// past started another future, coming back to it starts history afresh there.
TEST_F(History, NamedCheckpointsComeBack) {
  Timeline tl(board(), {});
  run_to(tl, 2 * kSecond);
  const Seen at_two = seen(board());
  tl.save_named("two");
  run_to(tl, 4 * kSecond);
  const Picos four = tl.present().t;
  EXPECT_FALSE(tl.restore_named("three"));
  ASSERT_TRUE(tl.restore_named("two"));
  EXPECT_TRUE(seen(board()) == at_two);
  EXPECT_EQ(tl.present().t, four) << "the same future: still there";

  ASSERT_TRUE(tl.go_to_time(3 * kSecond));
  const Picos three = board().now();
  tl.record_change([] {});
  EXPECT_EQ(tl.present().t, three) << "a change in the past ends the future there";
  ASSERT_TRUE(tl.restore_named("two"));
  EXPECT_TRUE(seen(board()) == at_two);
  EXPECT_EQ(tl.first().t, at_two.t);
  EXPECT_EQ(tl.present().t, at_two.t);
  // The new history works as the first did, the name in it.
  run_to(tl, 3 * kSecond);
  const Seen at_three = seen(board());
  ASSERT_TRUE(tl.restore_named("two"));
  EXPECT_EQ(tl.present().t, at_three.t);
  ASSERT_TRUE(tl.go_to({at_three.t, at_three.instructions}));
  EXPECT_TRUE(seen(board()) == at_three);
}

}  // namespace
