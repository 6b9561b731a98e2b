#include "soc/memctrl.h"

namespace ev40 {

namespace {
// Values after reset, as the chip documents them.
constexpr uint32_t kResetValues[MemCtrl::kRegs] = {
    0x00000000,                                                                      // BWSCON
    0x00000700, 0x00000700, 0x00000700, 0x00000700, 0x00000700, 0x00000700,        // BANKCON0..5
    0x00018008, 0x00018008,                                                          // BANKCON6..7
    0x00AC0000,                                                                      // REFRESH
    0x00000000,                                                                      // BANKSIZE
    0x00000000, 0x00000000,                                                          // MRSRB6..7
};
}  // namespace

uint32_t MemCtrl::read(uint32_t offset, Width w) {
  const uint32_t i = offset >> 2;
  if (i >= kRegs) return 0;
  return read_lanes(regs_[i], offset, w);
}

void MemCtrl::write(uint32_t offset, uint32_t value, Width w) {
  const uint32_t i = offset >> 2;
  if (i >= kRegs) return;
  regs_[i] = write_lanes(regs_[i], offset, value, w);
}

void MemCtrl::reset() {
  for (int i = 0; i < kRegs; ++i) regs_[i] = kResetValues[i];
}

// Reads have no side effects; writes are never repeated unnoticed.
Picos MemCtrl::repeatable_until(uint32_t, Width, bool write, uint32_t) const {
  return write ? kNotRepeatable : kUntilNextEvent;
}

void MemCtrl::state(StateIO& io) { io.field(regs_); }

}  // namespace ev40
