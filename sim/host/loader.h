// Placing things in the board's memory before it runs: ELF images where they are linked, raw
// files at an address (`--load FILE@ADDR`), and the media assets a manifest lists (`--assets DIR`).
// Everything is checked before the first byte is written, so a rejected input leaves the board
// untouched.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// Files to place next to an image — raw files (`--load`) and the manifest's assets — checked
// against the memory map, the image's segments and each other before any byte is written, so a
// rejected input leaves the board untouched.
class LoadPlan {
 public:
  explicit LoadPlan(const ElfImage* image = nullptr) : image_(image) {}
  // Adds `bytes` at `addr`. `where` prefixes messages ("--load: ", "manifest.txt:3: "), `name`
  // is the file as the user wrote it, `label` how a later entry that overlaps this one names it
  // ("--load pic.bin", "a.raw (line 1)"). Throws InputError.
  void add(const std::string& where, const std::string& name, std::string label, uint32_t addr,
           std::vector<uint8_t> bytes);
  // Reads the file at `path`, then add()s it under that name.
  void add_file(const std::string& where, const std::string& path, std::string label, uint32_t addr);
  // Writes every entry and names it on the board (Board::name_loaded).
  void place(Board& board) const;

 private:
  struct Entry {
    uint32_t addr;
    std::vector<uint8_t> bytes;
    std::string name, label;
  };
  const ElfImage* image_;
  std::vector<Entry> entries_;
};

// Places a raw file at `addr`. `where` prefixes error messages (e.g. "--load: "). With `image`,
// a file that would reach into one of its segments is refused.
void load_raw(Board& board, const std::string& path, uint32_t addr, const std::string& where = "",
              const ElfImage* image = nullptr);
// Why [addr, addr + len) may not receive a file next to `image` ("would overwrite the image's
// segment at 0x..."), or "" when it may.
std::string image_overlap(const ElfImage* image, uint32_t addr, uint64_t len);

}  // namespace ev40
