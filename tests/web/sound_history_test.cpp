// The session's sound for the WAV download: played stretches on the frame grid of simulated
// time, the silence between them filled in, the file's length the session's.
#include <gtest/gtest.h>

#include <cstring>

#include "web/sound_history.h"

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
  h.silence(5);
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
  h.silence(4);  // the interface ran dry for four frames
  h.play(2, 2, kPeriod, kPeriod, 31250);  // time says slot 1, but five frames have gone
  const std::string w = h.wav();
  ASSERT_EQ(h.frames(), 6u);
  EXPECT_EQ(sample(w, 0, 0), 1);
  for (int f = 1; f < 5; ++f) EXPECT_EQ(sample(w, f, 0), 0);
  EXPECT_EQ(sample(w, 5, 0), 2);
}

TEST(SoundHistory, NothingPlayedIsAnEmptyFile) {
  const std::string w = ev40::SoundHistory().wav();
  EXPECT_EQ(w.size(), 44u);
  EXPECT_EQ(le32(w, 40), 0u);
}

}  // namespace
