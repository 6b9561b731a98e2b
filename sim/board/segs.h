// The board's seven-segment display: a write-only latch on the external bus at 0x02140000
// (bank 1). A write reaches it only while PB6 works as nGCS1 (`selected`); the low byte of the
// write drives the segments, one bit each, 0 lighting it:
//   bit 7 a (top), 6 b (top right), 5 c (bottom right), 4 decimal point, 3 d (bottom),
//   2 e (bottom left), 1 g (middle), 0 f (top left).
// The latch has no reset input: a reset of the chip leaves it showing what it showed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/device.h"

namespace ev40 {

class SegDisplay : public Device {
 public:
  static constexpr uint32_t kBase = 0x02140000;
  static constexpr uint32_t kSize = 4;
  static constexpr uint8_t kDark = 0xFF;

  SegDisplay() = default;

  const char* name() const override { return "segs"; }
  uint32_t read(uint32_t offset, Width w) override;  // write-only: the bus reads 0xFF
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override {}
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  uint8_t pattern() const { return pattern_; }

  // Whether the latch's chip select works (PB6 in its nGCS1 function); unset means always.
  std::function<bool()> selected;
  // The pattern shown changed.
  std::function<void(uint8_t)> on_change;

  // The hexadecimal digit (0..15) that `pattern` shows, or -1 when it is none of the sixteen
  // digit patterns (0-9, A, b, C, d, E, F; point dark).
  static int digit(uint8_t pattern);
  // The event-log fields for a pattern: "\"digit\":\"7\"" (digits as 0-9, A-F),
  // "\"off\":true" when dark, else "\"pattern\":N".
  static std::string event_fields(uint8_t pattern);

 private:
  uint8_t pattern_ = kDark;
};

}  // namespace ev40
