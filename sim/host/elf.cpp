#include "host/elf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/memmap.h"

namespace ev40 {

namespace {

constexpr uint32_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;
constexpr uint16_t kEtExec = 2, kEmArm = 40;
constexpr uint32_t kPtLoad = 1, kShtSymtab = 2, kShtNobits = 8;

// The caller must know that o + 1 is inside the file. The shift binds tighter than the or, so
// bytes 28 00 read as 0x0028.
uint16_t u16(const std::vector<uint8_t>& b, uint64_t o) { return uint16_t(b[o] | b[o + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, uint64_t o) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would reach
  // the sign bit.
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
  throw InputError(path + ": " + problem);
}

std::string hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}

// Allocated sections without the write flag that lie inside a loaded segment. Called after
// read_symbols, which has checked the section headers' size and extent.
void read_readonly(const std::vector<uint8_t>& b, ElfImage& img) {
  constexpr uint32_t kShfWrite = 1, kShfAlloc = 2;
  const uint32_t shoff = u32(b, 32);
  const uint16_t shnum = u16(b, 48), shstrndx = u16(b, 50);
  if (shoff == 0 || shnum == 0) return;
  uint32_t stroff = 0, strsize = 0;
  if (shstrndx < shnum) {
    const uint64_t st = shoff + uint64_t(shstrndx) * kShdrSize;
    stroff = u32(b, st + 16);
    strsize = u32(b, st + 20);
    // Section names are optional here: a string table that is missing or runs past the file counts
    // as empty, and the sections are still recorded, without a name.
    if (uint64_t(stroff) + strsize > b.size()) strsize = 0;
  }
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t(i) * kShdrSize;
    const uint32_t name = u32(b, sh), flags = u32(b, sh + 8), addr = u32(b, sh + 12), size = u32(b, sh + 20);
    if (!(flags & kShfAlloc) || (flags & kShfWrite) || size == 0) continue;
    bool loaded = false;
    // The whole section must fit in one segment: with a segment at 0x1000 of 0x200 bytes, a
    // section at 0x1100 may have 0x100 bytes but not 0x101.
    for (const ElfSegment& s : img.segments)
      loaded |= addr >= s.addr && uint64_t(addr) + size <= uint64_t(s.addr) + s.memsz;
    if (!loaded) continue;
    std::string n;
    // The search for the NUL stops at the table's end, so an unterminated name is cut there, not
    // refused as in read_symbols.
    if (name < strsize) n.assign(reinterpret_cast<const char*>(&b[stroff + name]), strnlen(reinterpret_cast<const char*>(&b[stroff + name]), strsize - name));
    img.readonly.push_back({addr, size, n});
  }
}

void read_symbols(const std::string& path, const std::vector<uint8_t>& b, ElfImage& img) {
  const uint32_t shoff = u32(b, 32);
  const uint16_t shentsize = u16(b, 46), shnum = u16(b, 48);
  if (shoff == 0 || shnum == 0) return;  // stripped: no symbols, still loadable
  if (shentsize != kShdrSize) fail(path, "bad section header size " + std::to_string(shentsize));
  if (uint64_t(shoff) + uint64_t(shnum) * kShdrSize > b.size()) fail(path, "truncated section headers");
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t(i) * kShdrSize;
    if (u32(b, sh + 4) != kShtSymtab) continue;
    const uint32_t off = u32(b, sh + 16), size = u32(b, sh + 20), link = u32(b, sh + 24);
    if (uint64_t(off) + size > b.size()) fail(path, "truncated symbol table");
    // A link in range keeps the string table's header inside the extent checked above.
    if (link >= shnum) fail(path, "symbol table names a missing string table");
    const uint64_t st = shoff + uint64_t(link) * kShdrSize;
    if (u32(b, st + 4) == kShtNobits) fail(path, "symbol string table has no data");
    const uint32_t stroff = u32(b, st + 16), strsize = u32(b, st + 20);
    if (uint64_t(stroff) + strsize > b.size()) fail(path, "truncated string table");
    // A trailing partial entry is ignored: a size of 40 gives two symbols of 16 bytes and leaves 8
    // unread.
    for (uint64_t s = off; s + kSymSize <= uint64_t(off) + size; s += kSymSize) {
      const uint32_t name = u32(b, s);
      if (name == 0) continue;
      if (name >= strsize) fail(path, "symbol name outside the string table");
      const char* p = reinterpret_cast<const char*>(&b[stroff + name]);
      const size_t n = strnlen(p, strsize - name);
      if (n == strsize - name) fail(path, "unterminated symbol name");
      const uint8_t info = b[s + 12];
      const uint8_t type = info & 0xF, bind = info >> 4;
      if (type == 3 || type == 4) continue;  // sections and files
      std::string key(p, n);
      if (key.empty() || key[0] == '$') continue;  // mapping symbols ($a, $t, $d)
      // Globals win over locals of the same name.
      auto it = img.symbols.find(key);
      // A local (bind 0) only takes a free name, so the first of several locals stays; any other
      // binding overwrites, so the last of those stays.
      if (it != img.symbols.end() && bind == 0) continue;
      img.symbols[key] = {u32(b, s + 4), u32(b, s + 8), type};
    }
    // Only the first symbol table is read.
    return;
  }
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
  // The board holds 10 MiB; anything far larger is the wrong file (or an endless one such as a
  // device), and reading it whole would only exhaust the host's memory.
  constexpr size_t kMaxFile = 64u << 20;
  // Opened without waiting: a named pipe nobody writes to would otherwise hold the run at its
  // open for ever (one left in an assets folder, say). Reads then wait as usual, and such a
  // pipe reads as empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    throw InputError(path + ": cannot open: " + std::strerror(err));
  }
  std::vector<uint8_t> bytes;
  // Read straight into place, in steps the size of the file where it tells its size (a device
  // or a pipe does not), so that a large asset is neither copied twice nor grown piece by piece.
  struct stat st;
  const size_t step = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                          ? std::min<size_t>(size_t(st.st_size) + 1, kMaxFile + 1)
                          : 65536;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + step);
    const size_t n = std::fread(bytes.data() + at, 1, step, f);
    bytes.resize(at + n);
    if (bytes.size() > kMaxFile) {
      std::fclose(f);
      throw FileTooLarge(path + ": larger than 64 MiB, more than the board could hold");
    }
    if (n < step) break;  // the end, or an error (below)
  }
  const int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err) throw InputError(path + ": cannot read: " + std::strerror(err));
  return bytes;
}

