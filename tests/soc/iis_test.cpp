/*
 * Drives the IIS device through its registers on a hand-moved clock and checks when frames leave,
 * what they hold and how silence is counted. The fixture's callbacks collect sent frames with
 * their times, silent slots and stops, and the tests compare these with a grid of 32 us slots that
 * begins when the interface is started. Samples go in as half-words through the FIFO register, by
 * polling or by DMA request callbacks, and come out as left/right pairs. Silence may pass without
 * scheduled events, so tests call sync() before reading its total after a long wait.
 */
#include "soc/iis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/wav.h"
#include "soc/manual_clock.h"

namespace ev40 {
namespace {

using namespace ev40::test;

constexpr Picos kFrame = 32 * 1'000'000ULL;  // 1 / 31250 Hz

struct IisTest : ::testing::Test {
  // Members are constructed in declaration order, so the clock has to stand before the device that
  // is built from it and its scheduler.
  ManualClock clk{64'000'000};
  Iis iis{clk, clk.sched};
  struct Out {
    Picos t;
    StereoFrame f;
  };
  std::vector<Out> sent;
  // Counts slots, not callbacks: one underrun report can cover many frames.
  uint64_t silent = 0;
  int stops = 0;

  IisTest() {
    iis.on_tx_frame = [this](StereoFrame f) { sent.push_back({clk.now(), f}); };
    iis.on_tx_underrun = [this](uint64_t n) { silent += n; };
    iis.on_tx_stopped = [this] { ++stops; };
  }
  uint32_t rd(uint32_t off) { return iis.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { iis.write(off, v, Width::Word); }
  // Both counts are in half-words, two per stereo frame, so a full FIFO reads 8 and holds four
  // frames.
  int tx_count() { return (rd(Iis::IISFCON) >> 4) & 0xF; }
  int rx_count() { return rd(Iis::IISFCON) & 0xF; }

  // The interface set-up of iis_init in polling mode.
  void init_polling() {
    wr(Iis::IISPSR, 0x77);
    wr(Iis::IISMOD, 0x9);
    wr(Iis::IISMOD, rd(Iis::IISMOD) | 0xC0);
    wr(Iis::IISFCON, 0x300);
    // Written last because bit 0 starts the interface. Tests take t0 right after this with no time
    // passed, so the first slot ends at t0 + kFrame.
    wr(Iis::IISCON, 0x3);
  }
  // iis_putSample: wait for two free places, then channel 0 and channel 1.
  void put_sample(int16_t ch0, int16_t ch1) {
    while (tx_count() > 6) clk.run_for(1'000'000);  // the program polls about every 1 us
    // Channel 0 must go first: the first half-word of a pair becomes the left sample. The wait
    // above matters because a write to a full FIFO is dropped, which would shift the channels of
    // all later samples.
    wr(Iis::IISFIF, static_cast<uint16_t>(ch0));
    wr(Iis::IISFIF, static_cast<uint16_t>(ch1));
  }
};

TEST_F(IisTest, PollingInitRegisterValues) {
  init_polling();
  EXPECT_EQ(rd(Iis::IISCON), 0x3u);
  EXPECT_EQ(rd(Iis::IISMOD), 0xC9u);
  EXPECT_EQ(rd(Iis::IISFCON), 0x300u);
  EXPECT_EQ(iis.sample_rate_hz(), 31250u);
  EXPECT_EQ(iis.frame_picos(), kFrame);
}

TEST_F(IisTest, PollingFramesLeaveInOrderAt31250HzIntoTheWavByteForByte) {
  std::string path = testing::TempDir() + "iis_polling.wav";
  WavWriter wav;
  std::string err;
  ASSERT_TRUE(wav.open(path, iis.sample_rate_hz(), &err)) << err;
  // Replaces the fixture's handlers, so these have to keep recording as well as feed the WAV file.
  // Sound and silence both go to the file, in slot order.
  iis.on_tx_frame = [&](StereoFrame f) {
    sent.push_back({clk.now(), f});
    wav.write(f.left, f.right);
  };
  iis.on_tx_underrun = [&](uint64_t n) { silent += n; wav.write_silence(n); };

  init_polling();
  // The file was opened before the registers were programmed, so the rate is handed over again for
  // the header checked below.
  wav.set_rate(iis.sample_rate_hz());
  Picos t0 = clk.now();
  std::vector<int16_t> samples;
  // The ramp starts at -32768 and covers nearly the whole 16-bit range. The last two values wrap:
  // i = 198 gives 32770, stored as -32766.
  for (int i = 0; i < 200; ++i) samples.push_back(static_cast<int16_t>(i * 331 - 32768));
  samples.push_back(32767);
  samples.push_back(-1);
  for (size_t i = 0; i < samples.size(); i += 2) put_sample(samples[i], samples[i + 1]);
  // At most four frames are still queued here, so at least six of these ten slots are silent.
  clk.run_for(10 * kFrame);
  iis.sync();

  ASSERT_EQ(sent.size(), samples.size() / 2);
  for (size_t k = 0; k < sent.size(); ++k) {
    // Frame k leaves in slot k + 1 exactly, which also proves that no underrun slipped in while
    // the program was polling.
    EXPECT_EQ(sent[k].t, t0 + (k + 1) * kFrame) << "frame " << k;
    EXPECT_EQ(sent[k].f.left, samples[2 * k]);
    EXPECT_EQ(sent[k].f.right, samples[2 * k + 1]);
  }
  EXPECT_GE(silent, 5u) << "once the FIFO has drained the slots are underruns";
  ASSERT_TRUE(wav.close(&err)) << err;

  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(1 << 16);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  unlink(path.c_str());
  // Each slot, sent or silent, takes 4 bytes: two channels of 16 bits. The header adds 44 bytes,
  // and its RIFF size field counts 36 of them.
  const uint32_t data_bytes = static_cast<uint32_t>((sent.size() + silent) * 4);
  ASSERT_EQ(bytes.size(), 44 + data_bytes);
  auto le32 = [&](size_t i) {
    // The top byte is widened before the shift, since shifting a promoted int by 24 could reach
    // its sign bit.
    return bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24;
  };
  auto le16 = [&](size_t i) { return uint16_t(bytes[i] | bytes[i + 1] << 8); };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(le32(4), 36 + data_bytes);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(16), 16u);
  EXPECT_EQ(le16(20), 1) << "PCM";
  EXPECT_EQ(le16(22), 2) << "stereo";
  EXPECT_EQ(le32(24), 31250u);
  EXPECT_EQ(le32(28), 125000u);
  EXPECT_EQ(le16(32), 4);
  EXPECT_EQ(le16(34), 16);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(le32(40), data_bytes);
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(static_cast<int16_t>(le16(44 + 2 * i)), samples[i]) << "sample " << i;
  for (size_t i = 44 + samples.size() * 2; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
}

TEST_F(IisTest, IdleInterfaceCountsSilenceWithoutEvents) {
  init_polling();
  Picos t0 = clk.now();
  clk.run_for(kFrame * 5);  // rx fills, the first underrun is delivered
  EXPECT_EQ(clk.sched.next(), UINT64_MAX) << "idle: nothing scheduled";
  // 31250 slots of 32 us make exactly one second. No event runs on the way, so it is sync() that
  // brings the silence count up to date.
  clk.run_until(t0 + 31250 * kFrame);
  iis.sync();
  EXPECT_EQ(silent, 31250u) << "one second of silence";
  EXPECT_EQ(rx_count(), 8) << "received silence fills the receive FIFO";

  // The write has to wake an interface with nothing scheduled. It falls on a slot boundary, so the
  // frame leaves one full slot later.
  put_sample(5, 6);
  clk.run_for(kFrame);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].t, t0 + 31251 * kFrame) << "the slot grid keeps its phase through idle";
}

TEST_F(IisTest, UnderrunsKeepChannelsPaired) {
  init_polling();
  // If a slot consumed this lone half-word, 2 and 3 would later form a pair and the channels would
  // be swapped from then on.
  wr(Iis::IISFIF, 1);  // a half frame waits for its partner
  clk.run_for(3 * kFrame);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(silent, 3u);
  wr(Iis::IISFIF, 2);
  wr(Iis::IISFIF, 3);
  wr(Iis::IISFIF, 4);
  clk.run_for(2 * kFrame);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].f, (StereoFrame{1, 2}));
  EXPECT_EQ(sent[1].f, (StereoFrame{3, 4}));
}

