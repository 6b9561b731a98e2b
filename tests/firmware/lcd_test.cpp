// LCD driver on the simulated board: controller set-up, display on/off, the frame buffer's pixel
// packing, lines and boxes, clearing, what the panel shows, and that drawing never leaves the
// buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "harness.h"
#include "soc/lcd.h"

namespace {

using namespace framebuffer;

constexpr uint32_t kCLKCON = 0x01D80004, kPCOND = 0x01D2001C, kPUPD = 0x01D20024;
constexpr uint32_t kLcdBase = 0x01F00000, kLCDCON1 = kLcdBase + 0x00;
constexpr uint32_t WHITE = 0x0, DARKGRAY = 0xa, BLACK = 0xf;

class Lcd : public FrameBufferTest {
 protected:
  void fill(uint8_t v) { sim.set_bytes(buf, std::vector<uint8_t>(kBufferSize, v)); }
};

TEST_F(Lcd, InitWritesTheControllerSequenceAndLeavesTheDisplayOff) {
  sim.trace(true);
  sim.call("lcd_init");
  sim.trace(false);

  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const ev40::RegAccess& a : sim.accesses())
    if (a.write && (a.addr == kCLKCON || a.addr == kPCOND || a.addr == kPUPD ||
                    (a.addr >= kLcdBase && a.addr < kLcdBase + 0x48)))
      writes.push_back({a.addr, a.value});

  const uint32_t end = buf + kBufferSize;
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {kPCOND, 0xAAAA},          {kPUPD, 0xFF},
      {kLcdBase + 0x44, 0x12210},  // DITHMODE
      {kLcdBase + 0x20, 0xA5A5},     {kLcdBase + 0x24, 0xBA5DA65}, {kLcdBase + 0x28, 0xA5A5F},
      {kLcdBase + 0x2C, 0xD6B},      {kLcdBase + 0x30, 0xEB7B5ED}, {kLcdBase + 0x34, 0x7DBE},
      {kLcdBase + 0x38, 0x7EBDF},    {kLcdBase + 0x3C, 0x7FDFBFE},
      {kLcdBase + 0x14, 0},          {kLcdBase + 0x18, 0},         {kLcdBase + 0x1C, 0},
      {kLcdBase + 0x04, 0x13CEF},    {kLcdBase + 0x40, 0},
      {kLcdBase + 0x08, 0x10000000 | (buf >> 1)},
      {kLcdBase + 0x0C, 0x20000000 | ((end & 0x3FFFFF) >> 1)},
      {kLcdBase + 0x10, 0x50},
      {kLCDCON1, 0x1C020},           {kLCDCON1, 0x1C020},  // the set-up, then lcd_off
  };
  ASSERT_FALSE(writes.empty());
  ASSERT_EQ(writes[0].first, kCLKCON) << "the controller's clock goes on first";
  EXPECT_NE(writes[0].second & (1u << 6), 0u);
  writes.erase(writes.begin());
  ASSERT_EQ(writes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(writes[i].first, want[i].first) << "write " << i;
    EXPECT_EQ(writes[i].second, want[i].second) << "write " << i << std::hex << " to 0x" << want[i].first;
  }
  // The buffer sits where one start address can reach all of it.
  EXPECT_EQ(buf >> 22, (end - 1) >> 22);
  EXPECT_EQ(buf % 4, 0u);
  EXPECT_EQ(sim.call("lcd_status"), 0u);
}

TEST_F(Lcd, OnAndOffSwitchOnlyTheVideoBitAndStatusFollows) {
  sim.call("lcd_init");
  EXPECT_EQ(sim.reg(kLCDCON1), 0x1C020u);
  EXPECT_EQ(sim.call("lcd_status"), 0u);
  sim.call("lcd_on");
  EXPECT_EQ(sim.reg(kLCDCON1), 0x1C021u);
  EXPECT_EQ(sim.call("lcd_status"), 1u);
  sim.call("lcd_off");
  EXPECT_EQ(sim.reg(kLCDCON1), 0x1C020u);
  EXPECT_EQ(sim.call("lcd_status"), 0u);
  // A second init ends off again and keeps the picture.
  sim.call("lcd_on");
  fill(0x5A);
  sim.call("lcd_init");
  EXPECT_EQ(sim.call("lcd_status"), 0u);
  EXPECT_EQ(buffer(), std::vector<uint8_t>(kBufferSize, 0x5A));
}

