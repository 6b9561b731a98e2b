// Reading ELF32 little-endian ARM executables: the loadable segments, the entry point and the
// symbol table. Every check that a hostile or damaged file could fail is made here, before
// anything is placed in the board's memory.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

// Bad input to the simulator (a file, an option, a script): the message is the one line shown to
// the user and names the thing and the problem.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  uint32_t addr;               // where it is linked to run (the physical address of the segment)
  uint32_t memsz;              // bytes in memory; those beyond data.size() read as zero
  std::vector<uint8_t> data;   // the file's bytes (filesz)
};

struct ElfSymbol {
  uint32_t value;  // address; bit 0 set for a Thumb function
  uint32_t size;
  uint8_t type;    // STT_OBJECT 1, STT_FUNC 2, ...
};

struct ElfRange {
  uint32_t addr;
  uint32_t size;
  std::string name;  // the section's
};

struct ElfImage {
  std::string path;
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::map<std::string, ElfSymbol> symbols;
  // Loaded sections the program must not write: code and read-only data (allocated, not
  // writable), from the section headers; empty for a stripped file.
  std::vector<ElfRange> readonly;
  // One past the highest loaded address in SDRAM (0 if nothing is loaded there).
  uint32_t sdram_end = 0;
};

// Parses `bytes` (read from `path`, which only names the file in messages). Throws InputError.
ElfImage parse_elf(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads and parses a file. Throws InputError.
ElfImage read_elf(const std::string& path);
// Reads a whole file. Throws InputError naming `path` on failure.
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace ev40
