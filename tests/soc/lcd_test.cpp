/*
 * Programs the Lcd model as the set-up code would, puts pixels in a simulated SDRAM and checks the
 * picture it produces at each frame end. The model fetches the buffer through the memory callback,
 * turns it into one grey level per pixel and reports through on_frame when the picture or the
 * panel state changes. Tests therefore write registers and buffer bytes, switch video on, and step
 * the clock by a whole frame before looking at pixels. The last two tests cover the PNG files and
 * their names.
 */
#include "soc/lcd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/png.h"
#include "soc/manual_clock.h"

namespace ev40 {
namespace {

using namespace ev40::test;

constexpr uint32_t kSdram = 0x0C000000;
constexpr uint32_t kSdramSize = 8u << 20;
constexpr uint32_t kBuffer = 0x0C104A20;  // where a linked image would put lcd_buffer
// 320 x 240 pixels at 4 bits each: 160 bytes per line, 240 lines.
constexpr uint32_t kBufferSize = 38400;

struct LcdTest : ::testing::Test {
  ManualClock clk{64'000'000};
  Lcd lcd{clk, clk.sched};
  std::vector<uint8_t> ram = std::vector<uint8_t>(kSdramSize);
  // One entry per reported change, not per frame: the picture and whether the panel is on.
  std::vector<std::pair<Lcd::Levels, bool>> shown;
  std::vector<std::string> unsupported;
  std::vector<int> reasons;

  LcdTest() {
    lcd.set_memory([this](uint32_t a, uint32_t n) -> const uint8_t* {
      // The test for an address below the base comes first, since the subtractions are unsigned
      // and would wrap. Comparing n with the room left, rather than adding it to a, avoids
      // overflow. A range that does not fit entirely yields null.
      if (a < kSdram || a - kSdram > kSdramSize || n > kSdramSize - (a - kSdram)) return nullptr;
      return ram.data() + (a - kSdram);
    });
    lcd.on_frame = [this](const Lcd::Levels& l, bool on) { shown.push_back({l, on}); };
    lcd.on_unsupported = [this](int reason, const std::string& w) {
      unsupported.push_back(w);
      reasons.push_back(reason);
    };
  }
  void wr(uint32_t off, uint32_t v) { lcd.write(off, v, Width::Word); }
  uint8_t& buf(uint32_t i) { return ram[kBuffer - kSdram + i]; }

  // The controller set-up lcd_init makes, in its order, ending with video output off.
  void lcd_init(uint32_t base = kBuffer) {
    wr(Lcd::DITHMODE, 0x12210);
    wr(Lcd::DP1_2, 0xA5A5);
    wr(Lcd::DP4_7, 0xBA5DA65);
    wr(Lcd::DP3_5, 0xA5A5F);
    wr(Lcd::DP2_3, 0xD6B);
    wr(Lcd::DP5_7, 0xEB7B5ED);
    wr(Lcd::DP3_4, 0x7DBE);
    wr(Lcd::DP4_5, 0x7EBDF);
    wr(Lcd::DP6_7, 0x7FDFBFE);
    wr(Lcd::REDLUT, 0);
    wr(Lcd::GREENLUT, 0);
    wr(Lcd::BLUELUT, 0);
    wr(Lcd::LCDCON2, 0x13CEF);
    wr(Lcd::LCDCON3, 0);
    // Addresses are in half-words, hence the shift. The bits above hold the grey mode: 2 in bits
    // 28..27 here, while the 4-level case below puts 1 there.
    wr(Lcd::LCDSADDR1, 0x10000000 | (base >> 1));
    // Bit 29 is the byte swap. The end address keeps only its low 22 bits: 0x0C104A20 + 0x9600 =
    // 0x0C10E020 becomes 0x10E020, stored as 0x87010.
    wr(Lcd::LCDSADDR2, 0x20000000 | (((base + kBufferSize) & 0x3FFFFF) >> 1));
    wr(Lcd::LCDSADDR3, 0x50);
    wr(Lcd::LCDCON1, 0x1C020);
  }
  // Changes only bit 0, so the clock divider and scan mode from lcd_init survive.
  void lcd_on() { wr(Lcd::LCDCON1, lcd.read(Lcd::LCDCON1, Width::Word) | 1); }
  void lcd_off() { wr(Lcd::LCDCON1, lcd.read(Lcd::LCDCON1, Width::Word) & ~1u); }
  uint8_t px(int x, int y) const { return lcd.levels()[y * Lcd::kWidth + x]; }
};

TEST_F(LcdTest, InitRegistersShowBufferUprightWithZeroWhite) {
  lcd_init();
  buf(0) = 0xF5;           // (0,0) black, (1,0) light grey
  buf(159) = 0x0A;         // (318,0) white, (319,0) dark grey
  buf(160) = 0x30;         // (0,1)
  buf(kBufferSize - 1) = 0x1E;  // (318,239), (319,239)
  lcd_on();
  clk.run_for(lcd.frame_picos());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].second);
  EXPECT_EQ(px(0, 0), 15);
  EXPECT_EQ(px(1, 0), 5);
  EXPECT_EQ(px(318, 0), 0);
  EXPECT_EQ(px(319, 0), 10);
  EXPECT_EQ(px(0, 1), 3);
  EXPECT_EQ(px(318, 239), 1);
  EXPECT_EQ(px(319, 239), 14);
  EXPECT_EQ(px(2, 0), 0) << "untouched bytes of the buffer are white";

