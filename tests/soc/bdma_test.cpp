/*
 * Drives a BDMA channel and the IIS model together in simulated time and checks what reaches
 * memory, the codec side and the interrupt line. The fixture joins the two: a FIFO needing service
 * calls the shared request hook, the channel moves one unit over the bus callbacks, and those lead
 * to the IIS registers or to a small RAM. Playback and recording program the channel before
 * starting the interface, then run the clock. The last two tests call the channel's request method
 * directly, with no time passing.
 */
#include "soc/bdma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "soc/iis.h"
#include "soc/manual_clock.h"

namespace ev40 {
namespace {

using namespace ev40::test;

constexpr int kBdma0 = 17;  // BIT_BDMA0
constexpr uint32_t kRam = 0x0C000000;
constexpr uint32_t kIisFifo = 0x01D18010;

// BDMA0 wired to the IIS and to a small memory the way the board wires them.
struct BdmaTest : ::testing::Test {
  // Declaration order matters here: members are constructed top to bottom, and the recorder, the
  // channel and the interface take references or pointers to ones above them.
  ManualClock clk{64'000'000};
  IrqRecorder intc{clk};
  Bdma dma{IrqLine(&intc, kBdma0)};
  Iis iis{clk, clk.sched};
  std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 16);
  std::vector<StereoFrame> sent;
  int requests = 0;  // served ones

  BdmaTest() {
    dma.bus_read = [this](uint32_t a, Width w) -> uint32_t {
      // Masking the low two address bits sends an access to any byte of the FIFO word to the IIS,
      // which expects an offset from its base rather than a bus address.
      if ((a & ~3u) == (kIisFifo & ~3u)) return iis.read(a - Iis::kBase, w);
      // Starting from zero makes byte and half-word reads zero-extended, since memcpy fills only
      // the low bytes on a little-endian host. Width's numeric value serves as the byte count, and
      // at() throws if the channel strays outside the 64 KiB.
      uint32_t v = 0;
      std::memcpy(&v, &ram.at(a - kRam), static_cast<size_t>(w));
      return v;
    };
    dma.bus_write = [this](uint32_t a, uint32_t v, Width w) {
      if ((a & ~3u) == (kIisFifo & ~3u)) return iis.write(a - Iis::kBase, v, w);
      std::memcpy(&ram.at(a - kRam), &v, static_cast<size_t>(w));
    };
    dma.on_enabled = [this] { iis.dma_ready(); };
    // One hook serves both directions, as a test uses only one at a time. Refused requests return
    // false and stay out of the count, so it can be compared with the number of units moved.
    auto req = [this] {
      bool served = dma.request(Bdma::kReqIis);
      if (served) ++requests;
      return served;
    };
    iis.tx_dma_request = req;
    iis.rx_dma_request = req;
    iis.on_tx_frame = [this](StereoFrame f) { sent.push_back(f); };
  }
  void wr(uint32_t off, uint32_t v) { dma.write(off, v, Width::Word); }
  uint32_t rd(uint32_t off) { return dma.read(off, Width::Word); }
  void iis_wr(uint32_t off, uint32_t v) { iis.write(off, v, Width::Word); }
  int16_t sample(uint32_t addr) {
    int16_t s;
    std::memcpy(&s, &ram[addr - kRam], 2);
    return s;
  }

