// Reading a zip file: its central directory (at the end, found through the end record) lists
// every entry with its sizes, CRC and where its local header lies; the data follows that local
// header. The central directory is what is trusted for sizes: a zip written to a stream has
// zeros in the local headers and the sizes in a descriptor after the data.
#include "wasm/assets_zip.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "host/input_error.h"
#include "host/zpack.h"
#include "wasm/inflate.h"

namespace ev40 {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50, kCentralSignature = 0x02014b50, kLocalSignature = 0x04034b50;
constexpr size_t kEndBytes = 22, kCentralBytes = 46, kLocalBytes = 30;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kStored = 0, kDeflated = 8;

struct Entry {
  std::string name;   // as the zip names it
  std::string path;   // its components joined again, without "." and empty ones; "" for a directory
  uint16_t flags, method;
  uint32_t crc, packed, size, local;
};

class Reader {
 public:
  Reader(const std::string& name, const std::vector<uint8_t>& bytes) : name_(name), z_(bytes) {}

  std::vector<Entry> entries() {
    const size_t end = find_end();
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10))
      throw InputError(name_ + ": split over several files; only a zip file of its own is read");
    const size_t count = u16(end + 10), dir_size = u32(end + 12), dir_at = u32(end + 16);
    if (dir_at > end || dir_size > end - dir_at) damaged("its directory lies outside the file");
    std::vector<Entry> out;
    uint64_t total = 0;
    size_t at = dir_at;
    for (size_t i = 0; i < count; ++i) {
      if (at + kCentralBytes > dir_at + dir_size || u32(at) != kCentralSignature)
        damaged("its directory ends before its last entry");
      Entry e;
      e.flags = u16(at + 8);
      e.method = u16(at + 10);
      e.crc = u32(at + 16);
      e.packed = u32(at + 20);
      e.size = u32(at + 24);
      e.local = u32(at + 42);
      const size_t name_len = u16(at + 28), next = at + kCentralBytes + name_len + u16(at + 30) + u16(at + 32);
      if (next > dir_at + dir_size) damaged("its directory ends before its last entry");
      e.name.assign(reinterpret_cast<const char*>(&z_[at + kCentralBytes]), name_len);
      e.path = inside(e.name);
      total += e.size;
      // Checked on the sizes the directory claims, before anything is unpacked: no entry is
      // unpacked to more than its claimed size.
      if (total > kMaxUnpacked)
        throw InputError(name_ + ": unpacks to more than " + std::to_string(kMaxUnpacked >> 20) +
                         " MiB, more than an assets folder holds");
      out.push_back(std::move(e));
      at = next;
    }
    return out;
  }

  // The bytes of file entry `e`, checked against its size and CRC.
  std::vector<uint8_t> data(const Entry& e) {
    if (e.flags & kFlagEncrypted) throw InputError(name_ + ": " + e.name + ": encrypted; only plain zip files are read");
    if (e.method != kStored && e.method != kDeflated)
      throw InputError(name_ + ": " + e.name + ": packed with method " + std::to_string(e.method) +
                       "; only stored and deflated entries are read");
    const size_t local = e.local;
    if (local > z_.size() || z_.size() - local < kLocalBytes || u32(local) != kLocalSignature)
      entry_damaged(e, "its local header is missing");
    const size_t from = local + kLocalBytes + u16(local + 26) + u16(local + 28);
    if (from > z_.size() || z_.size() - from < e.packed) entry_damaged(e, "its data runs past the end of the file");
    const uint8_t* p = z_.data() + from;
    std::optional<std::vector<uint8_t>> out;
    if (e.method == kStored) {
      if (e.packed == e.size) out.emplace(p, p + e.size);
    } else {
      out = inflate_raw(p, e.packed, e.size);
    }
    if (!out) entry_damaged(e, "its data does not unpack to its size");
    if (crc32_of(out->data(), out->size()) != e.crc) entry_damaged(e, "its data does not match its CRC");
    return std::move(*out);
  }

 private:
  uint16_t u16(size_t at) const { return uint16_t(z_[at] | z_[at + 1] << 8); }
  uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }

  // The end record: the last signature from which the record and its comment reach no further
  // than the file. A file that starts as a zip but has none was cut short.
  size_t find_end() const {
    if (z_.size() >= kEndBytes) {
      const size_t lowest = z_.size() - kEndBytes > 0xFFFF ? z_.size() - kEndBytes - 0xFFFF : 0;
      for (size_t at = z_.size() - kEndBytes + 1; at-- > lowest;)
        if (u32(at) == kEndSignature && at + kEndBytes + u16(at + 20) <= z_.size()) return at;
    }
    if (z_.size() >= 4 && u32(0) == kLocalSignature) damaged("its end is missing (cut short?)");
    throw InputError(name_ + ": not a zip file");
  }

  // The name's components as a path inside the folder; an absolute name or one that climbs out
  // with ".." is refused.
  std::string inside(const std::string& n) const {
    std::string path;
    bool outside = n.empty() || n.front() == '/' || n.find('\0') != std::string::npos;
    for (size_t from = 0; from <= n.size() && !outside;) {
      size_t to = n.find('/', from);
      if (to == std::string::npos) to = n.size();
      const std::string part = n.substr(from, to - from);
      if (part == "..") outside = true;
      else if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
      from = to + 1;
    }
    if (outside) throw InputError(name_ + ": " + n + ": outside the folder (a zip's names are relative, without ..)");
    return n.back() == '/' ? std::string() : path;
  }

  [[noreturn]] void damaged(const std::string& why) const { throw InputError(name_ + ": damaged: " + why); }
  [[noreturn]] void entry_damaged(const Entry& e, const std::string& why) const {
    throw InputError(name_ + ": " + e.name + ": damaged: " + why);
  }

  const std::string& name_;
  const std::vector<uint8_t>& z_;
};

std::string without_zip(const std::string& name) {
  std::string stem = name.substr(name.rfind('/') + 1);
  if (stem.size() > 4) {
    std::string ext = stem.substr(stem.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".zip") stem.resize(stem.size() - 4);
  }
  return stem.empty() || stem == "." || stem == ".." ? "assets" : stem;
}

}  // namespace

std::string unpack_assets_zip(const std::string& name, const std::vector<uint8_t>& bytes, const std::string& into) {
  Reader zip(name, bytes);
  const std::vector<Entry> entries = zip.entries();
  // Where the manifest is: at the root, or in exactly one top-level directory.
  std::string top;
  std::set<std::string> tops;
  bool at_root = false;
  for (const Entry& e : entries) {
    if (e.path == "manifest.txt") at_root = true;
    const size_t slash = e.path.find('/');
    if (slash != std::string::npos && e.path.substr(slash + 1) == "manifest.txt") tops.insert(e.path.substr(0, slash));
  }
  if (!at_root && tops.size() == 1) top = *tops.begin();
  const std::string folder = top.empty() ? without_zip(name) : top;
  const std::string prefix = top.empty() ? "" : top + "/";

  namespace fs = std::filesystem;
  const fs::path root = fs::path(into) / folder;
  std::error_code ec;
  fs::create_directories(root, ec);
  for (const Entry& e : entries) {
    if (e.path.empty() || e.path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::vector<uint8_t> data = zip.data(e);
    const fs::path to = root / e.path.substr(prefix.size());
    fs::create_directories(to.parent_path(), ec);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (ec || !out) throw InputError(name + ": " + e.name + ": cannot be unpacked (a file and a folder of that name?)");
  }
  return folder;
}

}  // namespace ev40
