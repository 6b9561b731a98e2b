// The session's sound, kept for the browser views' WAV download: the frames the codec played,
// placed on the frame grid of simulated time, in blocks of kBlockFrames. A block in which only
// silence (zero samples) played is not kept at all, so what the history holds is bounded by
// the sound played, not by the session's length; and it is bounded outright: past `max_blocks`
// the earliest block is forgotten, and the file starts after it.
//
// The file is made as it is read: `window()` fixes which frames a download holds when it is
// asked for, and `read()` fills any piece of that WAV file, so a download of hours costs no
// more memory than the piece in hand.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/time.h"

namespace ev40 {

class SoundHistory {
 public:
  static constexpr uint64_t kBlockFrames = 4096;
  // 32 MiB: some 4.5 minutes of sound that never falls silent at 31 250 Hz, hours of the
  // product's announcements.
  static constexpr size_t kDefaultMaxBlocks = 2048;
  // A WAV file's sizes are 32-bit: a longer session's file holds its last this many frames.
  static constexpr uint64_t kMaxFileFrames = (0xFFFFFFFFull - 36) / 4;

  explicit SoundHistory(size_t max_blocks = kDefaultMaxBlocks) : max_blocks_(max_blocks) {}

  // One played frame at simulated time `now`, with frames `period` long. The first frame (or
  // silence) sets the file's rate. A gap of more than one frame since the last is silence (the interface was
  // stopped); a gap of one is the slot grid's phase and is closed.
  void play(int16_t left, int16_t right, Picos now, Picos period, uint32_t rate_hz);
  // `n` frames of silence from the interface, running at `rate_hz`.
  void silence(uint64_t n, uint32_t rate_hz) {
    if (next_ == start_) rate_ = rate_hz;
    next_ += n;
  }
  // The file's rate until the first frame or silence comes (the interface's running rate is
  // only known once it runs): the rate the interface has when the session begins.
  void set_rate(uint32_t rate_hz) {
    if (next_ == start_) rate_ = rate_hz;
  }
  // A session gone on from a snapshot: its sound starts at frame `frame` of the board's, and
  // so does the file (before anything came).
  void start_at(uint64_t frame) {
    if (next_ == start_) next_ = forgotten_ = start_ = frame;
  }
  // Back to the first `frames` frames (the board went back in time): the later ones are gone.
  void cut(uint64_t frames);
  // Silence up to simulated time `now` (the end of the file when it is asked for).
  void extend_to(Picos now, Picos period);

  uint64_t frames() const { return next_; }
  // The samples kept, in bytes.
  size_t bytes_kept() const { return blocks_.size() * kBlockFrames * 4; }

  // The frames a download holds: [first, end) of the session, at `rate` Hz.
  struct Window {
    uint64_t first = 0, end = 0;
    uint32_t rate = 0;
    uint64_t file_bytes() const;  // the WAV file's size, header included
  };
  Window window() const;
  // Bytes [at, at + n) of the window's 16-bit stereo WAV file. Sound forgotten since the window
  // was fixed reads as silence.
  void read(const Window& w, uint64_t at, char* out, size_t n) const;
  // The whole window's file at once (small sessions, tests).
  std::string wav() const;

 private:
  struct Block {
    uint64_t index;                // frames [index * kBlockFrames, +kBlockFrames)
    std::vector<int16_t> samples;  // interleaved, left first
  };
  std::deque<Block> blocks_;  // in order of index
  size_t max_blocks_;
  uint64_t forgotten_ = 0;  // frames before this are no longer kept
  uint64_t start_ = 0;  // the session's first frame
  uint64_t next_ = 0;
  uint32_t rate_ = 0;
};

}  // namespace ev40
