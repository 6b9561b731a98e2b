/*
 * Stores just the played samples, in runs tagged with their start frame; the write position next_
 * moves only forward, and wav() turns the gaps between runs into zeros.
 */
#include "web/sound_history.h"

#include <algorithm>

#include "host/wav.h"

namespace ev40 {

void SoundHistory::play(int16_t left, int16_t right, Picos now, Picos period, uint32_t rate_hz) {
  if (rate_ == 0) rate_ = rate_hz;
  const uint64_t due = period ? now / period : 0;
  // With next_ at 100, a due of 101 still lands on frame 100, while 102 skips to 102; a due behind
  // next_ is ignored, so frames never overlap.
  if (due > next_ + 1) next_ = due;
  if (stretches_.empty() || stretches_.back().start + stretches_.back().samples.size() / 2 != next_)
    stretches_.push_back({next_, {}});
  stretches_.back().samples.push_back(left);
  stretches_.back().samples.push_back(right);
  ++next_;
}

void SoundHistory::extend_to(Picos now, Picos period) {
  if (period) next_ = std::max(next_, now / period);
}

std::string SoundHistory::wav() const {
  // The sizes are 32-bit: a session longer than that (hours) keeps its first 4 GiB.
  const uint64_t frames = std::min<uint64_t>(next_, (0xFFFFFFFFull - 36) / 4);
  uint8_t h[kWavHeaderBytes];
  wav_header(h, rate_ ? rate_ : 31250, uint32_t(frames * 4));
  std::string out(reinterpret_cast<const char*>(h), sizeof h);
  out.resize(sizeof h + frames * 4, '\0');
  for (const Stretch& s : stretches_) {
    // Starts ascend because next_ never decreases, so every later stretch lies past the cut too.
    if (s.start >= frames) break;
    const size_t n = std::min<uint64_t>(s.samples.size(), (frames - s.start) * 2);
    char* p = out.data() + sizeof h + s.start * 4;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(s.samples[i]);
      p[2 * i] = char(v);
      p[2 * i + 1] = char(v >> 8);
    }
  }
  return out;
}

}  // namespace ev40
