// Snapshot files: the whole board (Board::state) at one moment, and what the runner needs to
// go on from it, in a versioned, checked file.
//
// Layout (little-endian): "EV40SNAP", u32 format version, u32 0, u64 length of the state,
// u64 length of the packed state, u32 CRC-32 of the state, u32 0, then the state packed with
// zlib. The state starts with the snapshot's own section (time, the image it was taken with,
// the WAV's position) and goes on with the board's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "board/board.h"
#include "host/elf.h"

namespace ev40 {

constexpr uint32_t kSnapshotVersion = 1;

struct SnapshotInfo {
  uint64_t image_id = 0;                 // image_identity of the image that ran
  std::optional<uint64_t> wav_frames;    // frames of sound written so far, when a WAV was kept
};

// A name for an image's contents: FNV-1a 64 over its entry point and loaded segments.
uint64_t image_identity(const ElfImage& image);

// Writes the board and `info` to `path`; throws InputError naming `option`, the file and why.
void save_snapshot(const std::string& option, const std::string& path, Board& board, const SnapshotInfo& info);
// Puts the board in the state `path` holds and returns its info; a file that is not a
// snapshot, another version, truncated or corrupt is refused with InputError naming `option`,
// the file and the problem (the board must then not be used).
SnapshotInfo load_snapshot(const std::string& option, const std::string& path, Board& board);

}  // namespace ev40
