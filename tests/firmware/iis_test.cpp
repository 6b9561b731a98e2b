// IIS audio through the codec on the simulated board: set-up in both modes, polling playback
// (exact frames, order, rate, the board's WAV), DMA playback single and looping with status,
// pause and continue, recording, and WAV files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/media_outputs.h"
#include "cli/options.h"
#include "cli/run.h"
#include "harness.h"
#include "testimage.h"

namespace {

constexpr uint32_t kIISCON = 0x01D18000, kIISMOD = 0x01D18004, kIISPSR = 0x01D18008,
                   kIISFCON = 0x01D1800C;
constexpr uint32_t kBDCON0 = 0x01F80000, kBDISRC0 = 0x01F80004, kBDIDES0 = 0x01F80008,
                   kBDICNT0 = 0x01F8000C;
constexpr uint32_t kPCONC = 0x01D20010, kPUPC = 0x01D20018, kPCONE = 0x01D20028, kPUPE = 0x01D20030;
constexpr uint32_t kINTMSK = 0x01E0000C, kINTPND = 0x01E00004, kSlotBdma0 = 0x0C7FFF64;
constexpr uint32_t kBitBdma0 = 1u << 17, kBitGlobal = 1u << 26;
constexpr uint32_t IIS_DMA = 1, IIS_POLLING = 2;
constexpr uint32_t kSamples = 0x0C300000;  // free SDRAM in the test image
constexpr ev40::Picos kFramePicos = 32'000'000;  // 1 / 31 250 Hz

using Frame = ev40::StereoFrame;

std::vector<Frame> frames(int n, int seed) {
  std::vector<Frame> f(n);
  for (int i = 0; i < n; ++i)
    f[i] = {int16_t(seed * 1000 + i * 517 - 16000), int16_t(-(seed * 777) - i * 301 + 123)};
  return f;
}

std::vector<uint8_t> pcm(const std::vector<Frame>& f) {
  std::vector<uint8_t> b;
  for (const Frame& x : f)
    for (int16_t s : {x.left, x.right}) b.push_back(uint8_t(s)), b.push_back(uint8_t(uint16_t(s) >> 8));
  return b;
}

class Audio : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  std::vector<Frame> heard;              // frames the codec played, silence left out
  std::vector<ev40::Picos> heard_at;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    sim.call("leds_init");
    sim.call("uda1341ts_init");
    listen();
  }

  // Records what the codec plays, after whatever else already listens (the WAV writer).
  void listen() {
    listener = sim.board().add_sound_sink(
        [this](Frame f) {
          heard.push_back(f);
          heard_at.push_back(sim.now());
        },
        [](uint64_t) {});
  }
  ev40::SinkId listener = 0;

  uint32_t put(const std::vector<Frame>& f, uint32_t at = kSamples) {
    sim.set_bytes(at, pcm(f));
    return at;
  }
  void run_frames(uint64_t n) { sim.run_until(sim.now() + n * kFramePicos); }
  uint32_t status() { return sim.call("iis_status"); }
};

TEST_F(Audio, InitSetsPinsClocksAndInterfaceForEachMode) {
  sim.set_reg(kPUPC, 0xA5A4);
  sim.set_reg(kPCONE, 0x15555);
  sim.call("iis_init", {IIS_POLLING});
  EXPECT_EQ(sim.reg(kPCONC) & 0xFF, 0xFFu);
  EXPECT_EQ(sim.reg(kPUPC), 0xA5ABu);
  EXPECT_EQ(sim.reg(kPCONE), 0x25555u);
  EXPECT_NE(sim.reg(kPUPE) & 0x100, 0u);
  EXPECT_EQ(sim.reg(kIISPSR), 0x77u);
  EXPECT_EQ(sim.reg(kIISMOD), 0xC9u);
  EXPECT_EQ(sim.reg(kIISCON) & 0x3F, 0x3u);
  EXPECT_EQ(sim.reg(kIISFCON) & 0xF00, 0x300u);
  EXPECT_EQ(sim.board().iis().sample_rate_hz(), 31250u);
  EXPECT_EQ(status(), 0u);

  sim.set_reg(kINTMSK, 0x07FFFFFF);
  sim.call("iis_init", {IIS_DMA});
  EXPECT_EQ(sim.reg(kIISMOD), 0x9u);
  EXPECT_EQ(sim.reg(kIISCON) & 0x3F, 0u);
  EXPECT_EQ(sim.reg(kIISFCON) & 0xF00, 0u);
  for (uint32_t r : {kBDCON0, kBDISRC0, kBDIDES0, kBDICNT0}) EXPECT_EQ(sim.reg(r), 0u) << std::hex << r;
  EXPECT_EQ(sim.reg(kINTMSK) & (kBitBdma0 | kBitGlobal), 0u);
  EXPECT_NE(sim.u32(kSlotBdma0), sim.sym("isr_BDMA0_dummy"));
  EXPECT_EQ(status(), 0u);
}

