// A bare deflate stream (RFC 1951, as a zip file holds its entries), unpacked by the WebAssembly
// build's own inflater (zpack.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ev40 {

// The `expected` bytes the stream at `p` holds. Nothing when it is malformed or holds another
// count; never more than `expected` bytes are made, whatever the stream claims.
std::optional<std::vector<uint8_t>> inflate_raw(const uint8_t* p, size_t n, size_t expected);

}  // namespace ev40
