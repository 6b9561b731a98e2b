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
// Places a raw file at `addr`. `where` prefixes error messages (e.g. "manifest.txt:3: ").
void load_raw(Board& board, const std::string& path, uint32_t addr, const std::string& where = "");

}  // namespace ev40
