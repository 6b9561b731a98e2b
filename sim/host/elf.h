// Reading ELF32 little-endian ARM executables: the loadable segments, the entry point and the
// symbol table. Every check that a hostile or damaged file could fail is made here, before
// anything is placed in the board's memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/image.h"
#include "host/input_error.h"

namespace ev40 {

// Parses `bytes` (read from `path`, which only names the file in messages). Throws InputError.
ElfImage parse_elf(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads and parses a file. Throws InputError.
ElfImage read_elf(const std::string& path);
// A file larger than anything the board could hold (64 MiB), or an endless one such as a device.
class FileTooLarge : public InputError {
 public:
  using InputError::InputError;
};

// Reads a whole file. Throws InputError naming `path` on failure (FileTooLarge for a file past
// 64 MiB).
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace ev40
