// The WebAssembly build's zlib streams (sim/wasm/zpack.cpp) against zlib itself, natively: each
// reads what the other writes, and a damaged stream is refused, never read as another state.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "host/zpack.h"

namespace ev40 {
namespace {

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& in, int level) {
  uLongf len = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(len);
  EXPECT_EQ(compress2(out.data(), &len, in.data(), uLong(in.size()), level), Z_OK);
  out.resize(len);
  return out;
}

// Inputs like a board's state: zeroed memory, code-like repeats, noise, and the edge sizes of a
// stored block.
std::vector<std::vector<uint8_t>> samples() {
  std::mt19937 rng(7);
  std::vector<uint8_t> mixed(300000);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = i % 4096 < 1000 ? uint8_t(rng()) : i % 64 < 8 ? uint8_t(i) : 0;
  std::vector<uint8_t> noise(70000);
  for (uint8_t& b : noise) b = uint8_t(rng());
  return {{}, std::vector<uint8_t>(1, 42), std::vector<uint8_t>(65535, 0), std::vector<uint8_t>(65536, 1), mixed, noise};
}

TEST(Zpack, ReadsWhatZlibWritesAtEveryLevel) {
  for (const auto& in : samples())
    for (int level : {0, 1, 6, 9}) {  // stored, fixed and dynamic Huffman blocks
      const auto packed = zlib_compress(in, level);
      const auto got = zlib_unpack(packed.data(), packed.size(), in.size());
      ASSERT_TRUE(got) << in.size() << " bytes at level " << level;
      EXPECT_EQ(*got, in) << in.size() << " bytes at level " << level;
    }
}

TEST(Zpack, ZlibReadsWhatItWrites) {
  for (const auto& in : samples()) {
    const auto packed = zlib_pack(in.data(), in.size());
    std::vector<uint8_t> out(in.size() + 1);
    uLongf len = uLongf(out.size());
    ASSERT_EQ(uncompress(out.data(), &len, packed.data(), uLong(packed.size())), Z_OK) << in.size() << " bytes";
    out.resize(len);
    EXPECT_EQ(out, in);
    EXPECT_EQ(crc32_of(in.data(), in.size()), uint32_t(crc32(0, in.data(), uInt(in.size()))));
  }
  // Zeroed memory, most of a board's state, packs to a small part of itself.
  const std::vector<uint8_t> zeros(1 << 20);
  EXPECT_LT(zlib_pack(zeros.data(), zeros.size()).size(), zeros.size() / 100);
}

TEST(Zpack, DamagedStreamsAreRefused) {
  const std::vector<uint8_t> in = samples()[4];
  const auto good = zlib_compress(in, 6);
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    size_t expected;
  };
  auto flipped = [&](size_t at) {
    auto s = good;
    s[at] ^= 0x10;
    return s;
  };
  const std::vector<Case> cases = {
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), in.size()},
      {"without its checksum", std::vector<uint8_t>(good.begin(), good.end() - 4), in.size()},
      {"a byte changed in the data", flipped(good.size() / 2), in.size()},
      {"the checksum changed", flipped(good.size() - 1), in.size()},
      {"not a zlib header", flipped(0), in.size()},
      {"fewer bytes than expected", good, in.size() + 1},
      {"more bytes than expected", good, in.size() - 1},
  };
  for (const Case& c : cases) EXPECT_FALSE(zlib_unpack(c.stream.data(), c.stream.size(), c.expected)) << c.what;
  EXPECT_TRUE(zlib_unpack(good.data(), good.size(), in.size()));
}

}  // namespace
}  // namespace ev40
