// The LCD, the audio path and the codec as the board wires them, driven by the BSP's own
// drivers in the test image: the frame buffer in SDRAM reaches the panel, L3 writes on the
// port pins reach the codec, and samples reach the codec's output through the IIS FIFO by
// the processor and by BDMA0.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "harness/harness.h"

namespace {

using ev40::StereoFrame;

constexpr uint32_t kSamples = 0x0C400000;  // free SDRAM for test data

struct AvWiring : ::testing::Test {
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  std::vector<StereoFrame> out;
  uint64_t silent = 0;

  AvWiring() {
    sim.boot();
    sim.board().add_sound_sink([this](StereoFrame f) { out.push_back(f); }, [this](uint64_t n) { silent += n; });
  }
  std::vector<int16_t> put_samples(int n) {
    std::vector<int16_t> s;
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i) {
      int16_t v = static_cast<int16_t>(i * 977 - 20000);
      s.push_back(v);
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    }
    sim.set_bytes(kSamples, b);
    return s;
  }
};

TEST_F(AvWiring, FrameBufferReachesThePanel) {
  sim.call("lcd_init");
  sim.call("lcd_clear");
  sim.call("lcd_putpixel", {0, 0, 15});
  sim.call("lcd_putpixel", {319, 239, 10});
  sim.run_for(0.05);
  EXPECT_FALSE(sim.board().lcd().panel_on()) << "lcd_init leaves video output off";
  sim.call("lcd_on");
  sim.run_for(0.05);
  const auto& l = sim.board().lcd().levels();
  EXPECT_EQ(l[0], 15);
  EXPECT_EQ(l[1], 0);
  EXPECT_EQ(l[320 * 240 - 1], 10);
  auto ev = sim.events_of("lcd");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].fields, "\"on\":true,\"hash\":\"" + sim.board().lcd().hash() + "\"");
}

TEST_F(AvWiring, CodecSetUpOverTheL3Pins) {
  sim.call("uda1341ts_init");
  const auto& r = sim.board().codec().regs();
  EXPECT_FALSE(r.reset);
  EXPECT_EQ(r.sysclk, 2);
  EXPECT_EQ(r.power, 3);
  EXPECT_EQ(r.attenuation, 0);
  EXPECT_EQ(r.ext[2], 1);
  sim.call("uda1341ts_setvol", {32});
  EXPECT_EQ(sim.board().codec().regs().attenuation, 31);
  sim.call("uda1341ts_mute", {1});
  EXPECT_TRUE(sim.board().codec().regs().mute);
  EXPECT_FALSE(sim.events_of("codec").empty());
}

TEST_F(AvWiring, PollingPlaybackReachesTheCodecOutputUnchanged) {
  sim.call("uda1341ts_init");
  sim.call("iis_init", {2});
  std::vector<int16_t> s = put_samples(64);
  sim.call("iis_play", {kSamples, 128, 0});
  sim.run_for(0.01);
  sim.board().iis().sync();
  ASSERT_EQ(out.size(), 32u);
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].left, s[2 * k]) << k;
    EXPECT_EQ(out[k].right, s[2 * k + 1]) << k;
  }
  EXPECT_GT(silent, 0u);
  auto audio = sim.events_of("audio");
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].fields, "\"start\":true");
  EXPECT_EQ(audio[1].fields, "\"stop\":true,\"frames\":32");
}

TEST_F(AvWiring, DmaPlaybackEndsInTheBdma0Handler) {
  // What start-up would have done: vectored IRQs on in the controller and in the core.
  sim.set_reg(0x01E00000, 0x1);
  sim.cpu().set_cpsr(sim.cpu().cpsr() & ~0x80u);
  sim.call("uda1341ts_init");
  sim.call("iis_init", {1});
  std::vector<int16_t> s = put_samples(400);
  sim.call("iis_play", {kSamples, 800, 0});
  EXPECT_EQ(sim.call("iis_status"), 1u);
  sim.run_for(0.02);
  EXPECT_EQ(sim.call("iis_status"), 0u) << "the terminal-count interrupt ended the transfer";
  EXPECT_FALSE(sim.board().iis().running());
  EXPECT_EQ(sim.board().bdma().transfers(), 400u);
  // The handler stops the interface while the FIFO still holds its last frames.
  ASSERT_GE(out.size(), 190u);
  for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k].left, s[2 * k]) << k;
}

}  // namespace
