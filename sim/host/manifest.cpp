#include "host/manifest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "board/board.h"
#include "board/analysis/guard.h"
#include "host/elf.h"
#include "host/loader.h"

namespace ev40 {

std::vector<ManifestEntry> parse_manifest(const std::string& dir, const std::string& name, const std::string& text) {
  std::vector<ManifestEntry> out;
  size_t pos = 0;
  // Blank and comment lines advance the count too, so messages give the line number an editor
  // shows.
  for (int line = 1; pos < text.size(); ++line) {
    size_t eol = text.find('\n', pos);
    // The last line may lack its newline.
    if (eol == std::string::npos) eol = text.size();
    std::string l = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::string where = name + ":" + std::to_string(line) + ": ";
    // The comment is cut before the fields are split, so a file name cannot contain a '#'.
    if (const size_t hash = l.find('#'); hash != std::string::npos) l.erase(hash);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Each field runs from its x0 to its x1, with npos meaning the end of the line: "0x1000 a.raw
    // 512" gives a0 = 0, a1 = 6, f0 = 7, f1 = 12, s0 = 13 and s1 = npos.
    const size_t a0 = l.find_first_not_of(" \t");
    if (a0 == std::string::npos) continue;
    const size_t a1 = l.find_first_of(" \t", a0);
    if (a1 == std::string::npos) throw InputError(where + "expected '0xADDRESS FILE'");
    const std::string addr_text = l.substr(a0, a1 - a0);
    const size_t f0 = l.find_first_not_of(" \t", a1);
    if (f0 == std::string::npos) throw InputError(where + "expected '0xADDRESS FILE'");
    const size_t f1 = l.find_first_of(" \t", f0);
    const std::string file = l.substr(f0, f1 == std::string::npos ? std::string::npos : f1 - f0);
    ManifestEntry e{0, file, dir + "/" + file, line, std::nullopt};
    // parse_address also takes decimal, so the 0x prefix is demanded here: "4096 a.raw" is
    // refused.
    if (addr_text.size() < 3 || addr_text[0] != '0' || (addr_text[1] != 'x' && addr_text[1] != 'X') ||
        !parse_address(addr_text, e.addr))
      throw InputError(where + "bad address '" + addr_text + "'");
    // An optional third field: the file's size in bytes, so that a truncated copy is noticed.
    const size_t s0 = f1 == std::string::npos ? f1 : l.find_first_not_of(" \t", f1);
    if (s0 != std::string::npos) {
      const size_t s1 = l.find_first_of(" \t", s0);
      const std::string size_text = l.substr(s0, s1 == std::string::npos ? std::string::npos : s1 - s0);
      uint32_t size = 0;
      // The digits-only test keeps out hex, which parse_address would accept: a size of 0x200 is
      // refused.
      if (size_text.find_first_not_of("0123456789") != std::string::npos || !parse_address(size_text, size))
        throw InputError(where + "bad size '" + size_text + "' (a number of bytes)");
      e.size = size;
      if (s1 != std::string::npos && l.find_first_not_of(" \t", s1) != std::string::npos)
        throw InputError(where + "unexpected text after the size");
    }
    // The name goes to the C library, which would stop at the NUL and open another file.
    if (file.find('\0') != std::string::npos) throw InputError(where + "the file name contains a NUL byte");
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Whether `path` (resolved) is `root` or lies under it.
bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The file `e` names, resolved; throws InputError when that is outside `root` (DIR resolved).
// An absolute name is refused even when it leads inside: the entry's path is DIR/FILE.
std::string inside(const std::filesystem::path& root, const ManifestEntry& e, const std::string& where) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(root / e.file, ec);
  if (ec || e.file.front() == '/' || !within(root, target))
    throw InputError(where + e.file +
                     ": outside the assets folder (files are named relative to it, and links may not lead out of it)");
  return target.string();
}

// A pipe, a socket or a device: nothing an assets folder holds. Even opened without waiting,
// a pipe another process keeps open for writing would hold the run.
bool special_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::filesystem::path assets_root(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec) throw InputError("--assets " + dir + ": " + ec.message());
  return root;
}

// DIR/manifest.txt's entries, and DIR resolved. The manifest itself may be a link, but not one
// leading out of the folder: its lines would be shown in the messages about them.
struct Manifest {
  std::string name;
  std::filesystem::path root;
  std::vector<ManifestEntry> entries;
};

Manifest read_manifest(const std::string& dir) {
  const std::string name = dir + "/manifest.txt";
  std::vector<uint8_t> raw;
  if (special_file(name)) throw InputError("--assets: " + name + ": not a regular file");
  try {
    raw = read_file(name);
  } catch (const InputError& e) {
    throw InputError(std::string("--assets: ") + e.what());
  }
  const std::filesystem::path root = assets_root(dir);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(name, ec);
  if (ec || !within(root, real))
    throw InputError("--assets: " + name + ": outside the assets folder (links may not lead out of it)");
  return {name, root, parse_manifest(dir, name, std::string(raw.begin(), raw.end()))};
}

}  // namespace

