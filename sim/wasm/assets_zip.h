// An assets folder packed as a zip file, for the page that has no folders to hand over but a
// file the user picked or dropped. The zip is unpacked into a folder of the (in-memory) file
// system, which then loads as any assets folder does, through add_assets and its checks and
// messages: a manifest line naming a file outside the folder, a missing asset and the rest read
// exactly as they do for `ev40sim run --assets`.
//
// A zip made by `zip -r` of the folder's contents, or of the folder itself (its name the one
// top-level directory), is read either way: the assets folder is the zip's root when that holds
// `manifest.txt`, else the one top-level directory that does (other top-level entries, such as
// the __MACOSX/ a Mac's archiver adds, are left out).
//
// The archive is checked before anything is written: it must be one plain zip file (stored or
// deflated entries, no encryption, not split), each entry's data within the file and matching
// its size and CRC, each name relative and without `..`; and all it holds may unpack to no
// more than kMaxUnpacked bytes, so that a small zip cannot make the page fill its memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

constexpr uint64_t kMaxUnpacked = 64ull << 20;

// Unpacks the zip file `bytes` (called `name` in messages, as the user knows it) into a new
// folder under `into` and returns that folder's name: the zip's top-level directory holding
// the manifest, else the zip's name without ".zip", so that messages about the manifest name
// the folder the user zipped. Throws InputError.
std::string unpack_assets_zip(const std::string& name, const std::vector<uint8_t>& bytes, const std::string& into);

}  // namespace ev40
