// The board as a WebAssembly module: a small C API that the Web Worker (worker.js) and the
// Node tools call. Files (the image, the assets, snapshots, recordings) are handed over in
// Emscripten's in-memory file system, so loading them goes through the very checks and one-line
// errors of `ev40sim run`.
//
// One session at a time (session/session.h, the one the native views run): a board with its
// image and assets placed, run a slice at a time as the worker asks, its outputs collected in
// buffers the caller drains between runs:
//   console  UART0's bytes (and semihosting's output when it is on), ISO-8859-1
//   events   the event log as --events writes it, the schema line first
//   sound    played frames, 16-bit stereo, left first, at ev40_sound_rate()
// and the session's sound on simulated time for the WAV download, as `--wav` writes it.
// The LCD panel, the display, the LEDs and the keys are read as they stand. The session keeps
// its history, so the page can take the board back in time (ev40_jump).
//
// Calls that can refuse their input return 0 on success and 2 otherwise, with ev40_error() the
// line to show.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "host/elf.h"
#include "host/eventlog.h"
#include "host/loader.h"
#include "host/manifest.h"
#include "host/recording.h"
#include "host/semihosting.h"
#include "host/snapshot.h"
#include "host/sound_history.h"
#include "session/session.h"
#include "wasm/assets_zip.h"

namespace ev40 {
namespace {

enum Buffer { kConsole, kEvents, kSound, kBuffers };

struct Loaded {
  ev40::Session session;
  Board& board = session.board();
  ElfImage image;
  std::string image_name;  // as the user named it, for messages
  std::unique_ptr<Semihosting> semihosting;
  std::unique_ptr<Replayer> replayer;
  std::string buffers[kBuffers];
  uint32_t lcd_changes = 0;
  SoundHistory sound;
  SoundHistory::Window sound_file;  // the download being read
  std::vector<char> sound_piece;
  std::string events_kept;  // the event log of the current timeline, whole (sent again after a jump)
  double jump_from = 0;     // where the board was before its last jump

  void wire() {
    Board& b = board;
    buffers[kEvents] = events_kept = EventFile::schema_line() + "\n";
    b.log().add_sink([this](const LogEntry& e) {
      const std::string line = EventLog::format(e) + '\n';
      buffers[kEvents] += line;
      events_kept += line;
    });
    b.add_uart0_sink([this](uint8_t c) { buffers[kConsole] += char(c); });
    b.add_lcd_sink([this](const Lcd::Levels&, bool) { ++lcd_changes; });
    b.add_sound_sink(
        [this](StereoFrame f) {
          buffers[kSound].append(reinterpret_cast<const char*>(&f.left), 2);
          buffers[kSound].append(reinterpret_cast<const char*>(&f.right), 2);
          sound.play(f.left, f.right, board.now(), board.iis().frame_picos(), board.iis().sample_rate_hz());
        },
        [this](uint64_t n) { sound.silence(n, board.iis().sample_rate_hz()); });
    sound.set_rate(b.iis().sample_rate_hz());
  }

