/*
 * Turns a 4-bit-per-pixel frame buffer in guest memory into panel levels, driven by a single
 * self-renewing event. A write to LCDCON1 or a clock change arms or cancels that event; other
 * registers are only stored and take effect when a frame end reads them. Each frame end scans the
 * buffer with the registers as they are then, and ends in a new picture, no change, or a dark
 * panel. The raw bytes, register key and memory count of the last good scan stand for the picture
 * on show, so whatever darkens the panel must also drop have_raw_.
 */
#include "soc/lcd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ev40 {
namespace {

// Register fields.
constexpr uint32_t kEnvid = 1u << 0;
inline uint32_t clkval(uint32_t con1) { return (con1 >> 12) & 0x3FF; }
inline uint32_t wlh(uint32_t con1) { return (con1 >> 10) & 3; }
inline uint32_t wdly(uint32_t con1) { return (con1 >> 8) & 3; }
inline uint32_t dismode(uint32_t con1) { return (con1 >> 5) & 3; }
inline uint32_t lineval(uint32_t con2) { return con2 & 0x3FF; }
inline uint32_t hozval(uint32_t con2) { return (con2 >> 10) & 0x7FF; }
inline uint32_t lineblank(uint32_t con2) { return (con2 >> 21) & 0x7FF; }
inline uint32_t modesel(uint32_t sa1) { return (sa1 >> 27) & 3; }
inline uint32_t lcdbank(uint32_t sa1) { return (sa1 >> 21) & 0x3F; }
inline uint32_t lcdbaseu(uint32_t sa1) { return sa1 & 0x1FFFFF; }
inline uint32_t lcdbasel(uint32_t sa2) { return sa2 & 0x1FFFFF; }
inline bool bswp(uint32_t sa2) { return (sa2 >> 29) & 1; }
inline uint32_t pagewidth(uint32_t sa3) { return sa3 & 0x1FF; }
inline uint32_t offsize(uint32_t sa3) { return (sa3 >> 9) & 0x7FF; }

constexpr uint32_t kModeGrey16 = 2;
constexpr uint32_t kDis4Single = 1;
constexpr uint32_t kDis8Single = 2;

}  // namespace

// levels_ has its full size from the start, so levels() and hash() describe a dark panel before
// the first frame.
Lcd::Lcd(const Clock& clock, Scheduler& sched)
    : clock_(clock), sched_(sched), frame_ev_([this] { frame_end(); }, Event::kDevice, [this] { return frame_quiet(); }, Event::kUnseen),
      levels_(kWidth * kHeight, kDark) {}

// The event's callbacks capture this, so it must not stay scheduled past the object's life.
Lcd::~Lcd() { sched_.cancel(frame_ev_); }

// Clears the registers directly instead of through write(), so the event has to be cancelled here.
// Listeners hear of it only if a picture was showing.
void Lcd::reset() {
  sched_.cancel(frame_ev_);
  regs_.fill(0);
  have_raw_ = false;
  if (shown_on_) go_dark();
}

uint32_t Lcd::read(uint32_t offset, Width w) {
  if (offset >= kSize) return 0;
  uint32_t v = regs_[offset / 4];
  if (w == Width::Word) return v;
  // Moves the addressed lane down to bit 0: with 0x12345678 stored, a byte read at offset 1 shifts
  // by 8 and gives 0x56.
  v >>= (offset & 3) * 8;
  return w == Width::Byte ? (v & 0xFF) : (v & 0xFFFF);
}

void Lcd::write(uint32_t offset, uint32_t value, Width w) {
  if (offset >= kSize) return;
  // Must be sampled before the store, since active() reads ENVID from the register about to
  // change.
  bool was = active();
  regs_[offset / 4] = write_lanes(regs_[offset / 4], offset, value, w);
  if (offset / 4 == LCDCON1 / 4) set_active(was);
}

// The gate has already switched when this is called, so active() gives the new state; the armed
// event tells whether frames ran before.
void Lcd::clock_changed() { set_active(frame_ev_.armed()); }

void Lcd::set_active(bool was) {
  if (was == active()) return;
  if (active()) {
    start_frames();
  } else {
    // Video output stops: the panel goes dark at once.
    sched_.cancel(frame_ev_);
    have_raw_ = false;
    go_dark();
  }
}

