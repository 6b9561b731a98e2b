// The framing of GDB's remote serial protocol, apart from any socket: `$payload#cs` packets with
// a two-digit checksum, `+`/`-` acknowledgements, the interrupt byte 0x03, the escapes of binary
// data, and the hexadecimal encodings packets use for numbers, registers and memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ev40::rsp {

// The longest payload accepted, as announced in qSupported (PacketSize, in hex: 0x4000).
constexpr size_t kMaxPacket = 0x4000;

// Splits a received byte stream into what the client sent.
class Framer {
 public:
  enum class Kind {
    Packet,       // a packet with a good checksum; `data` is its payload (still escaped)
    Interrupt,    // the interrupt byte 0x03 outside a packet
    BadChecksum,  // a complete packet whose checksum did not match
    TooLong,      // a packet longer than kMaxPacket (its payload dropped)
  };
  struct Item {
    Kind kind;
    std::string data;
  };
  // Appends what `bytes` completes to `out`. Acknowledgements and noise between packets are
  // skipped; a '$' inside a packet starts a new one.
  void feed(std::string_view bytes, std::vector<Item>& out);

 private:
  enum class State { Idle, Data, Sum1, Sum2 } state_ = State::Idle;
  std::string data_;
  size_t length_ = 0;  // payload bytes seen, kept or not
  uint8_t sum_ = 0;
  uint8_t given_ = 0;
  bool sum_bad_ = false;  // the checksum field held a non-hex digit
};

// "$payload#cs", the characters the protocol reserves ('$', '#', '}' and '*') escaped.
std::string frame(std::string_view payload);
// Undoes the '}' escapes of a binary payload (the X packet's data). False if one is truncated.
bool unescape(std::string_view in, std::string& out);

// Hexadecimal: two digits a byte.
std::string to_hex(const uint8_t* p, size_t n);
std::string to_hex(std::string_view s);
bool from_hex(std::string_view hex, std::vector<uint8_t>& out);
// A number in hex, at most 32 bits; false for an empty, non-hex or too large one.
bool parse_u32(std::string_view hex, uint32_t& out);
// A 32-bit register the way packets carry it: target byte order, little-endian here.
std::string reg_hex(uint32_t v);
bool parse_reg(std::string_view hex, uint32_t& out);

// The CRC-32 of qCRC (polynomial 0x04C11DB7, most significant bit first, no final inversion),
// which GDB's compare-sections computes over the file's bytes.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0xFFFFFFFFu);

}  // namespace ev40::rsp
