// The session's sound for the WAV download: played stretches on the frame grid of simulated
// time, the silence between them filled in, the file's length the session's.
#include <gtest/gtest.h>

#include <cstring>

#include "host/sound_history.h"

namespace {

constexpr ev40::Picos kPeriod = 32'000'000;  // one frame at 31 250 Hz

int16_t sample(const std::string& wav, uint64_t frame, int channel) {
  const size_t at = 44 + frame * 4 + channel * 2;
  return int16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8);
}
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(SoundHistory, StretchesSitWhereSimulatedTimeHadThem) {
  ev40::SoundHistory h;
  // Three frames from frame slot 10, then a stop; two more from slot 100; the grid's phase
  // (a frame played a little late) closes up instead of leaving a one-frame hole.
  for (int i = 0; i < 3; ++i) h.play(int16_t(100 + i), int16_t(-100 - i), (10 + i) * kPeriod, kPeriod, 31250);
  h.play(7, -7, 100 * kPeriod + kPeriod / 2, kPeriod, 31250);
  h.play(8, -8, 102 * kPeriod, kPeriod, 31250);
  h.silence(5, 31250);
  h.extend_to(120 * kPeriod, kPeriod);
  const std::string w = h.wav();
  EXPECT_EQ(w.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(le32(w, 24), 31250u);
  ASSERT_EQ(le32(w, 40), 120u * 4);
  ASSERT_EQ(w.size(), 44u + 120 * 4);
  for (uint64_t f = 0; f < 120; ++f) {
    int16_t l = 0, r = 0;
    if (f >= 10 && f < 13) l = int16_t(100 + f - 10), r = int16_t(-l);
    if (f == 100) l = 7, r = -7;
    if (f == 101) l = 8, r = -8;
    EXPECT_EQ(sample(w, f, 0), l) << "frame " << f;
    EXPECT_EQ(sample(w, f, 1), r) << "frame " << f;
  }
}

TEST(SoundHistory, SilenceFromTheInterfaceMovesTheNextStretch) {
  ev40::SoundHistory h;
  h.play(1, 1, 0, kPeriod, 31250);
  h.silence(4, 31250);  // the interface ran dry for four frames
  h.play(2, 2, kPeriod, kPeriod, 31250);  // time says slot 1, but five frames have gone
  const std::string w = h.wav();
  ASSERT_EQ(h.frames(), 6u);
  EXPECT_EQ(sample(w, 0, 0), 1);
  for (int f = 1; f < 5; ++f) EXPECT_EQ(sample(w, f, 0), 0);
  EXPECT_EQ(sample(w, 5, 0), 2);
}

TEST(SoundHistory, ReadInPiecesIsTheWholeFile) {
  ev40::SoundHistory h;
  for (uint64_t f = 0; f < 3 * ev40::SoundHistory::kBlockFrames; f += 3)
    h.play(int16_t(f * 7), int16_t(-int(f)), (f + 1000) * kPeriod, kPeriod, 31250);
  const std::string whole = h.wav();
  const ev40::SoundHistory::Window w = h.window();
  ASSERT_EQ(w.file_bytes(), whole.size());
  // Pieces of odd sizes cross the header's end and the blocks' edges.
  for (size_t piece : {size_t(1), size_t(3), size_t(43), size_t(4095), size_t(65536)}) {
    std::string got(whole.size(), '?');
    for (uint64_t at = 0; at < got.size(); at += piece)
      h.read(w, at, got.data() + at, std::min<uint64_t>(piece, got.size() - at));
    EXPECT_TRUE(got == whole) << "pieces of " << piece;
  }
}

TEST(SoundHistory, KeepsOnlyTheSoundAndAtMostItsBlocks) {
  constexpr uint64_t kBlock = ev40::SoundHistory::kBlockFrames;
  ev40::SoundHistory h(/*max_blocks=*/4);
  // An hour of silence played costs nothing.
  for (uint64_t f = 0; f < 1000 * kBlock; ++f) h.play(0, 0, f * kPeriod, kPeriod, 31250);
  EXPECT_EQ(h.bytes_kept(), 0u);
  EXPECT_EQ(h.window().file_bytes(), 44 + 1000 * kBlock * 4);
  // Then sound in ten blocks: the last four are kept, and the file starts with them.
  for (uint64_t f = 0; f < 10 * kBlock; ++f) h.play(int16_t(f % 1000 + 1), 1, (1000 * kBlock + f) * kPeriod, kPeriod, 31250);
  EXPECT_EQ(h.bytes_kept(), 4 * kBlock * 4);
  const ev40::SoundHistory::Window w = h.window();
  EXPECT_EQ(w.first, 1006 * kBlock);
  EXPECT_EQ(w.end, 1010 * kBlock);
  const std::string wav = h.wav();
  EXPECT_EQ(le32(wav, 40), 4 * kBlock * 4);
  EXPECT_EQ(sample(wav, 0, 0), int16_t(6 * kBlock % 1000 + 1));
  EXPECT_EQ(sample(wav, 4 * kBlock - 1, 0), int16_t((10 * kBlock - 1) % 1000 + 1));
}

TEST(SoundHistory, ALongerSessionThanAWavHoldsKeepsItsLastPart) {
  constexpr uint64_t kMax = ev40::SoundHistory::kMaxFileFrames;
  ev40::SoundHistory h;
  h.play(5, 5, 0, kPeriod, 31250);
  h.silence(kMax + 100, 31250);
  h.play(9, -9, 0, kPeriod, 31250);
  const ev40::SoundHistory::Window w = h.window();
  EXPECT_EQ(w.end - w.first, kMax);
  EXPECT_EQ(w.file_bytes(), 44 + kMax * 4);
  std::string head(44, '\0'), tail(4, '\0');
  h.read(w, 0, head.data(), 44);
  h.read(w, w.file_bytes() - 4, tail.data(), 4);
  EXPECT_EQ(le32(head, 4), uint32_t(36 + kMax * 4));
  EXPECT_EQ(le32(head, 40), uint32_t(kMax * 4));
  EXPECT_EQ(int16_t(uint8_t(tail[0]) | uint8_t(tail[1]) << 8), 9) << "the last frame played";
  EXPECT_EQ(int16_t(uint8_t(tail[2]) | uint8_t(tail[3]) << 8), -9);
}

TEST(SoundHistory, NothingPlayedIsAnEmptyFile) {
  const std::string w = ev40::SoundHistory().wav();
  EXPECT_EQ(w.size(), 44u);
  EXPECT_EQ(le32(w, 40), 0u);
}

// The file's rate is the interface's when the first frame or silence came, else the one it had
// when the session began, as a WAV file written during the run has it.
TEST(SoundHistory, TheRateIsTheInterfacesWhenSoundFirstCame) {
  struct Case {
    const char* what;
    void (*feed)(ev40::SoundHistory&);
    uint32_t rate;
  };
  const Case cases[] = {
      {"nothing came", [](ev40::SoundHistory&) {}, 8000},
      {"a frame", [](ev40::SoundHistory& h) { h.play(1, 1, 0, kPeriod, 31250); }, 31250},
      {"silence first", [](ev40::SoundHistory& h) { h.silence(3, 16000), h.play(1, 1, 0, kPeriod, 31250); }, 16000},
      {"no silence at all", [](ev40::SoundHistory& h) { h.silence(0, 16000), h.play(1, 1, 0, kPeriod, 31250); }, 31250},
  };
  for (const Case& c : cases) {
    ev40::SoundHistory h;
    h.set_rate(200003);
    c.feed(h);
    h.set_rate(8000);  // too late once sound came
    EXPECT_EQ(le32(h.wav(), 24), c.rate) << c.what;
  }
}

// A session gone on from a snapshot: the file starts at the snapshot's frame, its gaps counted
// from there.
TEST(SoundHistory, ASessionFromASnapshotStartsAtItsFrame) {
  ev40::SoundHistory h;
  h.start_at(1000);
  h.play(5, -5, 1003 * kPeriod, kPeriod, 31250);
  const std::string w = h.wav();
  ASSERT_EQ(le32(w, 40), 4u * 4);
  EXPECT_EQ(sample(w, 3, 0), 5);
  EXPECT_EQ(h.frames(), 1004u);
}

}  // namespace
