// LEDs on port B and the seven-segment digit, driven through their drivers.
#include <gtest/gtest.h>

#include <cstdint>

#include "harness.h"
#include "testimage.h"

namespace {

constexpr uint32_t kPCONB = 0x01D20008, kPDATB = 0x01D2000C;
// The LED arguments form a bit mask, so kBoth is kLeft | kRight = 3, and led_status answers in the
// same bits.
constexpr uint32_t kLeft = 1, kRight = 2, kBoth = 3;
// Port B bits 9 and 10, active low: a 0 in kPDATB lights the LED and a 1 darkens it.
constexpr uint32_t kLeftPin = 1u << 9, kRightPin = 1u << 10;

class Indicators : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no LED or digit state carries over from one
  // test to the next.
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};

  // A fatal failure inside the start helper is passed on here, and GoogleTest then skips the test
  // body.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
  }
  // Reads the pattern from the board model rather than the driver's record, so it checks
  // segs_status independently.
  uint8_t latch() { return sim.board().segs().pattern(); }
};

TEST_F(Indicators, SegsShowEveryHexDigit) {
  EXPECT_EQ(sim.call("segs_status"), 0u);  // nothing shown yet: the record starts at 0
  // Bit 6 is cleared first so that the check below passes only if segs_init sets it itself.
  sim.set_reg(kPCONB, sim.reg(kPCONB) & ~(1u << 6));
  sim.call("segs_init");
  EXPECT_NE(sim.reg(kPCONB) & (1u << 6), 0u);
  EXPECT_EQ(latch(), 0xFF);
  EXPECT_EQ(sim.call("segs_status"), 0xFFu);

  // Active low like the LEDs: 0xFF is dark, and 8 has the fewest bits set (0x10).
  const uint8_t patterns[16] = {0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f,
                                0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78};
  for (uint32_t n = 0; n < 16; ++n) {
    sim.call("segs_putchar", {n});
    EXPECT_EQ(latch(), patterns[n]) << "digit " << n;
    EXPECT_EQ(sim.call("segs_status"), n);
  }
}

TEST_F(Indicators, SegsIgnoreTheUpperBitsAndGoDark) {
  sim.call("segs_init");
  struct Case {
    uint32_t arg;
    uint8_t pattern;
    // Only the low nibble counts, for pattern and status alike: 0x1A & 0xF = 10, shown as 0x18.
    uint32_t status;
  } cases[] = {{0x1A, 0x18, 10}, {0x1F, 0x78, 15}, {0xF0, 0x12, 0}, {0xFF, 0x78, 15}, {0x38, 0x10, 8}};
  for (const Case& c : cases) {
    sim.call("segs_putchar", {c.arg});
    EXPECT_EQ(latch(), c.pattern) << "arg " << c.arg;
    EXPECT_EQ(sim.call("segs_status"), c.status) << "arg " << c.arg;
    // Going dark after each case also means the next pattern cannot be a leftover from the one
    // before.
    sim.call("segs_off");
    EXPECT_EQ(latch(), 0xFF);
    EXPECT_EQ(sim.call("segs_status"), 0xFFu);
  }
}

TEST_F(Indicators, LedsStartDarkAsOutputs) {
  // Both pins start with their configuration bits set, so leds_init has to clear them to make
  // outputs.
  sim.set_reg(kPCONB, sim.reg(kPCONB) | kLeftPin | kRightPin);
  sim.call("leds_init");
  EXPECT_EQ(sim.reg(kPCONB) & (kLeftPin | kRightPin), 0u);
  EXPECT_EQ(sim.reg(kPDATB) & (kLeftPin | kRightPin), kLeftPin | kRightPin);
  EXPECT_FALSE(sim.board().leds().left());
  EXPECT_FALSE(sim.board().leds().right());
  EXPECT_EQ(sim.call("led_status", {kBoth}), 0u);
}

TEST_F(Indicators, LedOperationsTouchOnlyTheirPins) {
  sim.call("leds_init");
  struct Case {
    const char* fn;
    uint32_t led;
    // The rows build on each other and must stay in order. Toggling kBoth flips each LED
    // separately: right alone lit becomes left alone lit.
    bool left, right;  // lit afterwards
  } cases[] = {
      {"led_on", kLeft, true, false},     {"led_on", kRight, true, true},
      {"led_off", kLeft, false, true},    {"led_toggle", kBoth, true, false},
      {"led_toggle", kBoth, false, true}, {"led_toggle", kRight, false, false},
      {"led_on", kBoth, true, true},      {"led_off", kBoth, false, false},
  };
  // Taken once before the loop, so a stray change to another port B pin in any row shows up.
  const uint32_t others = sim.reg(kPDATB) & ~(kLeftPin | kRightPin);
  for (const Case& c : cases) {
    sim.call(c.fn, {c.led});
    uint32_t pdatb = sim.reg(kPDATB);
    EXPECT_EQ(pdatb & ~(kLeftPin | kRightPin), others) << c.fn << "(" << c.led << ")";
    EXPECT_EQ((pdatb & kLeftPin) == 0, c.left) << c.fn << "(" << c.led << ")";
    EXPECT_EQ((pdatb & kRightPin) == 0, c.right) << c.fn << "(" << c.led << ")";
    EXPECT_EQ(sim.board().leds().left(), c.left) << c.fn << "(" << c.led << ")";
    EXPECT_EQ(sim.board().leds().right(), c.right) << c.fn << "(" << c.led << ")";
    EXPECT_EQ(sim.call("led_status", {kLeft}), c.left ? 1u : 0u) << c.fn << "(" << c.led << ")";
    EXPECT_EQ(sim.call("led_status", {kRight}), c.right ? 1u : 0u) << c.fn << "(" << c.led << ")";
    EXPECT_EQ(sim.call("led_status", {kBoth}), (c.left ? 1u : 0u) | (c.right ? 2u : 0u))
        << c.fn << "(" << c.led << ")";
  }
}

TEST_F(Indicators, LedStatusComesFromTheRecordNotThePort) {
  sim.call("leds_init");
  sim.call("led_on", {kRight});
  // Raising bit 10 darkens the right LED behind the driver's back, yet led_status must still
  // report 1.
  sim.set_reg(kPDATB, sim.reg(kPDATB) | kRightPin);  // someone else darkens the pin
  EXPECT_EQ(sim.call("led_status", {kRight}), 1u);
  EXPECT_EQ(sim.call("led_status", {kLeft}), 0u);
}

}  // namespace