  std::vector<uint8_t> grey = Lcd::to_grey8(lcd.levels());
  EXPECT_EQ(grey[0], 0) << "level 15 is black";
  EXPECT_EQ(grey[2], 255) << "level 0 is white";
  EXPECT_EQ(grey[1], (15 - 5) * 255 / 15);
}

TEST_F(LcdTest, FramesAtTheRateOfClkvalAndReportedOnlyOnChange) {
  lcd_init();
  lcd_on();
  // CLKVAL 28 at 64 MHz: 80 VCLKs of 56 mclk per line plus the line pulses, 240 lines.
  Picos frame = lcd.frame_picos();
  // 240 lines of 4488 clocks are 1077120 clocks, or 16.83 ms at 64 MHz: about 59.4 frames per
  // second.
  EXPECT_NEAR(picos_to_seconds(frame), 240 * (80 * 56 + 8) / 64e6, 1e-9);
  EXPECT_GT(1 / picos_to_seconds(frame), 55.0);
  EXPECT_LT(1 / picos_to_seconds(frame), 65.0);

  clk.run_for(frame - 1);
  EXPECT_TRUE(shown.empty()) << "nothing shows before the first frame completes";
  // The clock now stands one picosecond short of the eleventh frame end, so ten frames are
  // complete.
  clk.run_for(10 * frame);
  EXPECT_EQ(shown.size(), 1u) << "an unchanged buffer is reported once";
  EXPECT_EQ(lcd.frames(), 10u);

  buf(80) = 0x0F;  // (161,0) black
  clk.run_for(frame);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(px(161, 0), 15);
  EXPECT_NE(Lcd::hash_of(shown[0].first), Lcd::hash_of(shown[1].first));
  EXPECT_EQ(lcd.hash(), Lcd::hash_of(shown[1].first));
}

TEST_F(LcdTest, ByteSwapOffShowsEachWordFromItsTopByte) {
  lcd_init();
  // With the swap off, bytes 01 23 45 67 form the little-endian word 0x67452301 and are shown from
  // its top byte: 67, 45, 23, 01.
  wr(Lcd::LCDSADDR2, lcd.read(Lcd::LCDSADDR2, Width::Word) & ~(1u << 29));
  buf(0) = 0x01;
  buf(1) = 0x23;
  buf(2) = 0x45;
  buf(3) = 0x67;
  lcd_on();
  clk.run_for(lcd.frame_picos());
  const uint8_t want[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), want[x]) << "x=" << x;
}

TEST_F(LcdTest, VideoOffIsDarkAndCostsNothing) {
  lcd_init();
  buf(0) = 0x00;
  EXPECT_FALSE(lcd.panel_on());
  EXPECT_EQ(px(0, 0), Lcd::kDark) << "before video output starts the panel is dark";
  clk.run_for(sec(1));
  EXPECT_EQ(lcd.frames(), 0u);
  EXPECT_EQ(clk.sched.next(), UINT64_MAX) << "no frame events while ENVID is off";

  lcd_on();
  clk.run_for(lcd.frame_picos());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(px(0, 0), 0);

  lcd_off();
  // No time has passed since lcd_off(): going dark is reported by the register write itself, not
  // at the next frame end.
  ASSERT_EQ(shown.size(), 2u) << "switching off is a change";
  EXPECT_FALSE(shown[1].second);
  for (uint8_t l : shown[1].first) ASSERT_EQ(l, Lcd::kDark);
  EXPECT_EQ(clk.sched.next(), UINT64_MAX);

  lcd_on();  // the same picture again is a change from dark
  clk.run_for(lcd.frame_picos());
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[2].second);
}

TEST_F(LcdTest, StopsWithoutItsClock) {
  bool clocked = true;
  lcd.clock_enabled = [&] { return clocked; };
  lcd_init();
  lcd_on();
  clk.run_for(lcd.frame_picos());
  ASSERT_TRUE(lcd.panel_on());
  // ENVID stays set throughout. Losing the clock darkens the panel as soon as the model is told,
  // and after the clock returns one full frame brings the picture back without any register write.
  clocked = false;
  lcd.clock_changed();
  EXPECT_FALSE(lcd.panel_on());
  EXPECT_EQ(clk.sched.next(), UINT64_MAX);
  clocked = true;
  lcd.clock_changed();
  clk.run_for(lcd.frame_picos());
  EXPECT_TRUE(lcd.panel_on());
}

