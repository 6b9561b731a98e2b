// The LCD frame buffer as tests draw and compare it: 320 x 240 pixels of 4 bits, 160 bytes a
// row, even x in the high nibble.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "testimage.h"

namespace framebuffer {

constexpr uint32_t kBufferSize = 38400;

// An expected picture, every byte `fill` to begin with.
struct Screen {
  std::vector<uint8_t> b;
  explicit Screen(uint8_t fill = 0) : b(kBufferSize, fill) {}
  void set(int x, int y, uint8_t c) {
    uint8_t& v = b[y * 160 + x / 2];
    v = (x % 2) ? uint8_t((v & 0xF0) | c) : uint8_t((v & 0x0F) | (c << 4));
  }
  uint8_t get(int x, int y) const { return (x % 2) ? b[y * 160 + x / 2] & 0xF : b[y * 160 + x / 2] >> 4; }
};

// First differing byte with its row and pixels, for a readable failure instead of 38400 bytes;
// empty if none differs.
inline std::string first_difference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i]) {
      char s[96];
      std::snprintf(s, sizeof s, "byte %zu (row %zu, x %zu..%zu): want 0x%02X, got 0x%02X", i, i / 160,
                    (i % 160) * 2, (i % 160) * 2 + 1, want[i], got[i]);
      return s;
    }
  return "";
}

// The test image idling in its main loop, its frame buffer at hand.
class FrameBufferTest : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  uint32_t buf = 0;  // lcd_buffer

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    buf = sim.sym("lcd_buffer");
  }

  std::vector<uint8_t> buffer() { return sim.bytes(buf, kBufferSize); }
};

}  // namespace framebuffer
