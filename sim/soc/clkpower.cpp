/*
 * Keeps the clock registers and derives mclk from them. Writes to PLLCON and CLKSLOW and a reset
 * go through recompute(), which calls on_mclk only when the frequency differs. CLKCON writes
 * report through on_gating and on_idle, and wake() ends idle mode.
 */
#include "soc/clkpower.h"

namespace ev40 {

uint32_t ClockPower::pll_hz(uint32_t pllcon) {
  // For the reset value 0x38080, MDIV is 0x38 = 56, PDIV 8 and SDIV 0, so 64 * 8 MHz / 10 = 51.2
  // MHz.
  uint64_t mdiv = (pllcon >> 12) & 0xFF, pdiv = (pllcon >> 4) & 0x3F, sdiv = pllcon & 3;
  return static_cast<uint32_t>((mdiv + 8) * kClkIn / ((pdiv + 2) << sdiv));
}

void ClockPower::reset() {
  pllcon_ = 0x38080;
  clkcon_ = 0x7FF8;
  clkslow_ = 9;
  locktime_ = 0xFFF;
  recompute();
}

void ClockPower::recompute() {
  uint32_t hz;
  if (clkslow_ & 0x10) {
    uint32_t div = clkslow_ & 0xF;
    hz = div ? kClkIn / (2 * div) : kClkIn;
  } else {
    hz = pll_hz(pllcon_);
  }
  if (hz != mclk_) {
    // Stored before the call, so a callback that asks mclk_hz() gets the new value.
    mclk_ = hz;
    if (on_mclk) on_mclk(hz);
  }
}

uint32_t ClockPower::read(uint32_t offset, Width) {
  switch (offset & ~3u) {
    case PLLCON: return pllcon_;
    case CLKCON: return clkcon_;
    case CLKSLOW: return clkslow_;
    case LOCKTIME: return locktime_;
    default: return 0;
  }
}

void ClockPower::write(uint32_t offset, uint32_t value, Width) {
  switch (offset & ~3u) {
    case PLLCON:
      pllcon_ = value & 0xFF3F3;
      recompute();
      break;
    case CLKSLOW:
      clkslow_ = value & 0x3F;
      recompute();
      break;
    case LOCKTIME:
      locktime_ = value & 0xFFF;
      break;
    case CLKCON: {
      uint32_t old = clkcon_;
      clkcon_ = value & 0x7FFF;
      if ((old ^ clkcon_) & 0x7FF8 && on_gating) on_gating();
      // Only a change from 0 to 1 enters idle mode; writing IDLE as 1 again reports nothing.
      if (!(old & kIdle) && (clkcon_ & kIdle) && on_idle) on_idle(true);
      break;
    }
    default:
      break;
  }
}

void ClockPower::wake() {
  if (!(clkcon_ & kIdle)) return;
  clkcon_ &= ~kIdle;
  if (on_idle) on_idle(false);
}

// Reads have no side effects; writes change the clocks or idle the core.
Picos ClockPower::repeatable_until(uint32_t, Width, bool write, uint32_t) const {
  return write ? kNotRepeatable : kUntilNextEvent;
}

void ClockPower::state(StateIO& io) { io.fields(pllcon_, clkcon_, clkslow_, locktime_, mclk_); }

}  // namespace ev40