// With CLKVAL 4, HOZVAL 79, WLH and WDLY 0, LINEBLANK 10 and LINEVAL 239, a line takes 80 * 8 + 4
// + 4 + 80 = 728 cycles and a frame 240 * 728 = 174720. Even all-zero registers give 12 cycles, so
// the next frame end always lies later than the last.
Picos Lcd::frame_picos() const {
  uint32_t con1 = regs_[LCDCON1 / 4], con2 = regs_[LCDCON2 / 4];
  uint64_t vclk = 2ull * std::max<uint32_t>(clkval(con1), 2);  // mclk cycles per VCLK
  uint64_t line = (hozval(con2) + 1) * vclk + 4 * (wlh(con1) + 1) + 4 * (wdly(con1) + 1) +
                  8ull * lineblank(con2);
  return (lineval(con2) + 1) * line * clock_.cycle_picos();
}

void Lcd::start_frames() { sched_.schedule(frame_ev_, clock_.now() + frame_picos()); }

void Lcd::frame_end() {
  ++frames_;
  Levels next;
  if (!scan(next)) {
    // Without this, a later scan of unchanged bytes would report "same picture" and leave the
    // panel dark.
    have_raw_ = false;
    go_dark();
  } else if (!next.empty()) {
    levels_.swap(next);
    shown_on_ = true;
    if (on_frame) on_frame(levels_, true);
  }
  // The next frame follows this one without a gap, wherever the run loop noticed this one.
  sched_.schedule(frame_ev_, frame_ev_.when() + frame_picos());
}

void Lcd::go_dark() {
  // Frame ends that keep failing call this each time; only the first one reports the change.
  if (!shown_on_) return;
  shown_on_ = false;
  std::fill(levels_.begin(), levels_.end(), kDark);
  if (on_frame) on_frame(levels_, false);
}

void Lcd::unsupported(Unsupported reason, const char* what) {
  if (on_unsupported) on_unsupported(reason, what);
}

// Returns false when the set-up cannot be shown (the panel is then dark). On success `out` is
// left empty when the picture is the same as at the last frame end, else it holds the levels.
bool Lcd::scan(Levels& out) {
  uint32_t con1 = regs_[LCDCON1 / 4], con2 = regs_[LCDCON2 / 4];
  uint32_t sa1 = regs_[LCDSADDR1 / 4], sa2 = regs_[LCDSADDR2 / 4], sa3 = regs_[LCDSADDR3 / 4];
  if (modesel(sa1) != kModeGrey16) {
    char m[80];
    std::snprintf(m, sizeof m, "display mode MODESEL=%u (only 16-level grey is shown)",
                  modesel(sa1));
    unsupported(kModeSel, m);
    return false;
  }
  uint32_t dis = dismode(con1);
  if (dis != kDis4Single && dis != kDis8Single) {
    char m[80];
    std::snprintf(m, sizeof m, "panel interface DISMODE=%u (only single scan is shown)", dis);
    unsupported(kDisMode, m);
    return false;
  }
  // The base fields count half-words within a 4 MB bank: bank 0x30 with base 0x1000 gives
  // 0x0C002000. The end address is exclusive.
  uint32_t start = (lcdbank(sa1) << 22) | (lcdbaseu(sa1) << 1);
  uint32_t end = (lcdbank(sa1) << 22) | (lcdbasel(sa2) << 1);
  if (end <= start) {
    char m[96];
    std::snprintf(m, sizeof m, "frame buffer end 0x%08x not above its start 0x%08x", end,
                  start);
    unsupported(kBufferOrder, m);
    return false;
  }
  // Widened to whole words because the byte flip below can reach any byte of a word that the
  // buffer only partly covers.
  uint32_t lo = start & ~3u, hi = (end + 3) & ~3u;
  const uint8_t* mem = memory_ ? memory_(lo, hi - lo) : nullptr;
  if (!mem) {
    char m[96];
    std::snprintf(m, sizeof m, "frame buffer 0x%08x..0x%08x is not in memory", start, end - 1);
    unsupported(kBufferOutside, m);
    return false;
  }

  // Unchanged registers and bytes since the last frame end: nothing to do.
  const Key k = key();
  const size_t n = hi - lo;
  const uint64_t version = memory_version ? memory_version() : 0;
  // The count is tried first to spare the byte comparison. If it moved but the bytes match, the
  // new count is kept so that the next frame end can take the short way again.
  if (have_raw_ && last_raw_.size() == n && k == last_key_ &&
      ((memory_version && version == raw_version_) || std::memcmp(last_raw_.data(), mem, n) == 0)) {
    raw_version_ = version;
    return true;
  }
  have_raw_ = true;
  last_raw_.assign(mem, mem + n);
  last_key_ = k;
  raw_version_ = version;

  // HOZVAL 79 on a 4-bit interface, or 39 on an 8-bit one, gives 320 pixels. PAGEWIDTH counts
  // half-words of four pixels, so 80 also covers 320, and with OFFSIZE 0 the stride is 160 bytes.
  uint32_t width = (hozval(con2) + 1) * (dis == kDis4Single ? 4 : 8);
  uint32_t height = lineval(con2) + 1;
  uint32_t line_px = std::min<uint32_t>({width, kWidth, pagewidth(sa3) * 4});
  uint32_t rows = std::min<uint32_t>(height, kHeight);
  uint32_t stride = (pagewidth(sa3) + offsize(sa3)) * 2;
  // Without byte swapping the DMA shows each word's bytes from the most significant down.
  uint32_t flip = bswp(sa2) ? 0 : 3;

  // Starting all dark leaves black whatever a smaller picture, or a buffer that ends early, does
  // not cover.
  out.assign(kWidth * kHeight, kDark);
  for (uint32_t y = 0; y < rows; ++y) {
    uint32_t line = start + y * stride;
    uint8_t* row = out.data() + y * kWidth;
    for (uint32_t x = 0; x < line_px; x += 2) {
      uint32_t a = line + x / 2;
      if (a >= end) break;
      // With flip 3, offsets 0, 1, 2, 3 of a word read bytes 3, 2, 1, 0. The high nibble is the
      // left pixel.
      uint8_t b = mem[(a ^ flip) - lo];
      row[x] = b >> 4;
      if (x + 1 < line_px) row[x + 1] = b & 0xF;
    }
  }
  // A changed timing field or an unseen byte forces a decode yet may give the same levels. While
  // the panel is dark the result is kept even if equal, because an all-black picture must still be
  // reported as on.
  if (shown_on_ && out == levels_) out.clear();
  return true;
}

