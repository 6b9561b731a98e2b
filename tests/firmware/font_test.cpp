// Text on the LCD: the glyph table's rules over all 256 codes, the glyphs whose bytes are fixed,
// characters painting their whole cell, strings, decimal and hexadecimal numbers, and the
// doubled size. The expected pictures are rendered here from the image's own table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "harness.h"

namespace {

using namespace framebuffer;

constexpr uint32_t kScratch = 0x0C300000;  // free SDRAM in the test image: strings go here
constexpr uint32_t BLACK = 0xf, DARKGRAY = 0xa;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Text : public FrameBufferTest {
 protected:
  std::vector<uint8_t> font;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FrameBufferTest::SetUp());
    ASSERT_EQ(sim.sym_size("font"), 4096u);
    font = sim.bytes(sim.sym("font"), 4096);
  }

  const uint8_t* glyph(uint8_t c) const { return &font[c * 16]; }

  // The cells of `text` drawn at (x, y), `scale` 1 or 2, ink `color`, paper white.
  void render(Screen& s, int x, int y, uint8_t color, const std::string& text, int scale = 1) const {
    for (unsigned char ch : text) {
      for (int line = 0; line < 16 * scale; ++line)
        for (int col = 0; col < 8 * scale; ++col)
          s.set(x + col, y + line, (glyph(ch)[line / scale] & (0x80 >> (col / scale))) ? color : 0);
      x += 8 * scale;
    }
  }

  void show(const Screen& s) { sim.set_bytes(buf, s.b); }
  uint32_t guest_string(const std::string& s) {
    sim.set_cstring(kScratch, s);
    return kScratch;
  }
};

// The table in the firmware is the generator's output, and the generator still makes it.
TEST(FontTable, GeneratorReproducesTheCheckedInTable) {
  const std::string out = harness::build_path("font8x16.generated.cpp");
  const std::string cmd = harness::build_path("bin/fontgen") + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string made = read_file(out);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == read_file(harness::source_path("firmware/BSP/src/font8x16.cpp")))
      << "firmware/BSP/src/font8x16.cpp differs from what tools/fontgen writes; regenerate it";
  std::remove(out.c_str());
}

TEST_F(Text, EveryGlyphKeepsTheCellRules) {
  for (int c = 0; c < 256; ++c) {
    const uint8_t* g = glyph(uint8_t(c));
    int first = -1, last = -1;
    bool col7 = false;
    for (int r = 0; r < 16; ++r)
      if (g[r]) {
        if (first < 0) first = r;
        last = r;
        col7 |= (g[r] & 1) != 0;
      }
    const bool printable = (c >= 0x21 && c <= 0x7E) || c == 0xD1 || c == 0xF1;
    SCOPED_TRACE("code " + std::to_string(c));
    if (!printable) {
      EXPECT_EQ(first, -1) << "only printable codes have ink";
      continue;
    }
    ASSERT_NE(first, -1) << "printable code without ink";
    EXPECT_GE(first, 1);
    EXPECT_LE(last, 13);
    EXPECT_EQ(col7, c == '%') << "column 7 is ink only in the percent sign";
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      EXPECT_EQ(first, 3);
      EXPECT_EQ(last, 11);
    }
  }
  for (char c : std::string("gjpqy")) EXPECT_EQ(glyph(c)[13] != 0 && glyph(c)[14] == 0, true) << c;
  EXPECT_NE(glyph(',')[12], 0);
  EXPECT_EQ(glyph(',')[13], 0);
  EXPECT_NE(glyph('$')[1], 0);
  EXPECT_NE(glyph('$')[13], 0);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(glyph('_')[r] != 0, r == 13) << "underscore row " << r;
  EXPECT_EQ(std::vector<uint8_t>(glyph(0xD1), glyph(0xD1) + 16),
            std::vector<uint8_t>(glyph(0xF1), glyph(0xF1) + 16));
}

