// The live views' key strokes on a bare board: every stroke held at least its hold time, the
// next one down only the gap after a release, strokes held open until let go, and a reset
// dropping what waits. Judged by the key changes the board received, with their times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "host/keystrokes.h"

namespace {

using ev40::KeyStrokes;
using ev40::Picos;
constexpr Picos kMs = ev40::kPicosPerSecond / 1000;

struct Rig {
  ev40::Board board;
  KeyStrokes keys{board};
  std::vector<std::string> seen;  // "3 down @150": key, edge, milliseconds
  Rig() {
    board.add_input_observer([this](const ev40::BoardInput& in) {
      if (in.kind == ev40::BoardInput::Kind::Key)
        seen.push_back(std::to_string(in.key) + (in.down ? " down @" : " up @") + std::to_string(in.t / kMs));
    });
  }
  void run_to(Picos ms) {
    ev40::RunLimits l;
    l.until = ms * kMs;
    board.run(l);
  }
};

TEST(KeyStrokes, QuickStrokesAreHeldAndSpacedSoThatEveryOneIsTaken) {
  Rig r;
  r.keys.type(10);
  r.keys.type(1);
  r.keys.type(1);  // the same key again, at once
  EXPECT_EQ(r.keys.waiting(), 3u);
  r.run_to(1000);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"10 down @0", "10 up @150", "1 down @300", "1 up @450", "1 down @600", "1 up @750"}));
  EXPECT_EQ(r.keys.waiting(), 0u);
  EXPECT_EQ(r.keys.held(), -1);
}

TEST(KeyStrokes, AStrokeHeldOpenStaysDownUntilLetGoAndAtLeastItsHold) {
  Rig r;
  r.keys.hold(5);
  r.run_to(50);
  r.keys.let_go(5);  // a quick click: still held its whole hold
  r.keys.hold(5);    // pressed again before the first is up: waits its turn
  r.run_to(600);
  EXPECT_EQ(r.keys.held(), 5);  // the second, down at 300, past its hold and not yet let go
  r.keys.let_go(5);
  r.run_to(1000);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"5 down @0", "5 up @150", "5 down @300", "5 up @600"}));
}

TEST(KeyStrokes, AWaitingStrokeLetGoBeforeItsTurnIsAQuickOne) {
  Rig r;
  r.keys.hold(2);
  r.keys.hold(3);
  r.run_to(10);
  r.keys.let_go(3);  // let go while 2 is still down: 3 is a quick stroke when its turn comes
  r.run_to(500);
  r.keys.let_go(2);
  r.run_to(2000);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"2 down @0", "2 up @500", "3 down @650", "3 up @800"}));
}

TEST(KeyStrokes, ClearReleasesTheKeyDownAndDropsTheRest) {
  Rig r;
  r.keys.type(4);
  r.keys.type(7);
  r.run_to(100);
  r.keys.clear();
  r.run_to(1000);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"4 down @0", "4 up @100"}));
  r.keys.type(8);  // typing goes on at once after a clear
  r.run_to(1200);
  EXPECT_EQ(r.seen.back(), "8 up @1150");
}

}  // namespace