ElfImage parse_elf(const std::string& path, const std::vector<uint8_t>& b) {
  // The literal is split because E is a hex digit and would join the \x7f escape.
  if (b.size() < 4 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) fail(path, "not an ELF file");
  if (b.size() < kEhdrSize) fail(path, "truncated ELF header");
  if (b[4] != 1) fail(path, "not a 32-bit ELF file");
  if (b[5] != 1) fail(path, "not a little-endian ELF file");
  if (u16(b, 16) != kEtExec) fail(path, "not an executable (ELF type " + std::to_string(u16(b, 16)) + ")");
  if (u16(b, 18) != kEmArm) fail(path, "not an ARM executable (machine " + std::to_string(u16(b, 18)) + ")");

  ElfImage img;
  img.path = path;
  img.entry = u32(b, 24);
  // Bit 0 set is a Thumb entry point (half-word aligned by construction); an ARM one must be a
  // whole word, or the core would start at the word below it.
  if ((img.entry & 3) == 2) fail(path, "entry point " + hex(img.entry) + " is neither word-aligned (ARM) nor marked as Thumb (bit 0)");
  const uint32_t phoff = u32(b, 28);
  const uint16_t phentsize = u16(b, 42), phnum = u16(b, 44);
  if (phnum == 0) fail(path, "no program headers");
  if (phentsize != kPhdrSize) fail(path, "bad program header size " + std::to_string(phentsize));
  if (uint64_t(phoff) + uint64_t(phnum) * kPhdrSize > b.size()) fail(path, "truncated program headers");

  bool entry_loaded = false;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + uint64_t(i) * kPhdrSize;
    if (u32(b, ph) != kPtLoad) continue;
    // Segments are placed by physical address (ph + 12); the virtual one (ph + 8) is not used.
    const uint32_t off = u32(b, ph + 4), paddr = u32(b, ph + 12), filesz = u32(b, ph + 16),
                   memsz = u32(b, ph + 20);
    if (memsz == 0) continue;
    const std::string seg = "segment " + std::to_string(i);
    // More file bytes than memory bytes would write past the range that the placement and overlap
    // tests below cover.
    if (filesz > memsz) fail(path, seg + " has more file bytes than memory bytes");
    if (uint64_t(off) + filesz > b.size()) fail(path, seg + " is truncated");
    const std::string problem = MemoryMap::placement_problem(paddr, memsz);
    if (!problem.empty())
      fail(path, seg + " at " + hex(paddr) + " (" + std::to_string(memsz) + " bytes) is " + problem);
    // Ranges are half-open: a segment ending at 0x1100 and one starting at 0x1100 touch without
    // overlapping.
    for (const ElfSegment& o : img.segments)
      if (paddr < uint64_t(o.addr) + o.memsz && o.addr < uint64_t(paddr) + memsz)
        fail(path, seg + " at " + hex(paddr) + " overlaps another segment");
    img.segments.push_back({paddr, memsz, std::vector<uint8_t>(b.begin() + off, b.begin() + off + filesz)});
    // One unsigned test covers both ends: with paddr 0x8000 and memsz 0x100, entry 0x8001 gives 1
    // and passes, while 0x7FFC wraps to 0xFFFFFFFC and fails.
    if (img.entry - paddr < memsz) entry_loaded = true;
    if (paddr >= kSdramBase && paddr + memsz > img.sdram_end) img.sdram_end = paddr + memsz;
  }
  if (img.segments.empty()) fail(path, "no loadable segment");
  if (!entry_loaded) fail(path, "entry point " + hex(img.entry) + " is not in a loaded segment");
  read_symbols(path, b, img);
  read_readonly(b, img);
  return img;
}

ElfImage read_elf(const std::string& path) { return parse_elf(path, read_file(path)); }

}  // namespace ev40
