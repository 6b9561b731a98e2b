// The session's sound, kept for the browser view's WAV download: the stretches the codec
// played, placed on the frame grid of simulated time, with the silence between them implied.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/time.h"

namespace ev40 {

class SoundHistory {
 public:
  // One played frame at simulated time `now`, with frames `period` long. The first frame sets
  // the file's rate. A gap of more than one frame since the last is silence (the interface was
  // stopped); a gap of one is the slot grid's phase and is closed.
  void play(int16_t left, int16_t right, Picos now, Picos period, uint32_t rate_hz);
  // `n` frames of silence from the interface.
  void silence(uint64_t n) { next_ += n; }
  // Silence up to simulated time `now` (the end of the file when it is asked for).
  void extend_to(Picos now, Picos period);

  uint64_t frames() const { return next_; }
  // The whole session as a 16-bit stereo WAV file.
  std::string wav() const;

 private:
  struct Stretch {
    uint64_t start;
    std::vector<int16_t> samples;  // interleaved, left first
  };
  std::vector<Stretch> stretches_;
  uint64_t next_ = 0;
  uint32_t rate_ = 0;
};

}  // namespace ev40
