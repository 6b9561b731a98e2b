/*
 * Latches interrupt requests as pending bits and turns them, with the mask and mode registers,
 * into two line levels. Requests, register writes and reset change the registers first and then
 * call update(), which compares the result with the levels last reported and calls back only on a
 * difference. Priority plays no part in the lines: rank() precomputes an order that
 * vector_source() walks when asked which source comes first.
 */
#include "soc/intc.h"

#include <algorithm>

namespace ev40 {

void Intc::reset() {
  intcon_ = 7;
  pnd_ = 0;
  mod_ = 0;
  msk_ = 0x07FFFFFF;
  pslv_ = 0x1B1B1B1B;
  pmst_ = 0x1F1B;
  // irq_, fiq_ and reported_pnd_ keep their old values here, so update() still reports a line that
  // drops or pending bits that vanish through the reset.
  rank();
  update();
}

void Intc::rank() {
  // Sort key per source: master rank, then slave rank; lower runs first.
  int key[kSources];
  for (int g = 0; g < 6; ++g) {
    int master = g < 4 ? int((pmst_ >> (6 - 2 * g)) & 3) * 4 + g : 16 + (g - 4);
    for (int s = 0; s < (g < 4 ? 6 : 1); ++s) {
      int slave = 0;
      if (g < 4) {
        // With 0x1B in group B's byte and in I_PMST's low byte, slave 2 has field 2 and slave rank
        // 2 * 4 + 2 = 10, the group has master rank 5, and bit 17 gets key 5 * 32 + 10 = 170.
        // Slave ranks stay below 32, so they never outweigh the master rank.
        uint32_t byte = pslv_ >> (24 - 8 * g);
        slave = s < 4 ? int((byte >> (6 - 2 * s)) & 3) * 4 + s : 16 + (s - 4);
      }
      int bit = g < 4 ? 25 - 6 * g - s : 1 - (g - 4);
      key[bit] = master * 32 + slave;
    }
  }
  for (int i = 0; i < kSources; ++i) order_[i] = kSources - 1 - i;
  std::stable_sort(order_, order_ + kSources, [&](int a, int b) { return key[a] < key[b]; });
}

int Intc::vector_source() const {
  // INTCON is not consulted, so a source can be named while the IRQ line is gated off.
  if (msk_ & kGlobal) return -1;
  uint32_t c = pnd_ & ~msk_ & ~mod_ & kSourceMask;
  if (!c) return -1;
  for (int n : order_)
    if (c & (1u << n)) return n;
  return -1;
}

uint32_t Intc::read(uint32_t offset, Width) {
  switch (offset & ~3u) {
    case INTCON: return intcon_;
    case INTPND: return pnd_;
    case INTMOD: return mod_;
    case INTMSK: return msk_;
    case I_PSLV: return pslv_;
    case I_PMST: return pmst_;
    case I_ISPR: {
      int n = vector_source();
      return n < 0 ? 0 : 1u << n;
    }
    case F_ISPR: return (msk_ & kGlobal) ? 0 : pnd_ & mod_ & ~msk_;
    default: return 0;  // I_CSLV, I_CMST, write-only and unused offsets
  }
}

void Intc::write(uint32_t offset, uint32_t value, Width) {
  switch (offset & ~3u) {
    case INTCON: intcon_ = value & 7; break;
    case INTMOD: mod_ = value & kSourceMask; break;
    case INTMSK: msk_ = value & (kSourceMask | kGlobal); break;
    case I_PSLV: pslv_ = value; rank(); break;
    case I_PMST: pmst_ = value & 0x3FFF; rank(); break;
    case I_ISPC:
    case F_ISPC: {
      uint32_t cleared = pnd_ & value & kSourceMask;
      pnd_ &= ~value;
      // The lines settle before on_cleared runs, so a source that requests again from there can
      // raise a line that has just fallen.
      update();
      if (cleared && on_cleared) on_cleared(cleared);
      return;
    }
    default: return;  // read-only registers and unused offsets
  }
  update();
}

void Intc::request(int n) {
  if (n < 0 || n >= kSources) return;
  uint32_t bit = 1u << n;
  // Requests for a source already pending merge into one.
  if (pnd_ & bit) return;
  pnd_ |= bit;
  update();
}

void Intc::update() {
  uint32_t live = (msk_ & kGlobal) ? 0 : pnd_ & ~msk_ & kSourceMask;
  bool irq = (intcon_ & 2) == 0 && (live & ~mod_) != 0;
  bool fiq = (intcon_ & 1) == 0 && (live & mod_) != 0;
  if (irq != irq_) {
    irq_ = irq;
    if (on_irq) on_irq(irq);
  }
  if (fiq != fiq_) {
    fiq_ = fiq;
    if (on_fiq) on_fiq(fiq);
  }
  if (pnd_ != reported_pnd_) {
    reported_pnd_ = pnd_;
    if (on_pending) on_pending(pnd_);
  }
}

// Reads have no side effects. A write repeats unnoticed when it stores what is there already, or
// clears no pending bit.
Picos Intc::repeatable_until(uint32_t offset, Width, bool write, uint32_t value) const {
  if (!write) return kUntilNextEvent;
  bool same = true;
  switch (offset & ~3u) {
    case INTCON: same = (value & 7) == intcon_; break;
    case INTMOD: same = (value & kSourceMask) == mod_; break;
    case INTMSK: same = (value & (kSourceMask | kGlobal)) == msk_; break;
    case I_PSLV: same = value == pslv_; break;
    case I_PMST: same = (value & 0x3FFF) == pmst_; break;
    case I_ISPC:
    case F_ISPC: same = (pnd_ & value & kSourceMask) == 0; break;
    default: break;
  }
  return same ? kUntilNextEvent : kNotRepeatable;
}

void Intc::state(StateIO& io) {
  io.fields(intcon_, pnd_, mod_, msk_, pslv_, pmst_, irq_, fiq_, reported_pnd_);
  // order_ is not saved, as it follows from the two priority registers.
  if (io.loading()) rank();
}

}  // namespace ev40