TEST_F(Audio, PollingPlaySendsExactlyTheFramesInOrderAtTheInterfaceRate) {
  const std::string wav = harness::build_path("iis_test_polling.wav");
  ev40::RunOptions opts;
  opts.wav = wav;
  ev40::RunContext ctx{opts, sim.board(), sim.image(), {}};
  sim.board().remove_sink(listener);
  ev40::wire_wav(ctx);
  listen();

  sim.call("iis_init", {IIS_POLLING});
  sim.call("uda1341ts_setvol", {0x3F});
  run_frames(20);
  const std::vector<Frame> f = frames(300, 1);
  sim.call("iis_play", {put(f), uint32_t(f.size() * 4), 0});
  EXPECT_LE(heard.size(), f.size());  // returns before the last frames are heard
  run_frames(20);
  ASSERT_EQ(heard.size(), f.size());
  EXPECT_TRUE(heard == f) << "the codec heard other frames than the buffer holds";
  // One frame every 32 us: each within a few processor cycles of its slot, none drifting.
  for (size_t i = 1; i < heard_at.size(); ++i) {
    const int64_t off = int64_t(heard_at[i] - heard_at[0]) - int64_t(i * kFramePicos);
    ASSERT_LT(off < 0 ? -off : off, 200'000) << "frame " << i << " is " << off << " ps off its slot";
  }

  for (auto it = ctx.at_end.rbegin(); it != ctx.at_end.rend(); ++it) (*it)();
  std::ifstream in(wav, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(file.size(), 44u);
  EXPECT_EQ(file[24] | file[25] << 8 | file[26] << 16, 31250);
  const std::vector<uint8_t> data(file.begin() + 44, file.end()), want = pcm(f);
  auto at = std::search(data.begin(), data.end(), want.begin(), want.end());
  ASSERT_NE(at, data.end()) << "the WAV does not hold the buffer's bytes in one run";
  EXPECT_TRUE(std::all_of(data.begin(), at, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(at + want.size(), data.end(), [](uint8_t b) { return b == 0; }));
  std::remove(wav.c_str());
}

TEST_F(Audio, PollingPlayIgnoresLoopAndZeroLengthSendsNothing) {
  sim.call("iis_init", {IIS_POLLING});
  const std::vector<Frame> f = frames(2, 3);
  sim.call("iis_play", {put(f), 8, 1});
  run_frames(100);
  EXPECT_TRUE(heard == f);
  heard.clear();
  sim.call("iis_play", {kSamples, 0, 0});
  run_frames(50);
  EXPECT_TRUE(heard.empty());
  // A length that ends in half a frame plays the whole frames before it: the half-word after
  // the length is not read.
  const std::vector<Frame> g = frames(3, 4);
  sim.call("iis_play", {put(g), 10, 0});
  run_frames(50);
  EXPECT_TRUE(heard == std::vector<Frame>(g.begin(), g.begin() + 2));
}

TEST_F(Audio, DmaSinglePlaybackRunsInTheBackgroundAndEndsIdle) {
  sim.call("iis_init", {IIS_DMA});
  const std::vector<Frame> f = frames(200, 2);
  const uint32_t buf = put(f);
  sim.trace(true);
  sim.call("iis_play", {buf, uint32_t(f.size() * 4), 0});
  sim.trace(false);
  EXPECT_EQ(sim.accesses_at(kBDISRC0).at(0).value, 0x50000000u | buf);
  EXPECT_EQ(sim.accesses_at(kBDIDES0).at(0).value, 0x71D18010u);
  EXPECT_EQ(sim.accesses_at(kBDICNT0).at(0).value, 0x44D00000u | 800u);
  EXPECT_EQ(sim.accesses_at(kIISCON).back().value, 0x23u);
  EXPECT_EQ(status(), 1u);
  EXPECT_LT(heard.size(), 10u) << "iis_play waited for the playback";

  run_frames(f.size() / 2);
  EXPECT_EQ(status(), 1u);
  run_frames(f.size() / 2 + 40);
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(sim.reg(kIISCON) & 1, 0u);
  EXPECT_EQ(sim.reg(kINTPND) & kBitBdma0, 0u) << "the handler clears its pending bit";
  ASSERT_EQ(heard.size(), f.size());
  EXPECT_TRUE(heard == f);
}

TEST_F(Audio, DmaLoopPlaysOnUntilPausedAndContinueResumes) {
  sim.call("iis_init", {IIS_DMA});
  const std::vector<Frame> f = frames(50, 4);
  sim.call("iis_play", {put(f), uint32_t(f.size() * 4), 1});
  run_frames(f.size() * 3 + 25);
  EXPECT_EQ(status(), 1u);
  ASSERT_GE(heard.size(), f.size() * 3);
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_TRUE(heard[i] == f[i % f.size()]) << "frame " << i;

  sim.call("iis_pause");
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(sim.reg(kIISCON) & 1, 0u);
  const size_t at_pause = heard.size();
  run_frames(100);
  EXPECT_LE(heard.size(), at_pause + 8) << "paused, only the FIFO may drain";
  const size_t drained = heard.size();

  sim.call("iis_continue");
  EXPECT_EQ(status(), 1u);
  run_frames(60);
  ASSERT_GT(heard.size(), drained + 50);
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_TRUE(heard[i] == f[i % f.size()]) << "frame " << i;

  // After a pause a new playback starts at once and replaces the loop.
  sim.call("iis_pause");
  run_frames(20);
  heard.clear();
  const std::vector<Frame> g = frames(30, 9);
  const uint32_t other = kSamples + 0x1000;
  sim.call("iis_play", {put(g, other), uint32_t(g.size() * 4), 0}, 0.001);
  EXPECT_EQ(status(), 1u);
  run_frames(g.size() + 40);
  EXPECT_EQ(status(), 0u);
  // What was left in the FIFO from the loop may come first; then exactly the new buffer.
  ASSERT_GE(heard.size(), g.size());
  EXPECT_TRUE(std::vector<Frame>(heard.end() - g.size(), heard.end()) == g);
  EXPECT_LE(heard.size(), g.size() + 8);
}

TEST_F(Audio, DmaZeroLengthIsNothingToDo) {
  sim.call("iis_init", {IIS_DMA});
  sim.trace(true);
  sim.call("iis_play", {kSamples, 0, 0});
  sim.call("iis_rec", {kSamples, 0});
  sim.trace(false);
  EXPECT_TRUE(sim.accesses_at(kBDICNT0).empty());
  EXPECT_EQ(status(), 0u);
  run_frames(50);
  EXPECT_TRUE(heard.empty());
}

TEST_F(Audio, RecordingStoresTheCodecInputInBothModes) {
  int n = 0;
  sim.board().iis().rx_source = [&n] {
    ++n;
    return Frame{int16_t(n * 3 - 500), int16_t(-n)};
  };
  // A length that ends in half a frame records the whole frames before it and never writes
  // past the length.
  struct Case {
    uint32_t mode, length;
  } cases[] = {{IIS_POLLING, 320}, {IIS_DMA, 320}, {IIS_POLLING, 318}, {IIS_DMA, 318}};
  for (const Case& c : cases) {
    sim.call("iis_init", {c.mode});
    sim.set_bytes(kSamples, std::vector<uint8_t>(400, 0xEE));
    sim.call("iis_rec", {kSamples, c.length});
    if (c.mode == IIS_DMA) {
      EXPECT_EQ(status(), 1u);
      run_frames(200);
      EXPECT_EQ(status(), 0u);
    }
    const std::vector<uint8_t> got = sim.bytes(kSamples, 400);
    // length / 4 frames of the source in the order it gave them; past what the FIFO held at
    // the start of the recording, consecutive ones.
    int prev = -1;
    for (uint32_t i = 0; i < c.length / 4; ++i) {
      const int16_t left = int16_t(got[4 * i] | got[4 * i + 1] << 8);
      const int16_t right = int16_t(got[4 * i + 2] | got[4 * i + 3] << 8);
      const int k = -right;
      ASSERT_EQ(left, k * 3 - 500) << "mode " << c.mode << " length " << c.length << " frame " << i
                                   << " is not a source frame";
      ASSERT_GT(k, prev) << "mode " << c.mode << " length " << c.length << " frame " << i;
      if (i > 4) {
        ASSERT_EQ(k, prev + 1) << "mode " << c.mode << " length " << c.length << " frame " << i;
      }
      prev = k;
    }
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + c.length, got.end()),
              std::vector<uint8_t>(400 - c.length, 0xEE))
        << "mode " << c.mode << " length " << c.length << ": wrote past the length";
  }
}

// A WAV file: 44-byte header, or more chunks before "data"; the tag is searched only inside the
// RIFF size, so a file without one plays nothing and returns.
TEST_F(Audio, WavFilePlaysItsDataChunkOnce) {
  auto wav = [](const std::vector<Frame>& f, bool extra_chunk, bool with_data) {
    std::vector<uint8_t> d = pcm(f), w;
    auto s = [&w](const char* t) { w.insert(w.end(), t, t + 4); };
    auto u32 = [&w](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> 8 * i)); };
    s("RIFF");
    u32(0);  // fixed below
    s("WAVE");
    s("fmt ");
    u32(16);
    for (uint8_t b : {1, 0, 2, 0}) w.push_back(b);
    u32(31250);
    u32(125000);
    for (uint8_t b : {4, 0, 16, 0}) w.push_back(b);
    if (extra_chunk) {
      s("LIST");
      u32(6);
      for (uint8_t b : {'I', 'N', 'F', 'O', 'a', 't'}) w.push_back(b);
    }
    s(with_data ? "data" : "junk");
    u32(uint32_t(d.size()));
    w.insert(w.end(), d.begin(), d.end());
    const uint32_t riff = uint32_t(w.size() - 8);
    for (int i = 0; i < 4; ++i) w[4 + i] = uint8_t(riff >> 8 * i);
    return w;
  };
  sim.call("iis_init", {IIS_POLLING});
  const std::vector<Frame> f = frames(40, 5);
  std::vector<uint8_t> file = wav(f, false, true);
  ASSERT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  sim.set_bytes(kSamples, file);
  sim.call("iis_playwawFile", {kSamples});
  run_frames(30);
  EXPECT_TRUE(heard == f);

  heard.clear();
  const std::vector<Frame> g = frames(24, 6);
  sim.set_bytes(kSamples, wav(g, true, true));
  sim.call("iis_playwawFile", {kSamples});
  run_frames(30);
  EXPECT_TRUE(heard == g);

  // No data chunk inside the RIFF size; a "data" tag right after the file is not taken.
  heard.clear();
  file = wav(g, false, false);
  const std::vector<uint8_t> stray = {'d', 'a', 't', 'a', 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  file.insert(file.end(), stray.begin(), stray.end());
  sim.set_bytes(kSamples, file);
  sim.call("iis_playwawFile", {kSamples}, 1.0);
  run_frames(30);
  EXPECT_TRUE(heard.empty());

  // The size is taken from bytes 40..43 as it stands: 120000 bytes from byte 44, in DMA mode.
  sim.call("iis_init", {IIS_DMA});
  file = wav(g, false, true);
  file[40] = 0xC0, file[41] = 0xD4, file[42] = 0x01, file[43] = 0x00;
  sim.set_bytes(kSamples, file);
  sim.trace(true);
  sim.call("iis_playwawFile", {kSamples});
  sim.trace(false);
  EXPECT_EQ(sim.accesses_at(kBDISRC0).at(0).value, 0x50000000u | (kSamples + 44));
  EXPECT_EQ(sim.accesses_at(kBDICNT0).at(0).value, 0x44D00000u | 120000u);
  EXPECT_EQ(status(), 1u);
  sim.call("iis_pause");
}

}  // namespace
