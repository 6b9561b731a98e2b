// 16-bit stereo PCM WAV output: the board's sound, frame by frame. The header's sizes follow
// the file as it grows (rewritten after every tenth of a second of sound, and on close), so the
// file can be played while it is being written and an interrupted run still leaves a valid
// file with nearly all its samples counted.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace ev40 {

constexpr uint32_t kWavHeaderBytes = 44;
// The header of a 16-bit stereo PCM WAV file with `data_bytes` of samples.
void wav_header(uint8_t (&h)[kWavHeaderBytes], uint32_t rate_hz, uint32_t data_bytes);

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { close(nullptr); }

  // Creates `path`. The sample rate goes into the header; set_rate may change it until the
  // first frame is written (the running rate is only known once the interface runs).
  bool open(const std::string& path, uint32_t rate_hz, std::string* error);
  bool is_open() const { return f_ != nullptr; }
  void set_rate(uint32_t rate_hz) {
    if (frames_ == 0) rate_ = rate_hz;
  }
  uint32_t rate() const { return rate_; }

  // One frame: channel 0 (left) then channel 1 (right).
  void write(int16_t left, int16_t right);
  void write_silence(uint64_t frames);
  uint64_t frames() const { return frames_; }
  // Back to the first `frames` frames (the board went back in time): the later ones are cut
  // off the file, and writing goes on after them.
  void cut(uint64_t frames);

  // Fixes up the RIFF and data sizes and closes the file. Returns false (with `*error`) when
  // a write failed at any point, or when the data would not fit the 32-bit sizes.
  bool close(std::string* error);

 private:
  void put(const uint8_t* p, size_t n);
  void write_header(uint32_t data_bytes);
  // Rewrites the header for the frames written so far and pushes everything to the file.
  void update_header();
  void grown();


  FILE* f_ = nullptr;
  std::string path_;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
  uint64_t frames_in_header_ = 0;
  bool failed_ = false;
};

}  // namespace ev40
