// zlib streams without zlib, for the WebAssembly build: packing finds repeats greedily through
// a hash of three bytes and writes them in one block of deflate's fixed Huffman codes (a board's
// state is mostly zeroed memory and repeats, which this packs nearly as well as zlib); unpacking
// is a whole inflater (stored, fixed and dynamic Huffman blocks), so snapshots written by the
// native build load here too. The inflater also reads the bare deflate streams of zip files.
#include "host/zpack.h"
#include "wasm/inflate.h"

#include <array>

namespace ev40 {
namespace {

// Lengths 3..258 and distances 1..32768 as deflate codes them: a code's base and its extra bits.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Extra bits count up from the base: length 20 is index 12 (base 19) with the value 1 in 2 bits.
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,     13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,   385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The sums start at 1 and 0, so empty input gives 1.
uint32_t adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  while (n) {
    const size_t chunk = n < 5552 ? n : 5552;  // the most bytes before the sums must be reduced
    for (size_t i = 0; i < chunk; ++i) b += a += p[i];
    a %= 65521;
    b %= 65521;
    p += chunk;
    n -= chunk;
  }
  return b << 16 | a;
}

// Writes bits from the least significant end, Huffman codes from their most significant bit.
struct BitWriter {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int have = 0;
  // `v` must have no bits set above the lowest `bits`: it is ORed in unmasked and would spoil what
  // follows. Fewer than 8 bits stay waiting between calls.
  void put(uint32_t v, int bits) {
    acc |= uint64_t(v) << have;
    have += bits;
    while (have >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      have -= 8;
    }
  }
  // Reverses the code, because put sends the low bit first: 0x30 in 8 bits is handed on as 0x0C.
  void code(uint32_t c, int bits) {
    uint32_t r = 0;
    for (int k = 0; k < bits; ++k) r |= (c >> k & 1) << (bits - 1 - k);
    put(r, bits);
  }
  // A literal/length symbol in the fixed code.
  void literal(int sym) {
    // Each range of symbols has its own run of codes: 'A' (65) is 0x71 in 8 bits, 144 is 0x190 in
    // 9, and the end of the block (256) is seven zero bits.
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + sym - 280, 8);
  }
  void flush() {
    if (have) out.push_back(uint8_t(acc));
    acc = 0;
    have = 0;
  }
};

// Reads a deflate stream (RFC 1951) into `out`, refusing anything malformed.
class Inflater {
 public:
  Inflater(const uint8_t* p, size_t n, std::vector<uint8_t>& out, size_t limit)
      : p_(p), n_(n), out_(out), limit_(limit) {}

  bool run() {
    bool last = false;
    while (!last) {
      last = bits(1);
      const uint32_t type = bits(2);
      // Once the input runs out bits gives 0, which would pass for a stored block, so the flag is
      // looked at before the type.
      if (bad_) return false;
      if (type == 0 ? !stored() : type == 1 ? !fixed() : type == 2 ? !dynamic() : true) return false;
    }
    return !bad_;
  }
  size_t consumed() const { return pos_; }  // whole bytes, the last partial one included

 private:
  // A canonical Huffman code: the count of codes of each length and the symbols in code order.
  struct Code {
    std::array<uint16_t, 16> count{};
    std::array<uint16_t, 320> symbol{};
  };

  // Takes a byte only when the bits at hand do not suffice, so fewer than 8 remain after a call.
  // stored relies on that when it drops them as padding, and consumed when it counts whole bytes.
  uint32_t bits(int need) {
    while (have_ < need) {
      if (pos_ >= n_) {
        bad_ = true;
        return 0;
      }
      buf_ |= uint32_t(p_[pos_++]) << have_;
      have_ += 8;
    }
    const uint32_t v = buf_ & ((1u << need) - 1);
    buf_ >>= need;
    have_ -= need;
    return v;
  }

  bool put(uint8_t b) {
    if (out_.size() >= limit_) return false;
    out_.push_back(b);
    return true;
  }