  // iis_play in DMA mode: the channel, then the interface in transmit-by-DMA mode.
  void play(uint32_t buffer, uint32_t length, bool loop) {
    iis_wr(Iis::IISPSR, 0x77);
    iis_wr(Iis::IISMOD, 0x9);
    // The top nibble holds the unit size in its upper two bits and the stepping in its lower two:
    // 5 is half-words, incrementing. The 7 in the destination keeps the address fixed on the FIFO.
    wr(Bdma::BDISRC0, 0x50000000 | buffer);
    wr(Bdma::BDIDES0, 0x71D18010);
    wr(Bdma::BDCON0, 0);
    // Bit 20 enables the channel, so this write must follow the addresses. The looping value sets
    // the reload bit 21 and leaves out bits 22 and 23, which the one-shot value uses to ask for
    // the interrupt.
    wr(Bdma::BDICNT0, length | (loop ? 0x44300000 : 0x44D00000));
    // Replaces only the direction bits 7..6, turning 0x09 into 0x89; recording uses 0x49 instead.
    iis_wr(Iis::IISMOD, (iis.read(Iis::IISMOD, Width::Word) & ~0xC0u) | 0x80);
    iis_wr(Iis::IISFCON, 0xA00);
    iis_wr(Iis::IISCON, 0x23);
  }
};

TEST_F(BdmaTest, PlaybackInterruptsAfterHalfTheByteCountInRequests) {
  const uint32_t buf = kRam + 0x100, n = 400;
  for (uint32_t i = 0; i < n; ++i) ram[0x100 + i] = static_cast<uint8_t>(i * 13 + 1);
  play(buf, n, false);
  // 400 bytes are 200 half-words or 100 stereo frames of 32 us; ten extra frames let the FIFO
  // drain and would expose surplus output.
  clk.run_for(us(32) * (n / 4 + 10));
  ASSERT_EQ(intc.times(kBdma0).size(), 1u);
  EXPECT_EQ(requests, static_cast<int>(n / 2));
  EXPECT_EQ(dma.transfers(), n / 2);
  EXPECT_FALSE(dma.enabled()) << "no auto-reload: the channel stops at its terminal count";
  EXPECT_EQ(rd(Bdma::BDICNT0) & (1u << 20), 0u);
  EXPECT_EQ(rd(Bdma::BDCON0) & 0x30, 0x20u) << "status: terminal count";
  ASSERT_EQ(sent.size(), n / 4) << "the interface goes on to play what the FIFO holds";
  for (uint32_t k = 0; k < n / 4; ++k) {
    ASSERT_EQ(sent[k].left, sample(buf + 4 * k)) << k;
    ASSERT_EQ(sent[k].right, sample(buf + 4 * k + 2)) << k;
  }
  // The interrupt comes when the last half-word enters the FIFO, four frames before the end.
  Picos t_irq = intc.times(kBdma0)[0];
  // The FIFO holds eight half-words, which is four frames, so the last one enters after 96 of the
  // 100 frames, at 3072 us.
  EXPECT_EQ(t_irq, us(32) * (n / 4 - 4));
}

TEST_F(BdmaTest, AutoReloadRepeatsWithoutInterrupt) {
  const uint32_t buf = kRam + 0x200, n = 16;
  for (uint32_t i = 0; i < n; ++i) ram[0x200 + i] = static_cast<uint8_t>(i);
  play(buf, n, true);
  // 16 bytes make four frames, so 20 frames take five passes over the buffer, hence the index
  // modulo 4 below.
  clk.run_for(us(32) * 20);
  EXPECT_TRUE(intc.hits.empty());
  EXPECT_TRUE(dma.enabled());
  ASSERT_EQ(sent.size(), 20u);
  for (size_t k = 0; k < sent.size(); ++k)
    ASSERT_EQ(sent[k].left, sample(buf + 4 * (k % 4))) << k;
}

TEST_F(BdmaTest, RecordingFillsMemoryAndInterrupts) {
  int16_t next = 1;
  iis.rx_source = [&] {
    // Left and right differ by 1000, so swapped channels or a lost half-word show up in memory.
    StereoFrame f{next, static_cast<int16_t>(next + 1000)};
    ++next;
    return f;
  };
  const uint32_t buf = kRam + 0x400, n = 40;
  iis_wr(Iis::IISPSR, 0x77);
  iis_wr(Iis::IISMOD, 0x9);
  wr(Bdma::BDISRC0, 0x71D18010);
  // The 9 steps the destination upwards. The units are still half-words, because the source
  // register sets the size: 40 bytes give 20 transfers.
  wr(Bdma::BDIDES0, 0x90000000 | buf);
  wr(Bdma::BDCON0, 0);
  wr(Bdma::BDICNT0, n | 0x44D00000);
  iis_wr(Iis::IISMOD, 0x49);
  iis_wr(Iis::IISFCON, 0x500);
  iis_wr(Iis::IISCON, 0x13);
  clk.run_for(us(32) * (n / 4 + 2));
  ASSERT_EQ(intc.times(kBdma0).size(), 1u);
  EXPECT_EQ(dma.transfers(), n / 2);
  for (uint32_t k = 0; k < n / 4; ++k) {
    EXPECT_EQ(sample(buf + 4 * k), static_cast<int16_t>(k + 1));
    EXPECT_EQ(sample(buf + 4 * k + 2), static_cast<int16_t>(k + 1001));
  }
  EXPECT_EQ(ram[0x400 + n], 0) << "nothing written past the count";
}

TEST_F(BdmaTest, UnitSizesAndAddressStepping) {
  struct Case {
    const char* what;
    uint32_t src_mode, dst_mode;  // bits 31..28 of BDISRC0 / BDIDES0
    uint32_t src, dst, count;
    int units;
    uint32_t cur_src, cur_dst;
  } cases[] = {
      {"bytes, both incrementing", 0x1, 0x1, kRam + 0x10, kRam + 0x80, 4, 4, kRam + 0x14, kRam + 0x84},
      {"half-words, source fixed", 0x7, 0x1, kRam + 0x10, kRam + 0x80, 4, 2, kRam + 0x10, kRam + 0x84},
      {"words, destination decrementing", 0x9, 0x2, kRam + 0x10, kRam + 0x88, 8, 2, kRam + 0x18, kRam + 0x80},
  };
  // The word case runs last because the spot checks after the loop read what it left in memory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dma.reset();
    intc.hits.clear();
    for (int i = 0; i < 16; ++i) ram[0x10 + i] = static_cast<uint8_t>(0xA0 + i);
    std::memset(&ram[0x70], 0, 0x30);
    wr(Bdma::BDISRC0, (c.src_mode << 28) | c.src);
    wr(Bdma::BDIDES0, (c.dst_mode << 28) | c.dst);
    // Without auto-reload the channel disables itself at the end of the count; with it, the
    // request loop below would never finish.
    wr(Bdma::BDICNT0, c.count | 0x44D00000);
    int served = 0;
    while (dma.request(Bdma::kReqIis)) ++served;
    EXPECT_EQ(served, c.units);
    EXPECT_EQ(intc.hits.size(), 1u);
    EXPECT_EQ(rd(Bdma::BDCSRC0), c.cur_src);
    EXPECT_EQ(rd(Bdma::BDCDES0), c.cur_dst);
  }
  // Spot checks of the moved data.
  EXPECT_EQ(ram[0x88], 0xA0) << "the first word went to the top address";
  // Words go to 0x88 and then 0x84, so the second one, starting with 0xA4, lands below the first,
  // and the address ends at 0x80.
  EXPECT_EQ(ram[0x84], 0xA4);
}

TEST_F(BdmaTest, RequestsItIsNotProgrammedForAreRefused) {
  wr(Bdma::BDISRC0, 0x50000000 | (kRam + 0x10));
  wr(Bdma::BDIDES0, 0x50000000 | (kRam + 0x80));
  wr(Bdma::BDICNT0, 8 | 0x04D00000);  // request source 00: not the IIS
  EXPECT_FALSE(dma.request(Bdma::kReqIis));
  wr(Bdma::BDICNT0, 0x44D00000);  // a count of 0 does not start the channel
  EXPECT_FALSE(dma.enabled());
  EXPECT_FALSE(dma.request(Bdma::kReqIis));
  wr(Bdma::BDICNT0, 8 | 0x44C00000);  // not enabled
  EXPECT_FALSE(dma.request(Bdma::kReqIis));
  // A valid, enabled setup first, so that the refusal after the next write can only come from the
  // cancel command.
  wr(Bdma::BDICNT0, 8 | 0x44D00000);
  wr(Bdma::BDCON0, 3);  // cancel
  EXPECT_FALSE(dma.request(Bdma::kReqIis));
  EXPECT_TRUE(intc.hits.empty());
}

}  // namespace
}  // namespace ev40
