/*
 * Checks the parser for the `--keys` list and the script that plays its presses. A list item is a
 * hex key digit, a down time in seconds and an optional hold, and parsing either yields those
 * numbers or throws a one-line UsageError. KeyScript is loaded with presses and schedules their
 * edges on a hand-driven clock. The fixture's callback stamps each edge with the clock's time, so
 * the tests compare whole sequences in picoseconds.
 */
#include "host/keyscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input_error.h"
#include "soc/manual_clock.h"

namespace ev40 {
namespace {

using namespace ev40::test;

TEST(KeyList, ParsesKeysTimesAndHolds) {
  auto keys = parse_key_list("7@1.5,A@2:0.25,f@0");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key, 7);
  EXPECT_DOUBLE_EQ(keys[0].t_down, 1.5);
  EXPECT_DOUBLE_EQ(keys[0].hold, 0.1);  // the default hold
  EXPECT_EQ(keys[1].key, 10);
  EXPECT_DOUBLE_EQ(keys[1].hold, 0.25);
  EXPECT_EQ(keys[2].key, 15);
}

TEST(KeyList, MalformedItemsAreRejectedByName) {
  struct Case {
    const char* list;
    const char* item;
  } cases[] = {
      {"", "''"},          {"5", "'5'"},          {"g@1", "'g@1'"},      {"10@1", "'10@1'"},
      {"5@", "'5@'"},      {"5@x", "'5@x'"},      {"5@-1", "'5@-1'"},    {"5@1:", "'5@1:'"},
      {"5@1:0", "'5@1:0'"}, {"5@1:-2", "'5@1:-2'"}, {"5@nan", "'5@nan'"}, {"5@inf", "'5@inf'"},
      {"1@0,,2@1", "''"},  {"1@0,2@1,", "''"},    {"@1", "'@1'"},        {"5@1:0.1:2", "'5@1:0.1:2'"},
  };
  // The return value is dropped because only the exception counts. The quoted item must be the
  // faulty one, not the whole list: "1@0,,2@1" has to report the empty item '' between its commas.
  for (const Case& c : cases) {
    try {
      parse_key_list(c.list);
      ADD_FAILURE() << "accepted: " << c.list;
    } catch (const UsageError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find("--keys"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.item), std::string::npos) << c.list << " -> " << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    }
  }
}

struct KeyScriptTest : ::testing::Test {
  ManualClock clk;
  struct Act {
    int key;
    bool down;
    Picos t;
    bool operator==(const Act&) const = default;
  };
  std::vector<Act> acts;
  // Declared last because its callback uses `clk` and `acts`: both exist before the script and
  // outlive it.
  KeyScript script{clk.sched, [this](int k, bool d) { acts.push_back({k, d, clk.now()}); }};
};

TEST_F(KeyScriptTest, PressesAndReleasesAtTheirTimes) {
  // Loaded out of time order on purpose: key 10 goes down at 500 ms, before the first entry's 1000
  // ms.
  script.load({key_press(7, 1.0, 0.1), key_press(10, 0.5, 0.02)});
  clk.run_until(sec(5));
  EXPECT_EQ(acts, (std::vector<Act>{{10, true, ms(500)},
                                    {10, false, ms(520)},
                                    {7, true, ms(1000)},
                                    {7, false, ms(1100)}}));
  EXPECT_TRUE(script.done());
}

TEST_F(KeyScriptTest, BounceIsSeveralShortPressesAndOverlapsHoldTheKey) {
  // Three 2 ms contacts 3 ms apart, then a held press overlapping a second one of the same key.
  script.load({key_press(5, 1.000, 0.002), key_press(5, 1.003, 0.002), key_press(5, 1.006, 0.5),
               key_press(5, 1.2, 0.1)});
  clk.run_until(sec(3));
  // The fourth press, 1200 to 1300 ms, lies inside the third, 1006 to 1506 ms, so it adds no edge
  // and its end must not release the key early.
  EXPECT_EQ(acts, (std::vector<Act>{{5, true, ms(1000)}, {5, false, ms(1002)},
                                    {5, true, ms(1003)}, {5, false, ms(1005)},
                                    {5, true, ms(1006)}, {5, false, ms(1506)}}));
}

TEST_F(KeyScriptTest, BackToBackPressesAreTwoAndTinyHoldsStillRelease) {
  script.load({key_press(1, 1.0, 0.1), key_press(1, 1.1, 0.1), key_press(2, 2.0, 1e-30)});
  clk.run_until(sec(3));
  ASSERT_EQ(acts.size(), 6u);
  // Release and new press fall on the same 1100 ms. The release has to come first, or the two
  // presses would merge into one.
  EXPECT_EQ(acts[1], (Act{1, false, ms(1100)}));
  EXPECT_EQ(acts[2], (Act{1, true, ms(1100)}));
  // A hold of 1e-30 s is far below one picosecond, yet the key must not stay down.
  EXPECT_EQ(acts[5].down, false);
  EXPECT_EQ(acts[5].key, 2);
}

}  // namespace
}  // namespace ev40
