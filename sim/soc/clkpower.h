// The S3C44B0X's clock and power management (base 0x01D80000).
//
// mclk, the clock of the core and of every peripheral, comes from the PLL fed by the board's
// 8 MHz crystal: (MDIV + 8) * 8 MHz / ((PDIV + 2) * 2^SDIV) with PLLCON's MDIV (bits 19..12),
// PDIV (9..4) and SDIV (1..0); 0x38021 gives 64 MHz, the reset value 0x38080 gives 51.2 MHz.
// With CLKSLOW's SLOW_BIT (bit 4) set, mclk is the crystal divided by 2 * SLOW_VAL (bits 3..0;
// 0 means undivided) instead. A new frequency takes effect at once; the PLL's lock time
// (LOCKTIME) is kept as a register but does not stall the core.
//
// CLKCON bits 14..3 switch the peripherals' clocks (bit n: the device of that number, e.g. 3
// timers, 8 UART0, 10 GPIO); bit 2 (IDLE) stops the core until an interrupt request, after which
// it reads back 0. The STOP and SL_IDLE modes (bits 0 and 1) are kept as bits and change
// nothing.
#pragma once
#include <cstdint>
#include <functional>

#include "core/device.h"

namespace ev40 {

class ClockPower : public Device {
 public:
  static constexpr uint32_t kBase = 0x01D80000;
  static constexpr uint32_t kSize = 0x10;
  static constexpr uint32_t PLLCON = 0x00, CLKCON = 0x04, CLKSLOW = 0x08, LOCKTIME = 0x0C;
  static constexpr uint32_t kClkIn = 8'000'000;
  static constexpr uint32_t kIdle = 1u << 2;
  // CLKCON bit numbers of the peripherals' clocks.
  static constexpr int kTimer = 3, kZdma = 4, kSio = 5, kLcd = 6, kBdma = 7, kUart0 = 8,
                       kUart1 = 9, kGpio = 10, kRtc = 11, kAdc = 12, kIic = 13, kIis = 14;

  ClockPower() { reset(); }

  const char* name() const override { return "clkpower"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;  // reports the reset frequency through on_mclk if it changed
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  uint32_t mclk_hz() const { return mclk_; }
  // Whether the clock of peripheral `bit` (3..14) runs.
  bool enabled(int bit) const { return bit >= 3 && bit <= 14 && (clkcon_ >> bit & 1); }
  bool idle() const { return clkcon_ & kIdle; }

  // The board leaves idle mode on an interrupt request: IDLE clears and on_idle(false) follows.
  void wake();

  // mclk changed, in Hz.
  std::function<void(uint32_t)> on_mclk;
  // The core enters (true) or leaves (false) idle mode.
  std::function<void(bool)> on_idle;
  // Peripheral clock bits changed (CLKCON bits 14..3): devices that are gated re-time.
  std::function<void()> on_gating;

  static uint32_t pll_hz(uint32_t pllcon);

 private:
  void recompute();

  uint32_t pllcon_ = 0x38080, clkcon_ = 0x7FF8, clkslow_ = 9, locktime_ = 0xFFF;
  uint32_t mclk_ = 0;
};

}  // namespace ev40
