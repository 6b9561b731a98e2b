// The asset manifest's parser on arbitrary text: entries it accepts have a hexadecimal address
// and a file name without blanks, named by their line.
#include <cstdint>
#include <string>

#include "host/elf.h"
#include "host/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const ev40::ManifestEntry& e : ev40::parse_manifest("assets", "manifest.txt", text)) {
      if (e.file.empty() || e.file.find_first_of(" \t\n") != std::string::npos) __builtin_trap();
      if (e.path != "assets/" + e.file || e.line < 1) __builtin_trap();
    }
  } catch (const ev40::InputError&) {
  }
  return 0;
}