  // History to go back in from the page, from the board as it is now: a checkpoint every 2 s of
  // board time, within a budget a browser tab can spare. Going back cuts the event log and the
  // sound kept for the downloads back to that moment.
  void keep_history() {
    Timeline::Limits limits;
    limits.interval = 2 * kPicosPerSecond;
    limits.budget = uint64_t(128) << 20;
    Timeline& tl = session.keep_history(limits);
    tl.add_output({[this] { return uint64_t(events_kept.size()); }, [this](uint64_t n) { events_kept.resize(n); }});
    tl.add_output({[this] { return sound.frames(); }, [this](uint64_t n) { sound.cut(n); }});
  }
};

std::unique_ptr<Loaded> g_session;
std::string g_error;
std::string g_unpacked;  // the folder the last zip of assets went to

// Runs `fn`, turning bad input into the status and line the caller shows.
template <typename Fn>
int guarded(Fn&& fn) {
  try {
    fn();
    g_error.clear();
    return 0;
  } catch (const InputError& e) {
    g_error = e.what();
    return 2;
  }
}

// A new session on `elf` (and the assets under `assets`, unless empty), as `ev40sim run` loads
// them: everything checked before anything is placed.
std::unique_ptr<Loaded> open_session(const std::string& elf, const std::string& assets, bool semihosting,
                                      bool fast_forward) {
  auto s = std::make_unique<Loaded>();
  s->image = read_elf(elf);
  s->image_name = elf;
  Board& b = s->board;
  b.set_fast_forward(fast_forward);
  LoadPlan plan(&s->image);
  std::string warnings;
  if (!assets.empty()) add_assets(plan, assets, [&warnings](const std::string& w) { warnings += w + "\n"; });
  plan.place(b);
  place_elf(b, s->image);
  s->wire();
  s->keep_history();
  s->buffers[kConsole] = warnings;
  if (semihosting) {
    Semihosting::Io io;
    Loaded* raw = s.get();
    io.out = [raw](const uint8_t* p, size_t n) { raw->buffers[kConsole].append(reinterpret_cast<const char*>(p), n); };
    io.err = io.out;
    io.in = [](uint8_t*, size_t) -> size_t { return 0; };
    const uint32_t heap = s->image.sdram_end ? s->image.sdram_end : 0x0C100000;
    s->semihosting = std::make_unique<Semihosting>(b, io, elf.substr(elf.rfind('/') + 1), heap);
    s->semihosting->attach();
  }
  return s;
}

// The loaded session's files, as absolute paths (a later load may change the working
// directory), and the image's name as the user gave it.
struct LoadArgs {
  std::string elf, assets, name;
  bool semihosting = false;
};
LoadArgs g_loaded;

}  // namespace
}  // namespace ev40

using namespace ev40;

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* ev40_error() { return g_error.c_str(); }

// Opens a session on the image at `elf` and the assets folder `assets` ("" for none), both in
// the in-memory file system. The session running before stays when this one is refused.
EMSCRIPTEN_KEEPALIVE int ev40_load(const char* elf, const char* assets, int semihosting) {
  return guarded([&] {
    std::unique_ptr<Loaded> s = open_session(elf, assets, semihosting != 0, true);
    g_session = std::move(s);
    const std::string a = assets;
    g_loaded = {std::filesystem::absolute(elf), a.empty() ? a : std::filesystem::absolute(a).string(), elf,
                semihosting != 0};
  });
}

// Fast-forward over passes that change nothing (on by default).
EMSCRIPTEN_KEEPALIVE void ev40_set_fast_forward(int on) {
  if (g_session) g_session->board.set_fast_forward(on != 0);
}

// The board's reset button: keys typed before it are dropped.
EMSCRIPTEN_KEEPALIVE void ev40_reset() {
  if (g_session) g_session->session.reset_button();
}

// A keypad key goes down or comes up, as the browser view takes it: each press a stroke held at
// least long enough to be taken, queued behind the strokes before it.
EMSCRIPTEN_KEEPALIVE void ev40_key(int key, int down) {
  if (!g_session || key < 0 || key >= Keypad::kKeys) return;
  if (down) g_session->session.hold_key(key);
  else g_session->session.let_go_key(key);
}

EMSCRIPTEN_KEEPALIVE void ev40_uart(const char* bytes, int n) {
  if (g_session && n > 0) g_session->board.uart0().feed(std::string(bytes, size_t(n)));
}

// Plays the recording at `path` (the format of --record) on the board's time line from now on:
// each input lands exactly where the recorded run received it.
EMSCRIPTEN_KEEPALIVE int ev40_replay(const char* path) {
  if (!g_session) return 2;
  return guarded([&] {
    Recording rec = read_recording(path);
    // A board gone on from a snapshot has had the inputs before it.
    const Picos now = g_session->board.now();
    g_session->replayer = std::make_unique<Replayer>(g_session->board, std::move(rec),
                                                     now ? std::optional<Picos>(now) : std::nullopt);
  });
}

// Runs the board until `seconds` of board time (or until it stops for another reason) and
// returns why it stopped (StopReason's order: 0 time, ... 3 exit, 5 halted). With
// `may_end_at_repeat` the run may stop early where nothing but repeats of an idle pass would
// follow, and the next run goes on from there: for a view kept to the host's clock, whose
// short runs would otherwise each execute passes fast-forward skips in a long one. The
// session's runs also stop where the history's next checkpoint is due; without
// `may_end_at_repeat` this goes on past it to `seconds`.
EMSCRIPTEN_KEEPALIVE int ev40_run_until(double seconds, int may_end_at_repeat) {
  if (!g_session) return int(StopReason::Halted);
  Session& s = g_session->session;
  const Picos until = seconds_to_picos(seconds);
  for (;;) {
    const StopReason why = s.run_to(until, std::nullopt, may_end_at_repeat != 0);
    if (why != StopReason::Time || may_end_at_repeat || s.now() >= until) return int(why);
  }
}

