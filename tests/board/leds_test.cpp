#include "board/leds.h"

#include <gtest/gtest.h>

#include <vector>

#include "soc/gpio.h"

namespace ev40 {
namespace {

// The LEDs seen through the port they hang on, driven the way the firmware drives them.
struct LedsTest : ::testing::Test {
  Gpio gpio;
  Leds leds;
  std::vector<std::pair<bool, bool>> seen;
  LedsTest() {
    gpio.on_pins = [this](int port, uint32_t levels, uint32_t outputs) {
      if (port == Gpio::kPortB) leds.port_b(levels, outputs);
    };
    leds.on_change = [this](bool l, bool r) { seen.push_back({l, r}); };
  }
  // PB9 (LED 1, left) and PB10 (LED 2, right); the port's other pins stay in their functions.
  static constexpr uint32_t kLedPins = 3u << 9;
  static constexpr uint32_t kAllFunctions = 0x7FF;  // PCONB after reset
  uint32_t rd(uint32_t off) { return gpio.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { gpio.write(off, v, Width::Word); }
};

TEST_F(LedsTest, LitOnlyWhileAnOutputDrivenLow) {
  wr(Gpio::PDATB, 0);  // low, but PB9/PB10 still in their functions after reset
  EXPECT_TRUE(seen.empty());
  wr(Gpio::PDATB, kLedPins);
  wr(Gpio::PCONB, kAllFunctions & ~kLedPins);  // start-up: outputs, driven high
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(leds.left());

  wr(Gpio::PDATB, rd(Gpio::PDATB) & ~(1u << 9));  // left (LED 1, PB9) on
  wr(Gpio::PDATB, rd(Gpio::PDATB) ^ (3u << 9));   // toggle both: right on, left off
  wr(Gpio::PDATB, rd(Gpio::PDATB) & ~(3u << 9));  // both
  wr(Gpio::PCONB, kAllFunctions);                  // pins back to functions: dark
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{
                      {true, false}, {false, true}, {true, true}, {false, false}}));
}

}  // namespace
}  // namespace ev40