  bool stored() {
    buf_ = 0;
    have_ = 0;
    if (n_ - pos_ < 4) return false;
    const uint32_t len = p_[pos_] | p_[pos_ + 1] << 8, nlen = p_[pos_ + 2] | p_[pos_ + 3] << 8;
    pos_ += 4;
    if ((len ^ 0xFFFF) != nlen || n_ - pos_ < len || out_.size() + len > limit_) return false;
    out_.insert(out_.end(), p_ + pos_, p_ + pos_ + len);
    pos_ += len;
    return true;
  }

  // Builds `c` from code lengths; false for an over-subscribed set.
  static bool build(Code& c, const uint8_t* lengths, int n) {
    c.count.fill(0);
    for (int i = 0; i < n; ++i) ++c.count[lengths[i]];
    c.count[0] = 0;
    std::array<uint16_t, 16> offs{};
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      // `left` counts the codes of this length still free: it doubles with each added bit and
      // loses those taken. A set that leaves some free is accepted; decode then fails on the codes
      // that have no symbol.
      left = 2 * left - c.count[len];
      if (left < 0) return false;
      offs[len] = uint16_t(len == 1 ? 0 : offs[len - 1] + c.count[len - 1]);
    }
    for (int i = 0; i < n; ++i)
      if (lengths[i]) c.symbol[offs[lengths[i]]++] = uint16_t(i);
    return true;
  }

  int decode(const Code& c) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= int(bits(1));
      if (bad_) return -1;
      const int count = c.count[len];
      // `first` is the lowest code of this length and `index` the place of its symbol. Lengths {2,
      // 1, 2} store the symbols as 1, 0, 2; the bits 1, 1 miss at length 1, then make code 3 with
      // first 2 and index 1, so symbol[2], which is 2.
      if (code - first < count) return c.symbol[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  bool codes(const Code& lit, const Code& dist) {
    for (;;) {
      const int sym = decode(lit);
      if (sym < 0) return false;
      if (sym < 256) {
        if (!put(uint8_t(sym))) return false;
        continue;
      }
      if (sym == 256) return true;
      const int li = sym - 257;
      if (li >= 29) return false;
      const size_t len = kLenBase[li] + bits(kLenExtra[li]);
      const int di = decode(dist);
      if (di < 0 || di >= 30) return false;
      const size_t d = kDistBase[di] + bits(kDistExtra[di]);
      // The extra bits were read without a look at bad_, so it is checked here. A distance beyond
      // what has been unpacked would read before the start of the output.
      if (bad_ || d > out_.size() || out_.size() + len > limit_) return false;
      // Byte by byte, since a repeat may overlap what it writes: distance 1 and length 5 repeat
      // the last byte five times.
      for (size_t i = 0; i < len; ++i) out_.push_back(out_[out_.size() - d]);
    }
  }

  bool fixed() {
    uint8_t lengths[288 + 30];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 30; ++i) lengths[288 + i] = 5;
    Code lit, dist;
    build(lit, lengths, 288);
    build(dist, lengths + 288, 30);
    return codes(lit, dist);
  }

  bool dynamic() {
    const int nlen = int(bits(5)) + 257, ndist = int(bits(5)) + 1, ncode = int(bits(4)) + 4;
    if (bad_ || nlen > 286 || ndist > 30) return false;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = uint8_t(bits(3));
    Code lencode, lit, dist;
    if (bad_ || !build(lencode, lengths, 19)) return false;
    // Literal and distance lengths form one sequence, and a repeat may run from the first into the
    // second. They overwrite the 19 lengths in the same array, which are not needed once lencode
    // is built.
    for (int i = 0; i < nlen + ndist;) {
      const int sym = decode(lencode);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[i++] = uint8_t(sym);
        continue;
      }
      uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (i == 0) return false;
        value = lengths[i - 1];
        repeat = 3 + int(bits(2));
      } else if (sym == 17) {
        repeat = 3 + int(bits(3));
      } else {
        repeat = 11 + int(bits(7));
      }
      // The sum is at most 286 + 30 = 316, so this also keeps the writes inside the array.
      if (bad_ || i + repeat > nlen + ndist) return false;
      while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    return build(lit, lengths, nlen) && build(dist, lengths + nlen, ndist) && codes(lit, dist);
  }

  const uint8_t* p_;
  size_t n_, pos_ = 0;
  uint32_t buf_ = 0;
  int have_ = 0;
  bool bad_ = false;
  std::vector<uint8_t>& out_;
  size_t limit_;
};

}  // namespace