std::vector<std::string> asset_files(const std::string& dir) {
  const Manifest m = read_manifest(dir);
  std::vector<std::string> files{m.name};
  for (const ManifestEntry& e : m.entries) files.push_back(inside(m.root, e, m.name + ":" + std::to_string(e.line) + ": "));
  return files;
}

void add_assets(LoadPlan& plan, const std::string& dir, const std::function<void(const std::string&)>& warn) {
  const Manifest m = read_manifest(dir);
  const auto say = [&](const std::string& line) {
    if (warn) warn(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
  };
  for (const ManifestEntry& e : m.entries) {
    const std::string where = m.name + ":" + std::to_string(e.line) + ": ";
    inside(m.root, e, where);
    // A missing or short asset leaves its area as it is: the product still runs and shows what
    // the others hold. A wrong manifest line, a file too large or one over another stays an error.
    std::vector<uint8_t> bytes;
    if (special_file(e.path)) {
      say("ev40sim: --assets: " + where + e.file + ": not a regular file; its area stays empty");
      continue;
    }
    try {
      bytes = read_file(e.path);
    } catch (const FileTooLarge& err) {
      throw InputError(where + err.what());
    } catch (const InputError& err) {
      say("ev40sim: --assets: " + where + err.what() + "; its area stays empty");
      continue;
    }
    if (e.size && bytes.size() > *e.size)
      throw InputError(where + e.file + ": " + std::to_string(bytes.size()) + " bytes, more than the " +
                       std::to_string(*e.size) + " the manifest gives");
    if (e.size && bytes.size() < *e.size)
      say("ev40sim: --assets: " + where + e.file + ": truncated, " + std::to_string(bytes.size()) + " of " +
          std::to_string(*e.size) + " bytes; the rest of its area stays empty");
    plan.add(where, e.file, e.file + " (line " + std::to_string(e.line) + ")", e.addr, std::move(bytes));
  }
}

void load_assets(Board& board, const std::string& dir, const ElfImage* image) {
  LoadPlan plan(image);
  const Diagnostics::Kind kind = board.diagnostics().add_kind("asset warnings", Diagnostics::Repeat::Capped);
  add_assets(plan, dir, [&](const std::string& line) { board.diagnostics().report(kind, line); });
  // Placing waits until the whole manifest is in the plan, so an error on the last line leaves the
  // board unwritten.
  plan.place(board);
}

void protect_assets(Guard& guard, const std::string& dir) {
  const Manifest m = read_manifest(dir);
  for (const ManifestEntry& e : m.entries) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(inside(m.root, e, m.name + ":" + std::to_string(e.line) + ": "), ec);
    if (!ec) guard.protect(e.addr, uint32_t(std::min<uintmax_t>(size, UINT32_MAX)), e.file);
  }
}

}  // namespace ev40
