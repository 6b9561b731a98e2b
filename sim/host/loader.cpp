/*
 * Copies ELF segments and planned files into the board's memory, and parses the addresses that say
 * where files go. For an image, place_elf writes the segments, sets the entry point and leaves a
 * callback that writes the segments again on a device reset. Other files gather in a LoadPlan,
 * whose add throws on a bad range, and place writes them afterwards. image_overlap joins the two
 * paths by keeping files out of the image's segments.
 */
#include "host/loader.h"

#include <cstdio>

#include "board/board.h"

namespace ev40 {

namespace {
void place_segments(Board& board, const ElfImage& img) {
  for (const ElfSegment& s : img.segments) {
    board.load_bytes(s.addr, s.data.data(), uint32_t(s.data.size()));
    // Memory beyond the file's bytes is zeroed explicitly, on a reset too, when the program may
    // have written there: 0x300 file bytes of a 0x500-byte segment leave 0x200 zeros at addr +
    // 0x300.
    if (s.memsz > s.data.size()) {
      const std::vector<uint8_t> zeros(s.memsz - s.data.size(), 0);
      board.load_bytes(s.addr + uint32_t(s.data.size()), zeros.data(), uint32_t(zeros.size()));
    }
  }
}
}  // namespace

void place_elf(Board& board, const ElfImage& img) {
  place_segments(board, img);
  board.set_entry(img.entry);
  // The callback keeps its own copy of the image, so the caller's may go away; the board is held
  // by reference.
  board.on_device_reset = [&board, img] { place_segments(board, img); };
}

ElfImage load_elf(Board& board, const std::string& path) {
  ElfImage img = read_elf(path);
  place_elf(board, img);
  return img;
}

bool parse_address(const std::string& s, uint32_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  // A bare 0x is too short for this branch and then fails as decimal at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Checking after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // value cannot wrap: 0x100000000 is refused at its ninth digit.
    if (v > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(v);
  return true;
}

RawLoad parse_load_spec(const std::string& spec) {
  const size_t at = spec.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == spec.size())
    throw InputError("--load " + spec + ": expected FILE@ADDR");
  RawLoad r{spec.substr(0, at), 0};
  if (!parse_address(spec.substr(at + 1), r.addr))
    throw InputError("--load " + spec + ": bad address '" + spec.substr(at + 1) + "'");
  return r;
}

std::string image_overlap(const ElfImage* image, uint32_t addr, uint64_t len) {
  if (!image || len == 0) return "";
  for (const ElfSegment& s : image->segments)
    if (addr < uint64_t(s.addr) + s.memsz && s.addr < uint64_t(addr) + len) {
      char a[16];
      std::snprintf(a, sizeof a, "0x%08x", s.addr);
      return std::string("would overwrite the image's segment at ") + a + " (" + std::to_string(s.memsz) + " bytes)";
    }
  return "";
}

void LoadPlan::add(const std::string& where, const std::string& name, std::string label, uint32_t addr,
                   std::vector<uint8_t> bytes) {
  char a[16];
  std::snprintf(a, sizeof a, "0x%08x", addr);
  const std::string what = where + name + ": " + std::to_string(bytes.size()) + " bytes at " + a + " ";
  const std::string problem = MemoryMap::placement_problem(addr, bytes.size());
  if (!problem.empty()) throw InputError(what + "would be " + problem);
  if (const std::string over = image_overlap(image_, addr, bytes.size()); !over.empty()) throw InputError(what + over);
  // Two files over the same bytes: the later one would silently destroy part of the earlier.
  const uint64_t end = uint64_t(addr) + bytes.size();
  for (const Entry& e : entries_)
    if (!bytes.empty() && !e.bytes.empty() && addr < uint64_t(e.addr) + e.bytes.size() && e.addr < end)
      throw InputError(what + "would overlap " + e.label);
  // Reached only when all checks have passed, so a refused file leaves the plan as it was.
  entries_.push_back({addr, std::move(bytes), name, std::move(label)});
}

void LoadPlan::add_file(const std::string& where, const std::string& path, std::string label, uint32_t addr) {
  std::vector<uint8_t> bytes;
  try {
    bytes = read_file(path);
  } catch (const InputError& e) {
    throw InputError(where + e.what());
  }
  add(where, path, std::move(label), addr, std::move(bytes));
}

void LoadPlan::place(Board& board) const {
  for (const Entry& e : entries_) {
    board.load_bytes(e.addr, e.bytes.data(), uint32_t(e.bytes.size()));
    board.name_loaded(e.addr, uint32_t(e.bytes.size()), e.name);
  }
}

void load_raw(Board& board, const std::string& path, uint32_t addr, const std::string& where,
              const ElfImage* image) {
  LoadPlan plan(image);
  plan.add_file(where, path, path, addr);
  plan.place(board);
}

}  // namespace ev40
