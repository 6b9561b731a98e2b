/*
 * Keeps the last byte written to the display and calls on_change only when that byte differs, so
 * rewriting the same digit is silent. repeatable_until applies the same tests as write, which
 * keeps its answer true to what a repeated write would do.
 */
#include "board/segs.h"

#include "board/events.h"

namespace ev40 {

namespace {
constexpr uint8_t kDigits[16] = {0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f,
                                 0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78};
}

uint32_t SegDisplay::read(uint32_t, Width) { return 0xFF; }

void SegDisplay::write(uint32_t, uint32_t value, Width) {
  if (selected && !selected()) return;
  uint8_t p = uint8_t(value);
  if (p == pattern_) return;
  // Stored before the callback runs, so a listener that calls pattern() already sees the new
  // value.
  pattern_ = p;
  if (on_change) on_change(p);
}

int SegDisplay::digit(uint8_t pattern) {
  for (int i = 0; i < 16; ++i)
    if (kDigits[i] == pattern) return i;
  return -1;
}

std::string SegDisplay::event_fields(uint8_t pattern) {
  // Dark is tested first because it matches no digit and would otherwise be logged as a raw
  // pattern.
  if (pattern == kDark) return json_fields({{"off", true}});
  int d = digit(pattern);
  if (d >= 0) return json_fields({{"digit", std::string(1, "0123456789ABCDEF"[d])}});
  return json_fields({{"pattern", pattern}});
}

// Reading is free; a write repeats unnoticed when the latch already shows it (or is not selected).
Picos SegDisplay::repeatable_until(uint32_t, Width, bool write, uint32_t value) const {
  if (!write || (selected && !selected()) || uint8_t(value) == pattern_) return kUntilNextEvent;
  return kNotRepeatable;
}

void SegDisplay::state(StateIO& io) { io.field(pattern_); }

}  // namespace ev40