TEST_F(IisTest, FullTransmitFifoDropsFurtherWrites) {
  init_polling();
  // 100 to 107 fill the eight places and 108 and 109 are lost, so the fourth and last frame is
  // {106, 107}.
  for (int i = 0; i < 10; ++i) wr(Iis::IISFIF, 100 + i);
  EXPECT_EQ(tx_count(), 8);
  clk.run_for(5 * kFrame);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].f, (StereoFrame{106, 107}));
}

TEST_F(IisTest, ReceiveDeliversSourceFramesInOrderAndADebuggerReadTakesNone) {
  int16_t next = 0;
  iis.rx_source = [&] {
    // Opposite signs tell the channels apart, so a swapped or skipped half-word shows up in the
    // comparison below.
    StereoFrame f{next, static_cast<int16_t>(-next)};
    ++next;
    return f;
  };
  wr(Iis::IISPSR, 0x77);
  wr(Iis::IISMOD, 0x49);  // receive only
  wr(Iis::IISFCON, 0x100);
  wr(Iis::IISCON, 0x3);
  std::vector<int16_t> got;
  while (got.size() < 40) {
    // Polling every 1 us is far quicker than the 32 us a frame takes, so the FIFO never fills and
    // no source frame is lost.
    clk.run_for(1'000'000);
    while (rx_count() >= 2) {
      // A debugger's look at the FIFO shows its head and takes nothing.
      const uint32_t seen = iis.debug_read(Iis::IISFIF, Width::Half);
      got.push_back(static_cast<int16_t>(rd(Iis::IISFIF)));
      EXPECT_EQ(seen, static_cast<uint16_t>(got.back()));
      got.push_back(static_cast<int16_t>(rd(Iis::IISFIF)));
    }
  }
  for (size_t i = 0; i < got.size(); i += 2) {
    EXPECT_EQ(got[i], static_cast<int16_t>(i / 2));
    EXPECT_EQ(got[i + 1], static_cast<int16_t>(-(int)(i / 2)));
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(silent, 0u) << "no transmit slots in receive-only mode";
}

TEST_F(IisTest, StoppingTheInterfaceStopsTheTransmitter) {
  init_polling();
  put_sample(1, 1);
  clk.run_for(kFrame);
  wr(Iis::IISCON, rd(Iis::IISCON) & ~1u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(clk.sched.next(), UINT64_MAX);
  // Taken after the stop, so that only slots counted while stopped could change it.
  uint64_t before = silent;
  clk.run_for(100 * kFrame);
  iis.sync();
  EXPECT_EQ(silent, before) << "a stopped interface has no slots";
}

TEST_F(IisTest, StopsWithoutItsClock) {
  bool clocked = true;
  iis.clock_enabled = [&] { return clocked; };
  init_polling();
  put_sample(1, 2);
  put_sample(3, 4);
  clk.run_for(kFrame);
  clocked = false;
  // The device learns of a gate change through this call; flipping the flag alone does not notify
  // it.
  iis.clock_changed();
  EXPECT_EQ(stops, 1);
  clk.run_for(10 * kFrame);
  EXPECT_EQ(sent.size(), 1u);
  clocked = true;
  iis.clock_changed();
  clk.run_for(kFrame);
  ASSERT_EQ(sent.size(), 2u) << "the FIFO keeps its frames while the clock is off";
  EXPECT_EQ(sent[1].f, (StereoFrame{3, 4}));
}

TEST_F(IisTest, RateFollowsPrescalerAndMclk) {
  // The rate is mclk / (prescaler field + 1) / 256, or / 384 with IISMOD 0xD. For example 64 MHz /
  // 8 / 256 = 31250, while 64 MHz / 8 / 384 = 20833.3 is cut to 20833.
  struct Case {
    uint32_t mclk, psr, mod;
    uint32_t hz;
  } cases[] = {
      {64'000'000, 0x77, 0x9, 31250},
      {64'000'000, 0x33, 0x9, 62500},
      {64'000'000, 0x77, 0xD, 20833},  // 384 fs
      {8'000'000, 0x00, 0x9, 31250},
  };
  for (const Case& c : cases) {
    clk.set_mclk(c.mclk);
    wr(Iis::IISPSR, c.psr);
    wr(Iis::IISMOD, c.mod);
    // Bit 0 stays clear, so the rate is worked out without starting the interface.
    wr(Iis::IISCON, 0x2);
    EXPECT_EQ(iis.sample_rate_hz(), c.hz) << "psr " << c.psr << " mclk " << c.mclk;
  }
}

// The DMA request lines: transmit asks while there is room, receive while there is data.
TEST_F(IisTest, DmaRequestsFillAndDrainTheFifos) {
  int tx_req = 0, rx_req = 0;
  int16_t v = 0;
  iis.tx_dma_request = [&] {
    ++tx_req;
    // The callback plays the DMA channel: it writes the FIFO from inside the device's own request,
    // so the device must cope with re-entry. Returning true means the request was served.
    iis.write(Iis::IISFIF, static_cast<uint16_t>(v++), Width::Half);
    return true;
  };
  std::vector<int16_t> drained;
  iis.rx_dma_request = [&] {
    ++rx_req;
    drained.push_back(static_cast<int16_t>(iis.read(Iis::IISFIF, Width::Half)));
    return true;
  };
  wr(Iis::IISPSR, 0x77);
  wr(Iis::IISMOD, 0x89);
  wr(Iis::IISFCON, 0xA00);
  EXPECT_EQ(tx_req, 0) << "no requests before the interface starts";
  wr(Iis::IISCON, 0x23);
  // The requests are made within the IISCON write itself, before any time passes, until all eight
  // places are full. Three frames then free six places, giving 8 + 6 = 14.
  EXPECT_EQ(tx_req, 8);
  EXPECT_EQ(tx_count(), 8);
  clk.run_for(3 * kFrame);
  EXPECT_EQ(tx_req, 14) << "two half-words requested per frame sent";
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].f, (StereoFrame{4, 5}));

  iis.rx_source = [] { return StereoFrame{7, 8}; };
  // Stops the interface before the direction and FIFO set-up change from transmit to receive.
  wr(Iis::IISCON, 0);
  wr(Iis::IISMOD, 0x49);
  wr(Iis::IISFCON, 0x500);
  wr(Iis::IISCON, 0x13);
  clk.run_for(2 * kFrame);
  // Two frames bring four half-words, each fetched by its own request, so the receive FIFO ends
  // empty.
  EXPECT_EQ(rx_req, 4);
  EXPECT_EQ(drained, (std::vector<int16_t>{7, 8, 7, 8}));
  EXPECT_EQ(rx_count(), 0);
}

TEST_F(IisTest, ARefusingChannelDoesNotHoldTheInterface) {
  int asked = 0;
  // False means the channel did not take the request. The device must give up asking for now, or
  // it would loop forever at the same instant.
  iis.tx_dma_request = [&] { ++asked; return false; };
  wr(Iis::IISPSR, 0x77);
  wr(Iis::IISMOD, 0x89);
  wr(Iis::IISFCON, 0xA00);
  wr(Iis::IISCON, 0x23);
  clk.run_for(10 * kFrame);
  EXPECT_EQ(sent.size(), 0u);
  EXPECT_EQ(clk.sched.next(), UINT64_MAX) << "an unserved interface goes idle";
  int before = asked;
  int16_t v = 0;
  iis.tx_dma_request = [&] {
    iis.write(Iis::IISFIF, static_cast<uint16_t>(v++), Width::Half);
    return true;
  };
  // With nothing scheduled, this call is what makes the device ask again. The new handler fills
  // the FIFO at once, and the next slot sends a frame.
  iis.dma_ready();
  EXPECT_GE(asked, before);
  EXPECT_EQ(tx_count(), 8);
  clk.run_for(kFrame);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace ev40
