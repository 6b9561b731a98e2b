#include "host/zpack.h"

#include <zlib.h>

namespace ev40 {

// Level 1: a snapshot is mostly zeroed memory, which the fastest level packs nearly as well.
std::vector<uint8_t> zlib_pack(const uint8_t* p, size_t n) {
  uLongf len = compressBound(uLong(n));
  std::vector<uint8_t> out(len);
  if (compress2(out.data(), &len, p, uLong(n), 1) != Z_OK) return {};
  out.resize(len);
  return out;
}

std::optional<std::vector<uint8_t>> zlib_unpack(const uint8_t* p, size_t n, size_t expected) {
  std::vector<uint8_t> out(expected);
  uLongf got = uLongf(expected);
  if (uncompress(out.data(), &got, p, uLong(n)) != Z_OK || got != expected) return std::nullopt;
  return out;
}

uint32_t crc32_of(const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }

}  // namespace ev40
