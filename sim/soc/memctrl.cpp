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
  const uint32_t v = regs_[i] >> ((offset & 3) * 8);
  return w == Width::Byte ? v & 0xFF : w == Width::Half ? v & 0xFFFF : v;
}

void MemCtrl::write(uint32_t offset, uint32_t value, Width w) {
  const uint32_t i = offset >> 2;
  if (i >= kRegs) return;
  if (w == Width::Word) {
    regs_[i] = value;
    return;
  }
  const uint32_t shift = (offset & 3) * 8;
  const uint32_t mask = (w == Width::Byte ? 0xFFu : 0xFFFFu) << shift;
  regs_[i] = (regs_[i] & ~mask) | ((value << shift) & mask);
}

void MemCtrl::reset() {
  for (int i = 0; i < kRegs; ++i) regs_[i] = kResetValues[i];
}

}  // namespace ev40
