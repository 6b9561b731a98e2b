/*
 * Stores a board as one checked file and restores it. Saving runs info_state and then Board::state
 * into one StateIO, packs the bytes with zlib and puts a fixed header in front. Loading checks the
 * header, lengths and checksum before it touches the board, then makes the same two state calls in
 * the same order on a reader. The image identity is returned to the caller, not compared here.
 */
#include "host/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/zpack.h"

namespace ev40 {

namespace {

constexpr char kMagic[8] = {'E', 'V', '4', '0', 'S', 'N', 'A', 'P'};
// 8 for the magic, then 4 + 4 + 8 + 8 + 4 + 4 = 40; save_snapshot copies exactly this many bytes
// from `head`, so its fields must add up to it.
constexpr size_t kHeader = 40;

void put32(std::vector<uint8_t>& b, uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> 8 * i));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}
// The top byte is widened before the shift, since as an int a value of 0x80 or more would reach
// the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// The runner's part of the state: what to check and where the outputs stand.
void info_state(StateIO& io, SnapshotInfo& info, Picos& t) {
  io.section("snapshot");
  // The optional travels as a flag and a number, 0 when absent. The same statements serve both
  // directions, so the order of the fields is part of the file format.
  uint8_t has_wav = info.wav_frames.has_value();
  uint64_t wav = info.wav_frames.value_or(0);
  io.fields(t, info.image_id, has_wav, wav);
  if (io.loading()) info.wav_frames = has_wav ? std::optional<uint64_t>(wav) : std::nullopt;
}

}  // namespace

uint64_t image_identity(const ElfImage& image) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001b3ull;
  };
  mix(&image.entry, sizeof image.entry);
  for (const ElfSegment& s : image.segments) {
    mix(&s.addr, sizeof s.addr);
    // The size in memory is mixed in besides the data, so a change in it alone also alters the
    // hash.
    mix(&s.memsz, sizeof s.memsz);
    mix(s.data.data(), s.data.size());
  }
  return h;
}

void save_snapshot(const std::string& option, const std::string& path, Board& board, const SnapshotInfo& info) {
  const std::string what = option + " " + path;
  StateIO io = StateIO::writer();
  // info_state takes a reference it may write to when loading, hence the copy of the const `info`.
  SnapshotInfo copy = info;
  Picos t = board.now();
  info_state(io, copy, t);
  board.state(io);
  const std::vector<uint8_t>& state = io.bytes();

  const std::vector<uint8_t> packed = zlib_pack(state.data(), state.size());
  if (packed.empty()) throw InputError(what + ": cannot pack the state");
  std::vector<uint8_t> out(kHeader);
  out.insert(out.end(), packed.begin(), packed.end());
  std::vector<uint8_t> head(kMagic, kMagic + 8);
  put32(head, kSnapshotVersion);
  put32(head, 0);
  put64(head, state.size());
  put64(head, packed.size());
  // Taken over the unpacked state, so on loading it checks the unpacking as well.
  put32(head, crc32_of(state.data(), state.size()));
  put32(head, 0);
  std::memcpy(out.data(), head.data(), kHeader);

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw InputError(what + ": cannot open for writing: " + std::strerror(errno));
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Saved before fclose, which may change errno. fclose also writes out buffered data, so its
  // failure counts as a failed write.
  const int err = errno;
  if (std::fclose(f) != 0 || !written) throw InputError(what + ": write failed: " + std::strerror(written ? errno : err));
}

SnapshotInfo load_snapshot(const std::string& option, const std::string& path, Board& board) {
  const std::string what = option + " " + path;
  std::vector<uint8_t> file;
  try {
    file = read_file(path);
  } catch (const InputError& e) {
    throw InputError(option + ": " + e.what());
  }
  if (file.size() < 8 || std::memcmp(file.data(), kMagic, 8) != 0) throw InputError(what + ": not an ev40sim snapshot");
  if (file.size() < kHeader)
    throw InputError(what + ": truncated (" + std::to_string(file.size()) + " bytes, shorter than the header)");
  const uint32_t version = get32(&file[8]);
  if (version != kSnapshotVersion)
    throw InputError(what + ": snapshot format version " + std::to_string(version) + "; this ev40sim reads version " +
                     std::to_string(kSnapshotVersion));
  const uint64_t state_len = get64(&file[16]), packed_len = get64(&file[24]);
  const uint32_t crc = get32(&file[32]);
  // The subtraction cannot wrap after the header check above, whereas adding to a corrupt
  // `packed_len` could.
  if (file.size() - kHeader < packed_len)
    throw InputError(what + ": truncated (" + std::to_string(file.size()) + " of " +
                     std::to_string(kHeader + packed_len) + " bytes)");
  if (file.size() - kHeader > packed_len) throw InputError(what + ": corrupt (bytes after the end of the state)");
  // Limits the claimed size to 64 MiB before it is passed on to the unpacker.
  if (state_len > (uint64_t(64) << 20)) throw InputError(what + ": corrupt (a state of " + std::to_string(state_len) + " bytes)");
  std::optional<std::vector<uint8_t>> state = zlib_unpack(file.data() + kHeader, packed_len, state_len);
  if (!state) throw InputError(what + ": corrupt (the packed state does not unpack)");
  if (crc32_of(state->data(), state->size()) != crc) throw InputError(what + ": corrupt (checksum mismatch)");

  StateIO io = StateIO::reader(std::move(*state));
  SnapshotInfo info;
  Picos t = 0;
  // From here on the board is being overwritten, so an error leaves it partly loaded.
  try {
    info_state(io, info, t);
    board.state(io);
  } catch (const StateError& e) {
    throw InputError(what + ": corrupt (" + e.what() + ")");
  }
  if (!io.at_end()) throw InputError(what + ": corrupt (state left over after the board's)");
  // The time is kept in the snapshot's own section too, so the restored clock can be checked
  // against it.
  if (board.now() != t) throw InputError(what + ": corrupt (its time does not match the board's clock)");
  return info;
}

}  // namespace ev40
