/*
 * Carries remote-protocol packets between bytes and payloads, and converts hex fields both ways.
 * Framer::feed() keeps its state between calls, so a packet may arrive split over several reads;
 * it checks the checksum but leaves escapes in, and unescape() is applied only where binary data
 * is expected. frame() does the outgoing side, escaping and checksumming together.
 */
#include "debug/rsp.h"

namespace ev40::rsp {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

void Framer::feed(std::string_view bytes, std::vector<Item>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Data;
          data_.clear();
          length_ = 0;
          sum_ = 0;
        } else if (c == '\x03') {
          // Only between packets is 0x03 an interrupt; inside one it is data. Other idle bytes,
          // such as acks, are skipped.
          out.push_back({Kind::Interrupt, {}});
        }
        break;
      case State::Data:
        if (c == '#') {
          state_ = State::Sum1;
        } else if (c == '$') {
          // A bare '$' cannot occur inside a packet, so it starts a new one and the unfinished one
          // is dropped.
          data_.clear();
          length_ = 0;
          sum_ = 0;
        } else {
          sum_ = uint8_t(sum_ + uint8_t(c));
          // The length keeps counting past the limit while storage stops, which bounds memory and
          // lets the end report TooLong.
          if (++length_ <= kMaxPacket) data_.push_back(c);
        }
        break;
      case State::Sum1: {
        const int d = hex_digit(c);
        sum_bad_ = d < 0;
        given_ = uint8_t(d < 0 ? 0 : d << 4);
        state_ = State::Sum2;
        break;
      }
      case State::Sum2: {
        const int d = hex_digit(c);
        state_ = State::Idle;
        if (length_ > kMaxPacket) {
          // Checked before the checksum, so an oversized packet is reported as such either way.
          out.push_back({Kind::TooLong, {}});
        } else if (sum_bad_ || d < 0 || uint8_t(given_ | d) != sum_) {
          out.push_back({Kind::BadChecksum, {}});
        } else {
          out.push_back({Kind::Packet, std::move(data_)});
        }
        data_.clear();
        break;
      }
    }
  }
}

// The checksum covers the bytes as sent, escapes included: "OK" becomes "$OK#9a", as 0x4f + 0x4b =
// 0x9a.
std::string frame(std::string_view payload) {
  std::string s = "$";
  uint8_t sum = 0;
  for (const char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      s.push_back('}');
      sum = uint8_t(sum + '}');
      const char e = char(c ^ 0x20);
      s.push_back(e);
      sum = uint8_t(sum + uint8_t(e));
    } else {
      s.push_back(c);
      sum = uint8_t(sum + uint8_t(c));
    }
  }
  s.push_back('#');
  s.push_back(kDigits[sum >> 4]);
  s.push_back(kDigits[sum & 15]);
  return s;
}

bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '}') {
      out.push_back(in[i]);
    } else {
      // An escape with nothing after it is malformed. '}' followed by 0x03 yields '#'.
      if (++i >= in.size()) return false;
      out.push_back(char(in[i] ^ 0x20));
    }
  }
  return true;
}

std::string to_hex(const uint8_t* p, size_t n) {
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 15];
  }
  return s;
}

std::string to_hex(std::string_view s) { return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// On failure `out` may hold the bytes decoded so far.
bool from_hex(std::string_view hex, std::vector<uint8_t>& out) {
  out.clear();
  if (hex.size() % 2) return false;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

bool parse_u32(std::string_view hex, uint32_t& out) {
  if (hex.empty()) return false;
  uint64_t v = 0;
  for (const char c : hex) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
    // Tested per digit, so `v` cannot overflow however long the input; leading zeros are accepted,
    // and `out` is untouched on failure.
    if (v > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(v);
  return true;
}

// Least significant byte first: 0x12345678 becomes "78563412", and parse_reg() reverses it.
std::string reg_hex(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return to_hex(b, 4);
}

bool parse_reg(std::string_view hex, uint32_t& out) {
  std::vector<uint8_t> b;
  if (hex.size() != 8 || !from_hex(hex, b)) return false;
  out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Works from the top bit down with no final inversion, as qCRC expects; passing an earlier result
// as `crc` continues it.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace ev40::rsp
