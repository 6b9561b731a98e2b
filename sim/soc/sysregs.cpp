#include "soc/sysregs.h"

namespace ev40 {

namespace {
// Narrow accesses see the addressed lanes of the word.
uint32_t lanes(uint32_t word, uint32_t offset, Width w) {
  const uint32_t v = word >> ((offset & 3) * 8);
  return w == Width::Byte ? v & 0xFF : w == Width::Half ? v & 0xFFFF : v;
}
uint32_t merge(uint32_t word, uint32_t offset, uint32_t value, Width w) {
  if (w == Width::Word) return value;
  const uint32_t shift = (offset & 3) * 8;
  const uint32_t mask = (w == Width::Byte ? 0xFFu : 0xFFFFu) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}
}  // namespace

uint32_t SysCfg::read(uint32_t offset, Width w) {
  const uint32_t i = offset >> 2;
  return i < 3 ? lanes(regs_[i], offset, w) : 0;
}

void SysCfg::write(uint32_t offset, uint32_t value, Width w) {
  const uint32_t i = offset >> 2;
  if (i >= 3) return;
  // SYSCFG has five defined bits (stall, cache mode, write buffer); the area registers are full words.
  regs_[i] = merge(regs_[i], offset, value, w) & (i == 0 ? 0x1Fu : 0xFFFFFFFFu);
}

void SysCfg::reset() {
  regs_[0] = 0x01;
  regs_[1] = regs_[2] = 0;
}

uint32_t SbusCon::read(uint32_t offset, Width w) { return offset < 4 ? lanes(value_, offset, w) : 0; }

void SbusCon::write(uint32_t offset, uint32_t value, Width w) {
  if (offset < 4) value_ = merge(value_, offset, value, w);
}

void SbusCon::reset() { value_ = 0x80001B1B; }

}  // namespace ev40
