// Placing things in the board's memory before it runs: ELF images where they are linked, raw
// files at an address (`--load FILE@ADDR`), and the media assets a manifest lists (`--assets DIR`).
// Everything is checked before the first byte is written, so a rejected input leaves the board
// untouched.
#pragma once
#include <cstdint>
#include <string>

#include "host/elf.h"

namespace ev40 {

class Board;

// Loads an ELF image: segments placed, bytes beyond the file's zeroed, entry point handed to the
// boot ROM. Throws InputError.
ElfImage load_elf(Board& board, const std::string& path);
void place_elf(Board& board, const ElfImage& img);

struct RawLoad {
  std::string file;
  uint32_t addr;
};
// Parses "FILE@ADDR" (ADDR in hex with 0x, or decimal; the last '@' splits). Throws InputError.
RawLoad parse_load_spec(const std::string& spec);
// Parses an address: 0x-prefixed hex or decimal, 32 bits. Returns false if malformed.
bool parse_address(const std::string& s, uint32_t& out);
// Places a raw file at `addr`. `where` prefixes error messages (e.g. "manifest.txt:3: "). With
// `image`, a file that would reach into one of its segments is refused.
void load_raw(Board& board, const std::string& path, uint32_t addr, const std::string& where = "",
              const ElfImage* image = nullptr);
// Why [addr, addr + len) may not receive a file next to `image` ("would overwrite the image's
// segment at 0x..."), or "" when it may.
std::string image_overlap(const ElfImage* image, uint32_t addr, uint64_t len);

}  // namespace ev40
