// Packing bytes as a zlib stream (RFC 1950) and the CRC-32 that checks them, for snapshot
// files. Each build links one implementation: zlib natively (zpack_zlib.cpp), a small one of
// its own in WebAssembly, where zlib is not at hand. Both read any zlib stream the other writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ev40 {

// `n` bytes at `p` as one zlib stream.
std::vector<uint8_t> zlib_pack(const uint8_t* p, size_t n);
// The `expected` bytes a zlib stream holds; nothing when it is malformed or holds another count.
std::optional<std::vector<uint8_t>> zlib_unpack(const uint8_t* p, size_t n, size_t expected);
// CRC-32 (the one of zlib, gzip and PNG) of `n` bytes at `p`.
uint32_t crc32_of(const uint8_t* p, size_t n);

}  // namespace ev40
