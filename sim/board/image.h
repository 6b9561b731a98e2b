// A program image as the board holds it: where its segments go, its entry point, its symbols
// and the ranges it must not write. The host's ELF reader (host/elf.h) fills it in; the host's
// loader and the board's guard read it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ev40 {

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

}  // namespace ev40
