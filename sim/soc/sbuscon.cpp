#include "soc/sbuscon.h"

namespace ev40 {

uint32_t SbusCon::read(uint32_t offset, Width w) { return offset < 4 ? read_lanes(value_, offset, w) : 0; }

void SbusCon::write(uint32_t offset, uint32_t value, Width w) {
  if (offset < 4) value_ = write_lanes(value_, offset, value, w);
}

void SbusCon::reset() { value_ = 0x80001B1B; }

// Reads have no side effects; writes are never repeated unnoticed.
Picos SbusCon::repeatable_until(uint32_t, Width, bool write, uint32_t) const {
  return write ? kNotRepeatable : kUntilNextEvent;
}

void SbusCon::state(StateIO& io) { io.field(value_); }

}  // namespace ev40
