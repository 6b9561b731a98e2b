// The WAV file while it is being written: its header always describes the samples already in
// the file (to within a tenth of a second), so that it can be played mid-run; on close it is
// exact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "host/wav.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WavWriter, HeaderFollowsTheFileAsItGrows) {
  const std::string path = harness::build_path("wav_test_growing.wav");
  constexpr uint32_t kRate = 8000;
  ev40::WavWriter w;
  ASSERT_TRUE(w.open(path, kRate, nullptr));
  uint64_t written = 0;
  // Sound and silence in stretches of different lengths, the file read after each.
  for (uint64_t stretch : {1u, 799u, 801u, 2000u, 5u, 12000u}) {
    if (stretch % 2) {
      for (uint64_t i = 0; i < stretch; ++i) w.write(int16_t(i), int16_t(-int(i)));
    } else {
      w.write_silence(stretch);
    }
    written += stretch;
    const std::vector<uint8_t> f = read_all(path);
    ASSERT_GE(f.size(), 44u);
    ASSERT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
    const uint32_t data = le32(f, 40);
    EXPECT_EQ(le32(f, 4), 36 + data);
    EXPECT_EQ(le32(f, 24), kRate);
    EXPECT_LE(44 + data, f.size()) << "the header claims samples that are not in the file";
    EXPECT_GE(data / 4 + kRate / 10, written) << "more than a tenth of a second uncounted";
    EXPECT_EQ(data % 4, 0u);
  }
  ASSERT_TRUE(w.close(nullptr));
  const std::vector<uint8_t> f = read_all(path);
  EXPECT_EQ(f.size(), 44 + written * 4);
  EXPECT_EQ(le32(f, 40), written * 4);
  std::remove(path.c_str());
}

}  // namespace
