// The board's outputs fan out: every sink added for an output hears it, in the order added,
// until it is removed; while the board goes over time it has been through already (outputs
// quiet) the pictures and the sound are held back, and the display, which whoever follows the
// board's state must see, is not.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

struct Sinks : ::testing::Test {
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  std::string heard;  // which sink heard which output, in order
  void SetUp() override {
    sim.boot();
    sim.call("leds_init");
    sim.call("segs_init");
  }
};

TEST_F(Sinks, EverySinkHearsEachChangeInTheOrderAddedUntilRemoved) {
  ev40::Board& b = sim.board();
  b.add_leds_sink([this](bool left, bool) { heard += left ? "1L" : "1l"; });
  const ev40::SinkId second = b.add_leds_sink([this](bool left, bool) { heard += left ? "2L" : "2l"; });
  b.add_segs_sink([this](uint8_t) { heard += "S"; });
  sim.call("led_on", {1});
  sim.call("segs_putchar", {3});
  b.remove_sink(second);
  sim.call("led_off", {1});
  EXPECT_EQ(heard, "1L2LS1l");
}

TEST_F(Sinks, QuietOutputsHoldBackPicturesAndSoundButNotTheDisplay) {
  ev40::Board& b = sim.board();
  b.add_segs_sink([this](uint8_t) { heard += "S"; });
  b.add_lcd_sink([this](const ev40::Lcd::Levels&, bool) { heard += "P"; });
  b.add_sound_sink([this](ev40::StereoFrame) { heard += "F"; }, [this](uint64_t) { heard += "Q"; });
  // What the devices report: a frame of the panel, a frame of sound, a stretch of silence.
  const auto outputs = [&b] {
    b.lcd().on_frame(b.lcd().levels(), true);
    b.codec().on_output(ev40::StereoFrame{1, 2});
    b.codec().on_silence(4);
  };
  b.set_outputs_quiet(true);
  sim.call("segs_putchar", {3});
  outputs();
  b.set_outputs_quiet(false);
  outputs();
  EXPECT_EQ(heard, "SPFQ");
}

}  // namespace
