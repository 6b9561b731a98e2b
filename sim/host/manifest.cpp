#include "host/manifest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "board/board.h"
#include "board/guard.h"
#include "host/elf.h"
#include "host/loader.h"

namespace ev40 {

std::vector<ManifestEntry> parse_manifest(const std::string& dir, const std::string& name, const std::string& text) {
  std::vector<ManifestEntry> out;
  size_t pos = 0;
  for (int line = 1; pos < text.size(); ++line) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string l = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::string where = name + ":" + std::to_string(line) + ": ";
    if (const size_t hash = l.find('#'); hash != std::string::npos) l.erase(hash);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const size_t a0 = l.find_first_not_of(" \t");
    if (a0 == std::string::npos) continue;
    const size_t a1 = l.find_first_of(" \t", a0);
    if (a1 == std::string::npos) throw InputError(where + "expected '0xADDRESS FILE'");
    const std::string addr_text = l.substr(a0, a1 - a0);
    const size_t f0 = l.find_first_not_of(" \t", a1);
    if (f0 == std::string::npos) throw InputError(where + "expected '0xADDRESS FILE'");
    const size_t f1 = l.find_last_not_of(" \t");
    const std::string file = l.substr(f0, f1 + 1 - f0);
    ManifestEntry e{0, file, dir + "/" + file, line};
    if (addr_text.size() < 3 || addr_text[0] != '0' || (addr_text[1] != 'x' && addr_text[1] != 'X') ||
        !parse_address(addr_text, e.addr))
      throw InputError(where + "bad address '" + addr_text + "'");
    if (file.find_first_of(" \t") != std::string::npos) throw InputError(where + "unexpected text after the file name");
    // The name goes to the C library, which would stop at the NUL and open another file.
    if (file.find('\0') != std::string::npos) throw InputError(where + "the file name contains a NUL byte");
    out.push_back(std::move(e));
  }
  return out;
}

void add_assets(LoadPlan& plan, const std::string& dir) {
  const std::string name = dir + "/manifest.txt";
  std::vector<uint8_t> raw;
  try {
    raw = read_file(name);
  } catch (const InputError& e) {
    throw InputError(std::string("--assets: ") + e.what());
  }
  for (const ManifestEntry& e : parse_manifest(dir, name, std::string(raw.begin(), raw.end()))) {
    const std::string where = name + ":" + std::to_string(e.line) + ": ";
    std::vector<uint8_t> bytes;
    try {
      bytes = read_file(e.path);
    } catch (const InputError& err) {
      throw InputError(where + err.what());
    }
    plan.add(where, e.file, e.file + " (line " + std::to_string(e.line) + ")", e.addr, std::move(bytes));
  }
}

void load_assets(Board& board, const std::string& dir, const ElfImage* image) {
  LoadPlan plan(image);
  add_assets(plan, dir);
  plan.place(board);
}

void protect_assets(Guard& guard, const std::string& dir) {
  const std::string name = dir + "/manifest.txt";
  const std::vector<uint8_t> raw = read_file(name);
  for (const ManifestEntry& e : parse_manifest(dir, name, std::string(raw.begin(), raw.end()))) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(e.path, ec);
    if (!ec) guard.protect(e.addr, uint32_t(std::min<uintmax_t>(size, UINT32_MAX)), e.file);
  }
}

}  // namespace ev40