std::vector<uint8_t> zlib_pack(const uint8_t* p, size_t n) {
  BitWriter w;
  w.out = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
  w.put(1, 1);           // the last block
  w.put(1, 2);           // fixed Huffman codes
  // The latest position for each hash, -1 for none yet. Positions are int32_t, so `n` must be
  // below 2^31.
  std::vector<int32_t> head(1 << 15, -1);
  const auto hash = [p](size_t i) { return (uint32_t(p[i]) << 10 ^ uint32_t(p[i + 1]) << 5 ^ p[i + 2]) & 0x7FFF; };
  size_t i = 0;
  while (i < n) {
    size_t len = 0, dist = 0;
    if (i + 3 <= n) {
      const uint32_t h = hash(i);
      // Only the latest position with this hash is tried. Other bytes may share the hash, so they
      // are compared in full, and a match shorter than 3 is dropped for a literal.
      const int32_t cand = head[h];
      head[h] = int32_t(i);
      if (cand >= 0 && i - size_t(cand) <= 32768) {
        const size_t most = n - i < 258 ? n - i : 258;
        while (len < most && p[size_t(cand) + len] == p[i + len]) ++len;
        dist = i - size_t(cand);
      }
    }
    if (len < 3) {
      w.literal(p[i++]);
      continue;
    }
    int li = 28;
    while (kLenBase[li] > len) --li;
    w.literal(257 + li);
    w.put(uint32_t(len - kLenBase[li]), kLenExtra[li]);
    int di = 29;
    while (kDistBase[di] > dist) --di;
    w.code(uint32_t(di), 5);
    w.put(uint32_t(dist - kDistBase[di]), kDistExtra[di]);
    // Positions inside the repeat are entered too, so that later data can match from them; `i`
    // itself is already in.
    for (size_t k = 1; k < len && i + k + 3 <= n; ++k) head[hash(i + k)] = int32_t(i + k);
    i += len;
  }
  w.literal(256);
  // The checksum must start on a whole byte. Empty input gives 78 01 03 00 00 00 00 01.
  w.flush();
  const uint32_t sum = adler32(p, n);
  for (int k = 3; k >= 0; --k) w.out.push_back(uint8_t(sum >> 8 * k));
  return std::move(w.out);
}

std::optional<std::vector<uint8_t>> zlib_unpack(const uint8_t* p, size_t n, size_t expected) {
  // Two header bytes and four of checksum are the least. The header as a big-endian number must
  // divide by 31 (0x7801 is 31 * 991), and a preset dictionary is refused.
  if (n < 6 || (p[0] & 0x0F) != 8 || (p[0] << 8 | p[1]) % 31 != 0 || (p[1] & 0x20)) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(expected);
  Inflater inf(p + 2, n - 6, out, expected);
  // The deflate data must end right where the checksum starts.
  if (!inf.run() || out.size() != expected || 2 + inf.consumed() != n - 4) return std::nullopt;
  const uint32_t sum = uint32_t(p[n - 4]) << 24 | p[n - 3] << 16 | p[n - 2] << 8 | p[n - 1];
  if (sum != adler32(out.data(), out.size())) return std::nullopt;
  return out;
}

// There is no checksum here and the input need not be used up, so the caller compares the CRC, as
// Reader::data does. `expected` is reserved before anything is read and has to be bounded
// beforehand; Reader::entries does that through its total.
std::optional<std::vector<uint8_t>> inflate_raw(const uint8_t* p, size_t n, size_t expected) {
  std::vector<uint8_t> out;
  out.reserve(expected);
  Inflater inf(p, n, out, expected);
  if (!inf.run() || out.size() != expected) return std::nullopt;
  return out;
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
  // Built once, on the first call. An entry holds the effect of eight one-bit steps, so the loop
  // over the input takes a whole byte at a time.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ c >> 1 : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ c >> 8;
  return c ^ 0xFFFFFFFFu;
}

}  // namespace ev40