// ENVID is left out as it shapes no pixel.
Lcd::Key Lcd::key() const {
  return {regs_[LCDCON1 / 4] & ~kEnvid, regs_[LCDCON2 / 4], regs_[LCDSADDR1 / 4], regs_[LCDSADDR2 / 4],
          regs_[LCDSADDR3 / 4]};
}

// The next frame end would fetch what the last one fetched: it changes nothing anyone sees.
bool Lcd::frame_quiet() const {
  // After a failed scan have_raw_ is false, so frame ends that report an unsupported set-up are
  // not quiet; without memory_version none are.
  return have_raw_ && memory_version && memory_version() == raw_version_ && key() == last_key_;
}

std::string Lcd::hash_of(const Levels& levels) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t l : levels) {
    h ^= l;
    h *= 0x100000001b3ull;
  }
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
  return s;
}

std::string Lcd::hash() const { return hash_of(levels_); }

std::vector<uint8_t> Lcd::to_grey8(const Levels& levels) {
  std::vector<uint8_t> g(levels.size());
  // Level 0 becomes 15 * 17 = 255, level 5 becomes 170 and level 15 becomes 0.
  for (size_t i = 0; i < levels.size(); ++i) g[i] = static_cast<uint8_t>((15 - (levels[i] & 15)) * 17);
  return g;
}

// Reads have no side effects; a write repeats unnoticed when it stores what is there.
Picos Lcd::repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const {
  if (!write || offset >= kSize) return kUntilNextEvent;
  const uint32_t reg = regs_[offset / 4];
  return write_lanes(reg, offset, value, w) == reg ? kUntilNextEvent : kNotRepeatable;
}

// levels_ and last_raw_ travel with have_raw_, which promises that they match: the first frame end
// after loading may find nothing changed and keep levels_ as it is.
void Lcd::state(StateIO& io) {
  io.fields(regs_, last_key_, shown_on_, have_raw_, frames_);
  io.seq(levels_);
  io.seq(last_raw_);
  io.event(sched_, frame_ev_);
  // The memory's change count starts afresh: compare the bytes at the next frame instead.
  if (io.loading()) raw_version_ = UINT64_MAX;
}

}  // namespace ev40