// Every frame end that meets a set-up it cannot show reports it with its reason (the board's
// diagnostics show each reason once).
TEST_F(LcdTest, SetUpsItCannotShowAreReportedWithTheirReasonAndLeaveThePanelDark) {
  struct Case {
    const char* what;
    uint32_t reg, value;
    int reason;
    const char* expect;
  } cases[] = {
      {"4-level grey", Lcd::LCDSADDR1, 0x08000000 | (kBuffer >> 1), Lcd::kModeSel, "MODESEL=1"},
      {"dual scan", Lcd::LCDCON1, 0x1C000, Lcd::kDisMode, "DISMODE=0"},
      {"buffer outside memory", Lcd::LCDSADDR1, 0x10000000 | (0x02000000 >> 1), Lcd::kBufferOutside, "not in memory"},
      {"end below start", Lcd::LCDSADDR2, 0x20000000, Lcd::kBufferOrder, "not above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lcd.reset();
    unsupported.clear();
    reasons.clear();
    lcd_init();
    lcd_on();
    clk.run_for(lcd.frame_picos());
    // A good picture comes first, so that the dark panel below can only come from the register
    // changed next.
    ASSERT_TRUE(lcd.panel_on());
    // LCDCON1 needs its enable bit kept; without it the case would merely switch video off and no
    // frame end would report anything.
    wr(c.reg, c.value | (c.reg == Lcd::LCDCON1 ? 1 : 0));
    clk.run_for(5 * lcd.frame_picos());
    EXPECT_FALSE(lcd.panel_on());
    // The reports repeat at frame ends, and the next check demands that each one carries this
    // case's reason.
    ASSERT_GE(unsupported.size(), 4u);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), c.reason), std::ptrdiff_t(reasons.size()));
    EXPECT_NE(unsupported[0].find(c.expect), std::string::npos) << unsupported[0];
  }
}

TEST_F(LcdTest, OffsizeSkipsHalfWordsBetweenLines) {
  // A 640-pixel-wide virtual screen: each line shows the first 80 half-words of 160.
  lcd_init();
  // Offset and width are both 80 half-words, so a line advances 160 half-words, or 320 bytes, and
  // shows the first 160 of them.
  wr(Lcd::LCDSADDR3, (80u << 9) | 0x50);
  // Lines twice as far apart need twice the span, so the end address moves with them.
  wr(Lcd::LCDSADDR2, 0x20000000 | (((kBuffer + 2 * kBufferSize) & 0x3FFFFF) >> 1));
  buf(320) = 0x90;  // the second line starts 320 bytes in
  buf(160) = 0xF0;  // off screen
  lcd_on();
  clk.run_for(lcd.frame_picos());
  EXPECT_EQ(px(0, 1), 9);
  EXPECT_EQ(px(0, 0), 0);
}

TEST(PngFile, RoundTripThroughLibpng) {
  std::vector<uint8_t> pix(320 * 240);
  // Neighbouring rows start at different values, 0 then 192 (320 * 7 modulo 256), so rows swapped
  // or shifted on the way would not compare equal.
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = static_cast<uint8_t>(i * 7);
  std::string path = testing::TempDir() + "lcd_roundtrip.png";
  std::string err;
  ASSERT_TRUE(write_png_grey8(path, 320, 240, pix.data(), &err)) << err;
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(read_png_grey8(path, &w, &h, &back, &err)) << err;
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(back, pix);
  unlink(path.c_str());

  EXPECT_FALSE(write_png_grey8("/nonexistent-dir/x.png", 1, 1, pix.data(), &err));
  // The error text has to name the path that failed.
  EXPECT_NE(err.find("/nonexistent-dir/x.png"), std::string::npos);
  EXPECT_FALSE(read_png_grey8("/nonexistent-dir/x.png", &w, &h, &back, &err));
}

// Seconds and microseconds are zero-padded to six digits each, so sorting the names as text also
// sorts them by time while the seconds fit in six digits.
TEST(PngFile, NamedBySimulatedTime) {
  EXPECT_EQ(lcd_png_name(seconds_to_picos(6.123456)), "lcd-000006.123456.png");
  EXPECT_EQ(lcd_png_name(0), "lcd-000000.000000.png");
  EXPECT_EQ(lcd_png_name(sec(123456) + us(7)), "lcd-123456.000007.png");
}

}  // namespace
}  // namespace ev40
