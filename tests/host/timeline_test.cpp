// The board's history on the product: a moment reached again, with the inputs that came on the
// way, is the moment as it was; checkpoints share what did not change; the history kept is
// bounded by its span and its memory budget; named checkpoints come back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "host/eventlog.h"
#include "host/manifest.h"
#include "host/recording.h"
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

namespace {

// What a run writes out: the event log, UART0's console and the sound, each able to go back with
// the board as a view's files do.
struct Written {
  std::string events, console, sound;
  explicit Written(ev40::Board& b) {
    b.log().add_sink([this](const ev40::LogEntry& e) { events += ev40::EventLog::format(e) + "\n"; });
    b.add_uart0_sink([this](uint8_t c) { console += char(c); });
    b.codec().on_output = [this](ev40::StereoFrame f) { sound.append(reinterpret_cast<const char*>(&f), sizeof f); };
  }
  static Timeline::Output of(std::string& s) {
    return {[&s] { return uint64_t(s.size()); }, [&s](uint64_t n) { s.resize(n); }};
  }
  void rewind_with(Timeline& tl) {
    for (std::string* s : {&events, &console, &sound}) tl.add_output(of(*s));
  }
};

std::string without_jumps(const std::string& log) {
  std::string out;
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
    if (log.substr(at, end - at).find("\"dev\":\"timeline\"") == std::string::npos) out += log.substr(at, end + 1 - at);
  return out;
}

}  // namespace

// A jump back, as a view makes it: the board runs on from the moment jumped to as the only
// future, and everything it writes from there (the event log but for the entry marking the jump,
// the console, the sound, the recording of its inputs) is what a fresh run given the inputs of
// that future writes.
TEST_F(History, AJumpRunsOnAsAFreshRunOfTheNewFuture) {
  harness::TempDir dir;
  FILE* rec = std::fopen((dir / "inputs.rec").c_str(), "w+");
  ASSERT_NE(rec, nullptr);
  Written a(board());
  ev40::RecordingWriter recorder(board(), rec);
  Timeline tl(board(), {});
  a.rewind_with(tl);
  tl.add_output(Timeline::file_output(rec, [&recorder](uint64_t at) { recorder.cut_to(at); }));
  const auto stroke = [&](int key, Picos at) {
    run_to(tl, at);
    board().keypad().press(key);
    run_to(tl, at + kSecond / 5);
    board().keypad().release(key);
  };
  stroke(10, 6 * kSecond);                  // A: open which checkout?
  stroke(3, 6 * kSecond + kSecond * 6 / 10);  // checkout 4
  run_to(tl, 9 * kSecond);
  ASSERT_NE(a.console.find(" Abre la caja n\xFAmero 4"), std::string::npos);
  ASSERT_EQ(tl.presses().size(), 2u);

  const Picos before = board().now();
  const std::optional<Timeline::Jump> j = tl.jump_to(6 * kSecond + kSecond * 4 / 10);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->from, before);
  EXPECT_LE(j->to, 6 * kSecond + kSecond * 4 / 10);
  EXPECT_GT(j->to, 6 * kSecond + kSecond * 4 / 10 - Timeline::kMarkEvery) << "the latest mark before it";
  EXPECT_EQ(board().now(), j->to);
  EXPECT_EQ(tl.present().t, j->to) << "the old future is gone";
  EXPECT_EQ(tl.presses().size(), 1u) << "A stays; the 3 was pressed later";
  EXPECT_EQ(a.console, tl.console());
  EXPECT_EQ(a.console.find(" Abre la caja n\xFAmero 4"), std::string::npos) << "the console as it was then";

  stroke(5, 7 * kSecond);  // the new future: checkout 6
  run_to(tl, 8 * kSecond + kSecond / 2);
  EXPECT_NE(a.console.find(" Abre la caja n\xFAmero 6"), std::string::npos);
  recorder.finish(board().now());
  std::fflush(rec);

  harness::Sim fresh_sim(harness::build_path("firmware/cajas.elf"));
  ev40::load_assets(fresh_sim.board(), harness::build_path("assets"), &fresh_sim.image());
  Written b(fresh_sim.board());
  ev40::Replayer replay(fresh_sim.board(), ev40::read_recording(dir / "inputs.rec"));
  fresh_sim.board().run_until(board().now());

  char jump[80];
  std::snprintf(jump, sizeof jump, "{\"t\":%.9f,\"dev\":\"timeline\",\"from\":%.9f}\n", ev40::picos_to_seconds(j->to),
                ev40::picos_to_seconds(before));
  EXPECT_NE(a.events.find(jump), std::string::npos) << "the jump is in the log";
  EXPECT_EQ(without_jumps(a.events), b.events);
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.sound, b.sound);
  std::fclose(rec);
}

// A key held at the moment the board goes back to is let go there, as an input of the new
// future; a jump to before the history's start lands on its first moment.
TEST_F(History, AJumpLetsGoOfHeldKeysAndStopsAtTheStart) {
  Timeline::Limits limits;
  limits.span = 3 * kSecond;
  Timeline tl(board(), limits);
  Written w(board());
  w.rewind_with(tl);
  run_to(tl, 7 * kSecond);
  board().keypad().press(11);
  run_to(tl, 8 * kSecond);

  ASSERT_TRUE(tl.jump_to(7 * kSecond + kSecond / 2));
  EXPECT_FALSE(board().keypad().down(11));
  const size_t jump = w.events.find("\"dev\":\"timeline\"");
  ASSERT_NE(jump, std::string::npos);
  EXPECT_NE(w.events.find("\"dev\":\"key\",\"key\":\"b\",\"down\":false", jump), std::string::npos)
      << "the release follows the jump in the log";
  ASSERT_EQ(tl.presses().size(), 1u) << "the press came before the moment gone to";
  // The release is an input of the new future: a later jump to after it meets it again.
  run_to(tl, 9 * kSecond);
  ASSERT_TRUE(tl.jump_to(8 * kSecond));
  EXPECT_FALSE(board().keypad().down(11));

  const Picos first = tl.first().t;
  ASSERT_GT(first, 0u) << "the span has dropped the start";
  const std::optional<Timeline::Jump> j = tl.jump_to(0);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->to, first);
  EXPECT_EQ(board().now(), first);
}
