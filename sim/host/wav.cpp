/*
 * Writes sound frames behind a 44-byte header that is rewritten in place as the file grows. All
 * output passes through put(), and the first failure sets failed_, after which nothing more is
 * written and close() reports it. frames_ counts the sound and frames_in_header_ what the header
 * last told, and their difference decides when to rewrite. Between calls the file position stays
 * at the end, where the next frame goes.
 */
#include "host/wav.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ev40 {
namespace {

void le16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Relies on le16 keeping only the low 16 bits of v.
void le32(uint8_t* p, uint32_t v) {
  le16(p, v);
  le16(p + 2, v >> 16);
}

constexpr uint32_t kFrameBytes = 4;  // two 16-bit channels

}  // namespace

void wav_header(uint8_t (&h)[kWavHeaderBytes], uint32_t rate_hz, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 8 bytes of samples make a 52-byte file and a
  // size of 44.
  le32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  le32(h + 16, 16);  // fmt chunk size
  le16(h + 20, 1);   // PCM
  le16(h + 22, 2);   // channels
  le32(h + 24, rate_hz);
  le32(h + 28, rate_hz * kFrameBytes);  // byte rate
  le16(h + 32, kFrameBytes);            // block align
  le16(h + 34, 16);                     // bits per sample
  std::memcpy(h + 36, "data", 4);
  le32(h + 40, data_bytes);
}

// A file already open is closed first and its errors are dropped. True means only that the file
// was created; a failed header write shows up at close().
bool WavWriter::open(const std::string& path, uint32_t rate_hz, std::string* error) {
  close(nullptr);
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) {
    if (error) *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  path_ = path;
  rate_ = rate_hz;
  frames_ = 0;
  frames_in_header_ = 0;
  failed_ = false;
  write_header(0);
  if (std::fflush(f_) != 0) failed_ = true;  // a valid (empty) file from the start
  return true;
}

void WavWriter::put(const uint8_t* p, size_t n) {
  if (!f_ || failed_) return;
  if (std::fwrite(p, 1, n, f_) != n) failed_ = true;
}

void WavWriter::write_header(uint32_t data_bytes) {
  uint8_t h[kWavHeaderBytes];
  wav_header(h, rate_, data_bytes);
  put(h, sizeof h);
}

void WavWriter::write(int16_t left, int16_t right) {
  uint8_t b[kFrameBytes];
  le16(b, static_cast<uint16_t>(left));
  le16(b + 2, static_cast<uint16_t>(right));
  put(b, sizeof b);
  ++frames_;
  grown();
}

void WavWriter::write_silence(uint64_t frames) {
  static const uint8_t zeros[4096] = {};
  uint64_t bytes = frames * kFrameBytes;
  while (bytes > 0 && f_ && !failed_) {
    // Goes out in blocks of at most 4096 bytes: 1500 frames are 6000 bytes, written as 4096 and
    // 1904.
    size_t n = bytes < sizeof zeros ? static_cast<size_t>(bytes) : sizeof zeros;
    put(zeros, n);
    bytes -= n;
  }
  frames_ += frames;
  grown();
}

void WavWriter::grown() {
  // Every tenth of a second of sound.
  const uint64_t step = rate_ >= 10 ? rate_ / 10 : 4096;
  // At 44100 Hz the step is 4410 frames.
  if (frames_ - frames_in_header_ >= step) update_header();
}

void WavWriter::update_header() {
  if (!f_ || failed_) return;
  const uint64_t data = frames_ * kFrameBytes;
  // The RIFF size, 36 more than the data, must fit 32 bits too.
  if (data > 0xFFFFFFFFull - 36) return;  // close() reports it
  if (std::fseek(f_, 0, SEEK_SET) != 0) {
    failed_ = true;
    return;
  }
  write_header(static_cast<uint32_t>(data));
  if (std::fseek(f_, 0, SEEK_END) != 0 || std::fflush(f_) != 0) failed_ = true;
  frames_in_header_ = frames_;
}

void WavWriter::cut(uint64_t frames) {
  if (!f_ || failed_ || frames >= frames_) return;
  // Buffered frames have to reach the file before it is shortened, or they would be written after
  // the cut.
  if (std::fflush(f_) != 0 || ::ftruncate(::fileno(f_), off_t(kWavHeaderBytes + frames * kFrameBytes)) != 0) {
    failed_ = true;
    return;
  }
  frames_ = frames;
  // Also lowers frames_in_header_, so that the unsigned difference in grown() does not wrap.
  update_header();  // and on at the new end
}

bool WavWriter::close(std::string* error) {
  if (!f_) return true;
  uint64_t data = frames_ * kFrameBytes;
  bool too_big = data > 0xFFFFFFFFull - 36;
  if (!failed_) {
    if (std::fseek(f_, 0, SEEK_SET) != 0)
      failed_ = true;
    else
      write_header(too_big ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data));
  }
  if (std::fclose(f_) != 0) failed_ = true;
  f_ = nullptr;
  if (failed_ || too_big) {
    if (error)
      *error = path_ + (too_big ? ": sound too long for a WAV file (over 4 GiB)"
                                : ": write failed: " + std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace ev40
