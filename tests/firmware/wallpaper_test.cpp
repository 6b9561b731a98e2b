// Wallpapers: 320 x 240 4-bit BMP files copied into the frame buffer bottom-up and inverted
// (palette index = brightness, buffer level = darkness), from any byte address, and how a real
// picture comes out in the panel's PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/media_outputs.h"
#include "cli/options.h"
#include "cli/run.h"
#include "framebuffer.h"
#include "harness.h"
#include "host/png.h"

namespace {

using framebuffer::FrameBufferTest;
using framebuffer::kBufferSize;
constexpr uint32_t kFile = 0x0C300000;  // free SDRAM in the test image

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A BMP file as a paint program writes one: file and information headers, a 16-entry grey
// palette (index k = brightness k/15), fill up to `offset`, then `pixels` (38400 bytes, bottom
// row first).
std::vector<uint8_t> make_bmp(const std::vector<uint8_t>& pixels, uint32_t offset = 118) {
  std::vector<uint8_t> f(offset + pixels.size(), 0x77);
  f[0] = 'B';
  f[1] = 'M';
  put32(f, 2, uint32_t(f.size()));
  put32(f, 6, 0);
  put32(f, 10, offset);
  put32(f, 14, 40);     // information header size
  put32(f, 18, 320);    // width
  put32(f, 22, 240);    // height, positive: bottom-up
  f[26] = 1, f[27] = 0;  // planes
  f[28] = 4, f[29] = 0;  // bits per pixel
  put32(f, 30, 0);      // no compression
  put32(f, 34, uint32_t(pixels.size()));
  put32(f, 38, 2835);
  put32(f, 42, 2835);
  put32(f, 46, 16);
  put32(f, 50, 16);
  for (int k = 0; k < 16; ++k) {
    const uint8_t g = uint8_t(k * 17);
    f[54 + 4 * k] = g, f[55 + 4 * k] = g, f[56 + 4 * k] = g, f[57 + 4 * k] = 0;
  }
  std::copy(pixels.begin(), pixels.end(), f.begin() + offset);
  return f;
}

std::vector<uint8_t> pattern() {
  std::vector<uint8_t> p(kBufferSize);
  uint32_t s = 12345;
  for (auto& b : p) b = uint8_t((s = s * 1103515245 + 12345) >> 16);
  return p;
}

// What the buffer must hold for stored pixel data `p`: rows flipped, every byte complemented.
std::vector<uint8_t> shown(const std::vector<uint8_t>& p) {
  std::vector<uint8_t> b(kBufferSize);
  for (int r = 0; r < 240; ++r)
    for (int x = 0; x < 160; ++x) b[(239 - r) * 160 + x] = uint8_t(~p[r * 160 + x]);
  return b;
}

class Wallpaper : public FrameBufferTest {
 protected:
  void load(const std::vector<uint8_t>& bmp, uint32_t at) {
    sim.set_bytes(buf, std::vector<uint8_t>(kBufferSize, 0x5A));  // something to overwrite
    sim.set_bytes(at, bmp);
    sim.call("lcd_putWallpaper", {at});
  }
};

TEST_F(Wallpaper, OffsetIsReadByteByByteFromAnyAddress) {
  const std::vector<uint8_t> p = pattern();
  const std::vector<uint8_t> want = shown(p);
  for (uint32_t offset : {118u, 0x176u, 0x10076u})
    for (uint32_t at : {kFile, kFile + 1, kFile + 2, kFile + 3}) {
      load(make_bmp(p, offset), at);
      EXPECT_TRUE(buffer() == want) << "offset 0x" << std::hex << offset << " at 0x" << at;
    }
}

TEST_F(Wallpaper, BrightestIsWhiteAndDarkestIsBlack) {
  load(make_bmp(std::vector<uint8_t>(kBufferSize, 0xFF)), kFile);
  EXPECT_EQ(buffer(), std::vector<uint8_t>(kBufferSize, 0x00));
  load(make_bmp(std::vector<uint8_t>(kBufferSize, 0x00)), kFile);
  EXPECT_EQ(buffer(), std::vector<uint8_t>(kBufferSize, 0xFF));
}

TEST_F(Wallpaper, FirstStoredByteIsBottomLeftAndLastIsTopRight) {
  std::vector<uint8_t> p(kBufferSize, 0xFF);
  p.front() = 0x0F;
  p.back() = 0xA5;
  load(make_bmp(p), kFile + 1);
  sim.call("lcd_init");
  EXPECT_EQ(sim.call("lcd_getpixel", {0, 239}), 15u);
  EXPECT_EQ(sim.call("lcd_getpixel", {1, 239}), 0u);
  EXPECT_EQ(sim.u8(buf + 239 * 160), 0xF0);
  EXPECT_EQ(sim.u8(buf + 159), 0x5A);
  EXPECT_EQ(sim.call("lcd_getpixel", {318, 0}), 5u);
  EXPECT_EQ(sim.call("lcd_getpixel", {319, 0}), 10u);
}

// A picture drawn top-down, stored as a BMP, shown on the panel and saved the way the board's
// --lcd-png saves it: the PNG holds the picture the right way up, in its own greys.
TEST_F(Wallpaper, RealBmpShowsUprightInThePanelPng) {
  std::vector<uint8_t> bright(320 * 240, 15);  // brightness per pixel, top row first
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 90; ++x) bright[y * 320 + x] = 0;             // black block, top left
  for (int y = 200; y < 240; ++y)
    for (int x = 0; x < 320; ++x) bright[y * 320 + x] = uint8_t(x / 20);  // grey ramp, bottom
  for (int i = 0; i < 120; ++i) bright[(60 + i) * 320 + 150 + i] = 7;  // diagonal, down-right

  std::vector<uint8_t> p(kBufferSize);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; x += 2)
      p[(239 - y) * 160 + x / 2] = uint8_t(bright[y * 320 + x] << 4 | bright[y * 320 + x + 1]);
  sim.set_bytes(kFile, make_bmp(p));

  const std::string png = harness::build_path("wallpaper_test.png");
  ev40::RunOptions opts;
  opts.lcd_png = png;
  ev40::RunContext ctx{opts, sim.board(), sim.image(), {}};
  ev40::wire_lcd_outputs(ctx);

  sim.call("lcd_init");
  sim.call("lcd_putWallpaper", {kFile});
  sim.call("lcd_on");
  sim.run_until(sim.now() + 3 * sim.board().lcd().frame_picos());
  for (auto it = ctx.at_end.rbegin(); it != ctx.at_end.rend(); ++it) (*it)();

  int w = 0, h = 0;
  std::vector<uint8_t> grey;
  std::string err;
  ASSERT_TRUE(ev40::read_png_grey8(png, &w, &h, &grey, &err)) << err;
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(grey[y * 320 + x], bright[y * 320 + x] * 17) << "PNG pixel " << x << "," << y;
  std::remove(png.c_str());
}

}  // namespace