TEST_F(Lcd, PutpixelPacksTwoPixelsPerByteHighNibbleLeft) {
  sim.call("lcd_clear");
  sim.call("lcd_putpixel", {0, 0, BLACK});
  EXPECT_EQ(sim.u8(buf), 0xF0);
  sim.call("lcd_putpixel", {1, 0, BLACK});
  EXPECT_EQ(sim.u8(buf), 0xFF);
  sim.call("lcd_putpixel", {0, 0, WHITE});
  EXPECT_EQ(sim.u8(buf), 0x0F);

  // Every level at even and odd x, read back, in the right byte, the neighbour kept.
  fill(0x00);
  Screen want;
  for (uint32_t c = 0; c < 16; ++c) {
    const uint32_t x = 100 + c, y = 7 + c * 10;
    sim.call("lcd_putpixel", {x, y, c});
    want.set(x, y, uint8_t(c));
    EXPECT_EQ(sim.call("lcd_getpixel", {x, y}), c) << "x " << x;
  }
  sim.call("lcd_putpixel", {319, 239, DARKGRAY});
  want.set(319, 239, DARKGRAY);
  EXPECT_EQ(sim.u8(buf + kBufferSize - 1), 0x0A);
  EXPECT_EQ(first_difference(want.b, buffer()), "");
}

TEST_F(Lcd, LinesAndBoxesCoverExactlyTheirPixels) {
  struct Case {
    const char* fn;
    std::initializer_list<uint32_t> args;
    void (*draw)(Screen&);
  };
  const Case cases[] = {
      {"lcd_draw_hline", {10, 20, 5, BLACK, 3},
       [](Screen& s) { for (int y = 5; y <= 7; ++y) for (int x = 10; x <= 20; ++x) s.set(x, y, 0xF); }},
      {"lcd_draw_hline", {10, 20, 5, BLACK, 0}, [](Screen&) {}},
      {"lcd_draw_hline", {20, 10, 5, BLACK, 2}, [](Screen&) {}},  // left beyond right: nothing
      {"lcd_draw_vline", {5, 5, 7, DARKGRAY, 1}, [](Screen& s) { s.set(7, 5, 0xA); }},
      {"lcd_draw_vline", {3, 9, 30, 0x5, 2},
       [](Screen& s) { for (int x = 30; x <= 31; ++x) for (int y = 3; y <= 9; ++y) s.set(x, y, 0x5); }},
      {"lcd_draw_box", {0, 0, 319, 239, BLACK, 2},
       [](Screen& s) {
         for (int y = 0; y < 240; ++y)
           for (int x = 0; x < 320; ++x)
             if (y < 2 || y > 237 || x < 2 || x > 317) s.set(x, y, 0xF);
       }},
      {"lcd_draw_box", {100, 100, 109, 104, 0x3, 1},
       [](Screen& s) {
         for (int y = 100; y <= 104; ++y)
           for (int x = 100; x <= 109; ++x)
             if (y == 100 || y == 104 || x == 100 || x == 109) s.set(x, y, 0x3);
       }},
      // A border thicker than half the box fills it.
      {"lcd_draw_box", {40, 50, 45, 53, DARKGRAY, 3},
       [](Screen& s) { for (int y = 50; y <= 53; ++y) for (int x = 40; x <= 45; ++x) s.set(x, y, 0xA); }},
  };
  for (const Case& c : cases) {
    sim.call("lcd_clear");
    sim.call(c.fn, c.args);
    Screen want;
    c.draw(want);
    EXPECT_EQ(first_difference(want.b, buffer()), "") << c.fn << " case " << (&c - cases);
  }
}

TEST_F(Lcd, ClearWhitensEveryByte) {
  fill(0xA5);
  sim.call("lcd_clear");
  EXPECT_EQ(buffer(), std::vector<uint8_t>(kBufferSize, 0));
}