TEST_F(Text, FixedGlyphsHoldTheirBytes) {
  const struct {
    uint8_t code;
    std::vector<uint8_t> rows;
  } fixed[] = {
      {0x41, {0, 0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
      {0x30, {0, 0, 0, 0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0xC6, 0xC6, 0x7C, 0, 0, 0, 0}},
      {0x67, {0, 0, 0, 0, 0, 0, 0x76, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0, 0}},
      {0xF1, {0, 0, 0x76, 0xDC, 0, 0, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
  };
  for (const auto& f : fixed)
    EXPECT_EQ(std::vector<uint8_t>(glyph(f.code), glyph(f.code) + 16), f.rows) << "code " << int(f.code);
}

// A character paints all 128 pixels of its cell, paper white, at even and odd x alike, and
// nothing outside it; a space erases its cell.
TEST_F(Text, PutcharPaintsItsWholeCellAndNothingElse) {
  const struct {
    uint32_t x, y;
    char ch;
    uint32_t color;
  } cases[] = {{0, 0, 'A', BLACK}, {8, 16, 'g', DARKGRAY}, {3, 101, '%', BLACK}, {200, 50, ' ', BLACK},
               {312, 224, char(0xF1), 0x7}, {40, 40, '\n', BLACK}};
  for (const auto& c : cases) {
    Screen s(0xFF);  // everything black
    show(s);
    sim.call("lcd_putchar", {c.x, c.y, c.color, uint32_t(uint8_t(c.ch))});
    render(s, c.x, c.y, uint8_t(c.color), std::string(1, c.ch));
    EXPECT_EQ(first_difference(s.b, buffer()), "") << "char " << int(uint8_t(c.ch)) << " at " << c.x << "," << c.y;
  }
  // The given A on a white screen: rows 0-2 and 12-15 of its cell stay white.
  sim.call("lcd_clear");
  sim.call("lcd_putchar", {0, 0, BLACK, 'A'});
  Screen got;
  got.b = buffer();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if (y < 3 || y > 11) {
        EXPECT_EQ(got.get(x, y), 0) << x << "," << y;
      }
  EXPECT_EQ(got.get(3, 3), BLACK);  // the apex
}

TEST_F(Text, StringsAndNumbersAtBothSizes) {
  struct Case {
    const char* fn;
    uint32_t arg;       // a value, or 0 for strings (the text goes to scratch memory)
    std::string text;   // what must appear
    int scale;
  };
  const Case cases[] = {
      {"lcd_puts", 0, "AB", 1},
      {"lcd_puts", 0, "Caja 10: \xF1_$%", 1},
      {"lcd_puts", 0, "", 1},
      {"lcd_puts", 0, "x\ny", 1},  // a newline is just an empty cell
      {"lcd_putint", 0, "0", 1},
      {"lcd_putint", uint32_t(-5), "-5", 1},
      {"lcd_putint", 0x80000000u, "-2147483648", 1},
      {"lcd_putint", 2147483647u, "2147483647", 1},
      {"lcd_putint", 1000u, "1000", 1},
      {"lcd_puthex", 255, "ff", 1},
      {"lcd_puthex", 0x1000, "1000", 1},
      {"lcd_puthex", 0, "0", 1},
      {"lcd_puthex", 0xFFFFFFFFu, "ffffffff", 1},
      {"lcd_puthex", 0x0A1B2C3Du, "a1b2c3d", 1},
      {"lcd_puts_x2", 0, "Hola", 2},
      {"lcd_putint_x2", uint32_t(-2147483647 - 1), "-2147483648", 2},
      {"lcd_putint_x2", 0, "0", 2},
      {"lcd_puthex_x2", 0xBEEF, "beef", 2},
  };
  for (const Case& c : cases) {
    Screen s(0x33);
    show(s);
    const uint32_t x = 5, y = 40;
    const bool string = std::string(c.fn).find("puts") != std::string::npos;
    const std::string& guest_text = c.text;
    sim.call(c.fn, {x, y, DARKGRAY, string ? guest_string(guest_text) : c.arg});
    render(s, x, y, DARKGRAY, guest_text, c.scale);
    EXPECT_EQ(first_difference(s.b, buffer()), "") << c.fn << " \"" << c.text << "\"";
  }
}

// A number drawn by an interrupt handler while another is being drawn: each call's text is its
// own, so the interrupted call goes on with its own digits.
TEST_F(Text, NumberDrawnInTheMiddleOfAnotherLeavesItIntact) {
  struct Case {
    const char* fn;
    const char* draws;  // the character writer it calls
    uint32_t outer, inner;
    std::string outer_text, inner_text;
    int scale;
  };
  const Case cases[] = {
      {"lcd_putint", "lcd_putchar", 1234, 98765, "1234", "98765", 1},
      {"lcd_puthex", "lcd_putchar", 0xabcd, 0x98765, "abcd", "98765", 1},
      {"lcd_putint_x2", "lcd_putchar_x2", uint32_t(-42), 777777, "-42", "777777", 2},
      {"lcd_puthex_x2", "lcd_putchar_x2", 0xf00d, 0x1234567, "f00d", "1234567", 2},
  };
  for (const Case& c : cases) {
    Screen s;
    show(s);
    // The outer call, stopped as it draws its first character.
    ev40::Arm7tdmi& cpu = sim.cpu();
    cpu.set_r(0, 5), cpu.set_r(1, 40), cpu.set_r(2, DARKGRAY), cpu.set_r(3, c.outer);
    cpu.set_r(14, ev40::kReturnTrap);
    cpu.set_r(15, sim.sym(c.fn));
    ASSERT_TRUE(sim.run_until_pc(c.draws)) << c.fn;
    sim.call(c.fn, {5, 120, DARKGRAY, c.inner});  // on top of it, as a handler would
    ASSERT_TRUE(sim.run_until_pc(ev40::kReturnTrap)) << c.fn << " did not return";
    render(s, 5, 40, DARKGRAY, c.outer_text, c.scale);
    render(s, 5, 120, DARKGRAY, c.inner_text, c.scale);
    EXPECT_EQ(first_difference(s.b, buffer()), "") << c.fn;
  }
}

TEST_F(Text, DoubledCharacterIsEveryGlyphPixelAsATwoByTwoBlock) {
  sim.call("lcd_clear");
  sim.call("lcd_putchar_x2", {21, 7, BLACK, 'A'});
  Screen got;
  got.b = buffer();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool in_cell = x >= 21 && x < 37 && y >= 7 && y < 39;
      const bool ink = in_cell && (glyph('A')[(y - 7) / 2] & (0x80 >> ((x - 21) / 2)));
      ASSERT_EQ(got.get(x, y), ink ? BLACK : 0) << x << "," << y;
    }
}

}  // namespace
