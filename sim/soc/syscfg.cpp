#include "soc/syscfg.h"

namespace ev40 {

uint32_t SysCfg::read(uint32_t offset, Width w) {
  const uint32_t i = offset >> 2;
  return i < 3 ? read_lanes(regs_[i], offset, w) : 0;
}

void SysCfg::write(uint32_t offset, uint32_t value, Width w) {
  const uint32_t i = offset >> 2;
  if (i >= 3) return;
  // SYSCFG has five defined bits (stall, cache mode, write buffer); the area registers are full words.
  regs_[i] = write_lanes(regs_[i], offset, value, w) & (i == 0 ? 0x1Fu : 0xFFFFFFFFu);
}

void SysCfg::reset() {
  regs_[0] = 0x01;
  regs_[1] = regs_[2] = 0;
}

// Reads have no side effects; writes are never repeated unnoticed.
Picos SysCfg::repeatable_until(uint32_t, Width, bool write, uint32_t) const {
  return write ? kNotRepeatable : kUntilNextEvent;
}

void SysCfg::state(StateIO& io) { io.field(regs_); }

}  // namespace ev40