// Coordinates off the screen are dropped: a line running past an edge stops there (it does not
// wrap into the next row), and nothing is written before or after the buffer.
TEST_F(Lcd, DrawingOffTheScreenIsDroppedAndNeverLeavesTheBuffer) {
  constexpr uint32_t kGuard = 512;
  struct Case {
    const char* fn;
    std::initializer_list<uint32_t> args;
    void (*draw)(Screen&);
  };
  const Case cases[] = {
      {"lcd_putpixel", {320, 0, BLACK}, [](Screen&) {}},
      {"lcd_putpixel", {0, 240, BLACK}, [](Screen&) {}},
      {"lcd_putpixel", {0xFFFF, 0xFFFF, BLACK}, [](Screen&) {}},
      {"lcd_draw_hline", {300, 400, 238, BLACK, 5},
       [](Screen& s) { for (int y = 238; y < 240; ++y) for (int x = 300; x < 320; ++x) s.set(x, y, 0xF); }},
      {"lcd_draw_hline", {0, 0xFFFF, 10, BLACK, 1},
       [](Screen& s) { for (int x = 0; x < 320; ++x) s.set(x, 10, 0xF); }},
      {"lcd_draw_vline", {230, 0xFFFF, 318, DARKGRAY, 4},
       [](Screen& s) { for (int x = 318; x < 320; ++x) for (int y = 230; y < 240; ++y) s.set(x, y, 0xA); }},
      // Wider than the box allows: the inner passes wrap the right and bottom edges below zero.
      {"lcd_draw_box", {0, 0, 3, 3, BLACK, 6},
       [](Screen& s) {
         for (int y = 0; y < 240; ++y)
           for (int x = 0; x < 320; ++x)
             if ((x <= 3 && y <= 3) || (x >= 4 && x <= 5 && y >= 4) || (y >= 4 && y <= 5 && x >= 4))
               s.set(x, y, 0xF);
       }},
      {"lcd_putchar", {316, 230, BLACK, 'H'}, nullptr},
  };
  for (const Case& c : cases) {
    sim.call("lcd_clear");
    const std::vector<uint8_t> before = sim.bytes(buf - kGuard, kGuard);
    const std::vector<uint8_t> after = sim.bytes(buf + kBufferSize, kGuard);
    sim.call(c.fn, c.args);
    const std::string what = std::string(c.fn) + " case " + std::to_string(&c - cases);
    EXPECT_EQ(sim.bytes(buf - kGuard, kGuard), before) << what;
    EXPECT_EQ(sim.bytes(buf + kBufferSize, kGuard), after) << what;
    if (c.draw) {
      Screen want;
      c.draw(want);
      EXPECT_EQ(first_difference(want.b, buffer()), "") << what;
    } else {
      // A character cut by the right edge: its columns past x 319 are not drawn at the start
      // of the next rows.
      Screen got;
      got.b = buffer();
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 316; ++x) ASSERT_EQ(got.get(x, y), 0) << what << " at " << x << "," << y;
    }
  }
}

TEST_F(Lcd, PanelShowsTheBufferFromTheTopLeftWithZeroAsWhite) {
  // Column x in level x % 16, except a black top-left pixel and row 239 all black.
  Screen pic;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) pic.set(x, y, uint8_t(y == 239 ? 15 : x % 16));
  pic.set(0, 0, 15);
  pic.set(1, 0, 0);
  sim.set_bytes(buf, pic.b);
  sim.call("lcd_init");
  sim.call("lcd_on");
  ev40::Lcd& panel = sim.board().lcd();
  sim.run_until(sim.now() + 3 * panel.frame_picos());
  ASSERT_TRUE(panel.panel_on());
  const ev40::Lcd::Levels& lv = panel.levels();
  ASSERT_EQ(lv.size(), 320u * 240u);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(lv[y * 320 + x], pic.get(x, y)) << "panel pixel " << x << "," << y;
  const std::vector<uint8_t> grey = ev40::Lcd::to_grey8(lv);
  EXPECT_EQ(grey[0], 0);    // level 15: black
  EXPECT_EQ(grey[1], 255);  // level 0: white
  EXPECT_LT(grey[320 * 10 + 10], grey[320 * 10 + 5]);  // darker levels are darker greys
  sim.call("lcd_off");
  sim.run_until(sim.now() + 2 * panel.frame_picos());
  EXPECT_FALSE(panel.panel_on());
}

}  // namespace
