// The media assets' manifest: DIR/manifest.txt, one `0xADDRESS FILE [SIZE]` per line (FILE
// relative to DIR, SIZE its length in bytes), blank lines and `#` comments ignored. Every error
// names the manifest and the line.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ev40 {

class Board;
class Guard;
class LoadPlan;
struct ElfImage;

struct ManifestEntry {
  uint32_t addr;
  std::string file;  // as written in the manifest
  std::string path;  // DIR/file
  int line;
  std::optional<uint32_t> size;  // SIZE, when given
};

// Parses the text of a manifest; `name` is used in messages. Throws InputError. It does not look
// at the files: an entry may still name one outside DIR (see asset_files).
std::vector<ManifestEntry> parse_manifest(const std::string& dir, const std::string& name, const std::string& text);
// DIR/manifest.txt, then every file it lists, each resolved (links followed) and checked to lie
// inside DIR: an entry that leads out of it (`../x`, `/etc/passwd`, a link pointing out) is
// refused with InputError naming the manifest's line, so that nothing the board holds comes
// from elsewhere.
std::vector<std::string> asset_files(const std::string& dir);
// Reads DIR/manifest.txt and adds every file it lists to `plan` (which checks that entries
// overlap neither each other, nor what the plan holds already, nor the image). Throws InputError.
// A listed file that cannot be read, or is shorter than its SIZE, is not an error: `warn` gets
// one line naming it (default: stderr) and the rest is loaded, so the product runs with what
// there is. An entry outside DIR, or a file past 64 MiB, is an error.
void add_assets(LoadPlan& plan, const std::string& dir, const std::function<void(const std::string&)>& warn = {});
// Reads DIR/manifest.txt and places every file it lists; warnings go to the board's diagnostics.
// Throws InputError; nothing is placed unless every entry can be. Entries may not overlap each
// other, nor a segment of `image`.
void load_assets(Board& board, const std::string& dir, const ElfImage* image = nullptr);

// Tells `guard` the area of every file DIR/manifest.txt lists (after load_assets placed them).
void protect_assets(Guard& guard, const std::string& dir);

}  // namespace ev40
