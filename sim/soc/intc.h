// The S3C44B0X's interrupt controller (base 0x01E00000).
//
// Sources 0..25 latch a pending bit in INTPND when they request (IrqSink::request), whether or
// not they are masked; writing 1s to I_ISPC (IRQ sources) or F_ISPC (FIQ sources) clears them.
// A pending source that is unmasked, with BIT_GLOBAL (bit 26) clear in INTMSK, asserts the IRQ
// line, or the FIQ line when its INTMOD bit is set; INTCON's I and F bits (0 = on) gate the two
// lines, and its V bit (0 = vectored) selects the vectored IRQ mode.
//
// Priority among IRQ sources follows the chip's two-level arbiter. Four master groups of six
// sources each, then two lone sources:
//   group A: EINT0 EINT1 EINT2 EINT3 | EINT4567 TICK      (bits 25..20)
//   group B: ZDMA0 ZDMA1 BDMA0 BDMA1 | WDT UERR01         (bits 19..14)
//   group C: TIMER0 TIMER1 TIMER2 TIMER3 | TIMER4 TIMER5  (bits 13..8)
//   group D: URXD0 URXD1 IIC SIO | UTXD0 UTXD1            (bits 7..2)
//   then RTC (bit 1), then ADC (bit 0).
// In each group the first four slaves are ranked by a 2-bit priority field (00 first) and the
// last two always follow them; I_PSLV holds one byte of fields per group (A in bits 31..24, D in
// 7..0; within a byte the field of the first slave is bits 7..6). The groups are ranked the same
// way by the low byte of I_PMST, and RTC and ADC always come last. Equal fields fall back to
// the natural order. The rotating modes of I_PMST's upper bits are not modelled: priorities are
// always fixed, which is what start-up selects (I_PMST 0x1F1B, I_PSLV 0x1B1B1B1B: bit 25 first,
// bit 0 last). I_CSLV and I_CMST read 0; I_ISPR reads the bit of the source vector_source()
// names.
#pragma once
#include <cstdint>
#include <functional>

#include "core/device.h"

namespace ev40 {

class Intc : public Device, public IrqSink {
 public:
  static constexpr uint32_t kBase = 0x01E00000;
  static constexpr uint32_t kSize = 0x40;

  static constexpr uint32_t INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0C,
                            I_PSLV = 0x10, I_PMST = 0x14, I_CSLV = 0x18, I_CMST = 0x1C,
                            I_ISPR = 0x20, I_ISPC = 0x24, F_ISPR = 0x38, F_ISPC = 0x3C;

  static constexpr int kSources = 26;
  static constexpr uint32_t kSourceMask = (1u << kSources) - 1;
  static constexpr uint32_t kGlobal = 1u << 26;
  // Sources wired to the board's devices.
  static constexpr int kEint0 = 25, kEint1 = 24, kEint2 = 23, kEint3 = 22, kEint4567 = 21,
                       kTick = 20, kBdma0 = 17, kWdt = 15, kTimer0 = 13, kUrxd0 = 7,
                       kUtxd0 = 3, kRtc = 1;

  Intc() { reset(); }

  const char* name() const override { return "intc"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  void request(int n) override;

  // Line changes, to the core's nIRQ/nFIQ inputs and to the idle wake-up.
  std::function<void(bool)> on_irq;
  std::function<void(bool)> on_fiq;
  // Pending bits just cleared by I_ISPC/F_ISPC: level-triggered sources whose level still
  // holds request again from here.
  std::function<void(uint32_t)> on_cleared;

  // INTPND changed (for signal traces).
  std::function<void(uint32_t pending)> on_pending;

  bool irq() const { return irq_; }
  bool fiq() const { return fiq_; }
  bool vectored() const { return (intcon_ & 4) == 0; }
  // The IRQ source the core would be sent to now: the highest-priority pending, unmasked,
  // IRQ-mode source, or -1 when there is none (or BIT_GLOBAL masks everything).
  int vector_source() const;

  uint32_t pending() const { return pnd_; }
  uint32_t mask() const { return msk_; }

 private:
  void update();
  void rank();  // recomputes order_ from I_PSLV and I_PMST

  uint32_t intcon_ = 7, pnd_ = 0, mod_ = 0, msk_ = 0x07FFFFFF;
  uint32_t pslv_ = 0x1B1B1B1B, pmst_ = 0x1F1B;
  int order_[kSources] = {};  // source numbers, highest priority first
  bool irq_ = false, fiq_ = false;
  uint32_t reported_pnd_ = 0;
};

}  // namespace ev40