// The same for a span of board time from now.
EMSCRIPTEN_KEEPALIVE int ev40_run_for(double seconds, int may_end_at_repeat) {
  if (!g_session) return int(StopReason::Halted);
  return ev40_run_until(picos_to_seconds(add_saturated(g_session->board.now(), seconds_to_picos(seconds))),
                        may_end_at_repeat);
}

EMSCRIPTEN_KEEPALIVE double ev40_now() { return g_session ? picos_to_seconds(g_session->board.now()) : 0; }
EMSCRIPTEN_KEEPALIVE double ev40_instructions() {
  return g_session ? double(g_session->board.cpu().instructions()) : 0;
}
EMSCRIPTEN_KEEPALIVE int ev40_exit_status() {
  return g_session && g_session->board.exit_status() ? *g_session->board.exit_status() : -1;
}

// The panel: 320 x 240 levels (0 white .. 15 black), whether it shows, and a count that moves
// whenever the picture changes.
EMSCRIPTEN_KEEPALIVE const uint8_t* ev40_lcd_levels() {
  return g_session ? g_session->board.lcd().levels().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int ev40_lcd_on() { return g_session && g_session->board.lcd().panel_on(); }
EMSCRIPTEN_KEEPALIVE uint32_t ev40_lcd_changes() { return g_session ? g_session->lcd_changes : 0; }

// The display latch's pattern and the digit it shows (-1 for none); the LEDs (bit 0 left, bit 1 right); the keys down (bit n key n)
// and the strokes waiting their turn.
EMSCRIPTEN_KEEPALIVE int ev40_segs() { return g_session ? g_session->board.segs().pattern() : 0xFF; }
EMSCRIPTEN_KEEPALIVE int ev40_digit() { return SegDisplay::digit(uint8_t(ev40_segs())); }
EMSCRIPTEN_KEEPALIVE int ev40_leds() {
  return g_session ? int(g_session->board.leds().left()) | int(g_session->board.leds().right()) << 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int ev40_keys() {
  int keys = 0;
  for (int k = 0; g_session && k < Keypad::kKeys; ++k) keys |= int(g_session->board.keypad().down(k)) << k;
  return keys;
}
// The key (10 for A, 12 for C) of a command waiting for its digit, or -1.
EMSCRIPTEN_KEEPALIVE int ev40_pending() { return g_session ? g_session->session.pending().key() : -1; }
EMSCRIPTEN_KEEPALIVE int ev40_keys_waiting() { return g_session ? int(g_session->session.strokes().waiting()) : 0; }
EMSCRIPTEN_KEEPALIVE int ev40_sound_rate() { return g_session ? int(g_session->board.iis().sample_rate_hz()) : 0; }

// The collected outputs (0 console, 1 events, 2 sound): where they are, how many bytes, and
// emptying them once read.
EMSCRIPTEN_KEEPALIVE const char* ev40_buffer(int which) {
  return g_session && which >= 0 && which < kBuffers ? g_session->buffers[which].data() : "";
}
EMSCRIPTEN_KEEPALIVE int ev40_buffer_size(int which) {
  return g_session && which >= 0 && which < kBuffers ? int(g_session->buffers[which].size()) : 0;
}
EMSCRIPTEN_KEEPALIVE void ev40_buffer_clear(int which) {
  if (g_session && which >= 0 && which < kBuffers) g_session->buffers[which].clear();
}

// Writes the board to `path` in the format of --save-state.
EMSCRIPTEN_KEEPALIVE int ev40_save_state(const char* path) {
  if (!g_session) return 2;
  return guarded([&] {
    SnapshotInfo info;
    info.image_id = image_identity(g_session->image);
    info.wav_frames = g_session->sound.frames();
    save_snapshot("--save-state", path, g_session->board, info);
  });
}

// Puts a fresh board of the loaded image in the state the snapshot at `path` holds (the format
// of --save-state); a refused snapshot leaves the running session as it was.
EMSCRIPTEN_KEEPALIVE int ev40_load_state(const char* path) {
  if (!g_session) {
    g_error = "no image is loaded to go on with";
    return 2;
  }
  return guarded([&] {
    std::unique_ptr<Loaded> s =
        open_session(g_loaded.elf, g_loaded.assets, g_loaded.semihosting, g_session->board.fast_forward());
    s->buffers[kConsole].clear();
    s->image_name = g_loaded.name;
    const SnapshotInfo info = load_snapshot("--load-state", path, s->board);
    s->session.timeline()->restart();  // history starts at the snapshot's moment
    if (info.image_id != image_identity(s->image))
      throw InputError(std::string("--load-state ") + path + ": taken with another image than " + s->image_name);
    // The sound from the snapshot's moment on, as --wav writes it after --load-state.
    const Picos period = s->board.iis().frame_picos();
    s->sound.set_rate(s->board.iis().sample_rate_hz());
    s->sound.start_at(info.wav_frames ? *info.wav_frames : period ? s->board.now() / period : 0);
    g_session = std::move(s);
  });
}

// Going back in time: the board at the latest moment at or before `seconds` it can go back to,
// running on from there as the only future. 1 when it went (the collected outputs are then
// dropped: the page is sent the console and the event log whole again, ev40_kept), else 0.
EMSCRIPTEN_KEEPALIVE int ev40_jump(double seconds) {
  if (!g_session) return 0;
  Loaded& s = *g_session;
  const std::optional<Timeline::Jump> j = s.session.jump_to(seconds_to_picos(std::max(0.0, seconds)));
  if (!j) return 0;
  s.jump_from = picos_to_seconds(j->from);
  for (std::string& b : s.buffers) b.clear();
  return 1;
}
EMSCRIPTEN_KEEPALIVE double ev40_jump_from() { return g_session ? g_session->jump_from : 0; }
// The current timeline's console (0) and event log (1), whole.
EMSCRIPTEN_KEEPALIVE const char* ev40_kept(int which) {
  if (!g_session) return "";
  return which == 0 ? g_session->session.timeline()->console().data() : g_session->events_kept.data();
}
EMSCRIPTEN_KEEPALIVE int ev40_kept_size(int which) {
  if (!g_session) return 0;
  return int(which == 0 ? g_session->session.timeline()->console().size() : g_session->events_kept.size());
}
// How far back the board can go (seconds), and the keys pressed on the current timeline.
EMSCRIPTEN_KEEPALIVE double ev40_history_from() {
  return g_session ? picos_to_seconds(g_session->session.timeline()->first().t) : 0;
}
EMSCRIPTEN_KEEPALIVE int ev40_presses() { return g_session ? int(g_session->session.timeline()->presses().size()) : 0; }
EMSCRIPTEN_KEEPALIVE double ev40_press_time(int i) {
  return g_session ? picos_to_seconds(g_session->session.timeline()->presses().at(size_t(i)).t) : 0;
}
EMSCRIPTEN_KEEPALIVE int ev40_press_key(int i) {
  return g_session ? g_session->session.timeline()->presses().at(size_t(i)).key : 0;
}

// The session's sound as a WAV file, the bytes `ev40sim run --wav` writes for a run ending now:
// ev40_sound_file() fixes what the download holds and returns its size in bytes;
// ev40_sound_read(at, n) is `n` bytes of it from byte `at` (at most 1 MiB at a time).
EMSCRIPTEN_KEEPALIVE double ev40_sound_file() {
  if (!g_session) return 0;
  g_session->board.iis().sync();  // the silence of an idle interface up to now
  g_session->sound_file = g_session->sound.window();
  return double(g_session->sound_file.file_bytes());
}
EMSCRIPTEN_KEEPALIVE const char* ev40_sound_read(double at, int n) {
  if (!g_session || n < 0 || n > (1 << 20)) return nullptr;
  g_session->sound_piece.resize(size_t(n));
  g_session->sound.read(g_session->sound_file, uint64_t(at), g_session->sound_piece.data(), size_t(n));
  return g_session->sound_piece.data();
}

// Unpacks the zip file at `zip` (an assets folder, see assets_zip.h) into a new folder in the
// folder `into`; ev40_unpacked() is that folder's name.
EMSCRIPTEN_KEEPALIVE int ev40_unpack_zip(const char* zip, const char* into) {
  return guarded([&] { g_unpacked = unpack_assets_zip(zip, read_file(zip), into); });
}
EMSCRIPTEN_KEEPALIVE const char* ev40_unpacked() { return g_unpacked.c_str(); }

}  // extern "C"
