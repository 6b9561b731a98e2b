// The board's diagnostics: whatever a program does, the lines stay few. A set-up a device does
// not model is shown once for the board's life, whatever addresses its message names and however
// often the board resets; repeatable kinds (bus faults, resets) stop after a hundred lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness/harness.h"
#include "soc/lcd.h"

namespace {

using ev40::Lcd;

int count_with(const std::vector<std::string>& lines, const std::string& part) {
  return int(std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A frame buffer that is not in memory, at a new address before every frame, with a board
// reset every few frames: one line and one event-log entry in all.
TEST(Diagnostics, NotModelledSetUpIsShownOnceAcrossAddressesAndResets) {
  harness::Sim sim;
  for (uint32_t i = 0; i < 40; ++i) {
    if (i % 8 == 7) {
      sim.board().request_reset("test");
      sim.run_cycles(1);
    }
    const uint32_t start = 0x02000000 + i * 0x1000;
    sim.set_reg(Lcd::kBase + Lcd::LCDCON2, 0x13CEF);
    sim.set_reg(Lcd::kBase + Lcd::LCDSADDR1, 0x10000000 | (start >> 1));
    sim.set_reg(Lcd::kBase + Lcd::LCDSADDR2, 0x20000000 | (((start + 38400) & 0x3FFFFF) >> 1));
    sim.set_reg(Lcd::kBase + Lcd::LCDSADDR3, 0x50);
    sim.set_reg(Lcd::kBase + Lcd::LCDCON1, 0x1C021);
    sim.run_for(0.02);
  }
  EXPECT_EQ(count_with(sim.diagnostics(), "lcd:"), 1) << ::testing::PrintToString(sim.diagnostics());
  EXPECT_EQ(count_with(sim.diagnostics(), "is not in memory: not modelled"), 1);
  EXPECT_EQ(count_with(sim.diagnostics(), "cause: test"), 5);
  int logged = 0;
  for (const ev40::LogEntry& e : sim.events_of("lcd")) logged += e.fields.find("unsupported") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

TEST(Diagnostics, ResetLinesStopAfterAHundred) {
  harness::Sim sim;
  for (int i = 0; i < 150; ++i) {
    sim.board().request_reset("test");
    sim.run_cycles(1);
  }
  const auto& d = sim.diagnostics();
  ASSERT_EQ(d.size(), 101u);
  EXPECT_EQ(d.front(), "ev40sim: board reset at t=0.000000 s, cause: test");
  EXPECT_EQ(d.back(), "ev40sim: more than 100 board resets; further ones are not shown");
  EXPECT_EQ(sim.events_of("board").size(), 150u);
}

}  // namespace
