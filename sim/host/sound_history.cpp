/*
 * Keeps recent stereo sound in a sparse queue of blocks and presents it as the bytes of a WAV
 * file. play() appends frames at `next_`, the session's frame counter, and drops the oldest block
 * when there are too many. window() fixes a range of frames, and read() produces any part of that
 * range's file, with zeros wherever no block exists.
 */
#include "host/sound_history.h"

#include <algorithm>
#include <cstring>

#include "host/board_sound.h"
#include "host/wav.h"

namespace ev40 {

void SoundHistory::play(int16_t left, int16_t right, Picos now, Picos period, uint32_t rate_hz) {
  if (next_ == start_) rate_ = rate_hz;
  next_ = next_sound_slot(now, period, next_);
  const uint64_t frame = next_++;
  if (left == 0 && right == 0) return;  // a block never written is silence
  const uint64_t index = frame / kBlockFrames;
  if (blocks_.empty() || blocks_.back().index != index) {
    blocks_.push_back({index, std::vector<int16_t>(2 * kBlockFrames)});
    if (blocks_.size() > max_blocks_) {
      // First frame after the dropped block: dropping index 4 gives 5 * kBlockFrames.
      forgotten_ = (blocks_.front().index + 1) * kBlockFrames;
      blocks_.pop_front();
    }
  }
  int16_t* s = &blocks_.back().samples[2 * (frame % kBlockFrames)];
  s[0] = left;
  s[1] = right;
}

void SoundHistory::extend_to(Picos now, Picos period) {
  // Only moves forward; a zero period is skipped because it would divide by zero.
  if (period) next_ = std::max(next_, now / period);
}

void SoundHistory::cut(uint64_t frames) {
  if (frames >= next_) return;
  while (!blocks_.empty() && blocks_.back().index * kBlockFrames >= frames) blocks_.pop_back();
  if (!blocks_.empty() && blocks_.back().index == frames / kBlockFrames) {
    std::vector<int16_t>& s = blocks_.back().samples;
    // The rest of the block must be cleared because play() does not store silent frames: old
    // samples would show through them.
    std::fill(s.begin() + long(2 * (frames % kBlockFrames)), s.end(), int16_t(0));
  }
  next_ = frames;
}

uint64_t SoundHistory::Window::file_bytes() const { return kWavHeaderBytes + (end - first) * 4; }

SoundHistory::Window SoundHistory::window() const {
  Window w;
  w.end = next_;
  // After a cut, `next_` can lie below `forgotten_`; the outer min then gives an empty window
  // instead of first > end.
  w.first = std::min(next_, std::max(forgotten_, next_ > kMaxFileFrames ? next_ - kMaxFileFrames : 0));
  w.rate = rate_ ? rate_ : 31250;
  return w;
}

void SoundHistory::read(const Window& w, uint64_t at, char* out, size_t n) const {
  if (at < kWavHeaderBytes) {
    uint8_t h[kWavHeaderBytes];
    wav_header(h, w.rate, uint32_t((w.end - w.first) * 4));
    const size_t k = std::min<uint64_t>(n, kWavHeaderBytes - at);
    std::memcpy(out, h + at, k);
    out += k, at += k, n -= k;
  }
  std::memset(out, 0, n);
  if (n == 0) return;
  // Byte `at` of the file is byte `at - 44` of the samples, which start at frame w.first.
  const uint64_t from = (at - kWavHeaderBytes) + w.first * 4;  // byte offset in the session
  const uint64_t to = from + n;
  // The binary search relies on `blocks_` being in ascending index order.
  auto b = std::lower_bound(blocks_.begin(), blocks_.end(), from / (kBlockFrames * 4),
                            [](const Block& blk, uint64_t index) { return blk.index < index; });
  for (; b != blocks_.end() && b->index * kBlockFrames * 4 < to; ++b) {
    const uint64_t start = b->index * kBlockFrames * 4;
    const uint64_t lo = std::max(from, start), hi = std::min(to, start + kBlockFrames * 4);
    for (uint64_t i = lo; i < hi; ++i) {
      const uint16_t v = static_cast<uint16_t>(b->samples[(i - start) / 2]);
      // `start` is a multiple of 4, so an even `i` is a sample's low byte: 0x1234 comes out as 34
      // 12.
      out[i - from] = char(i & 1 ? v >> 8 : v);
    }
  }
}

std::string SoundHistory::wav() const {
  const Window w = window();
  std::string out(w.file_bytes(), '\0');
  read(w, 0, out.data(), out.size());
  return out;
}

}  // namespace ev40
