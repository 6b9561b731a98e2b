// What every memory-mapped device model offers the board: a register block read and written at
// offsets from its base, and a reset. A device knows only its registers, its clock (a Clock and
// the Scheduler) and its interrupt lines (IrqLine); everything it shows to the outside world
// leaves through callbacks that the board wires up.
#pragma once
#include <cstdint>

#include "core/state.h"

#include "core/time.h"

namespace ev40 {

enum class Width : uint8_t { Byte = 1, Half = 2, Word = 4 };

// Narrow accesses to a register word: a read sees the addressed byte or half-word lanes in its
// low bits, a write replaces only those lanes.
inline uint32_t read_lanes(uint32_t word, uint32_t offset, Width w) {
  const uint32_t v = word >> ((offset & 3) * 8);
  return w == Width::Byte ? v & 0xFF : w == Width::Half ? v & 0xFFFF : v;
}
inline uint32_t write_lanes(uint32_t word, uint32_t offset, uint32_t value, Width w) {
  if (w == Width::Word) return value;
  const uint32_t shift = (offset & 3) * 8;
  const uint32_t mask = (w == Width::Byte ? 0xFFu : 0xFFFFu) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}

class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;
  // `offset` is relative to the device's base. Narrow reads return the addressed lanes in the
  // low bits; a device that only decodes words may ignore `w`.
  virtual uint32_t read(uint32_t offset, Width w) = 0;
  virtual void write(uint32_t offset, uint32_t value, Width w) = 0;
  // A debugger's read: what read() would return now, and nothing else happens — no FIFO
  // popped, no flag cleared, no state brought up to date, no interrupt raised. A device whose
  // read changes anything must override it; for the others it is read().
  virtual uint32_t debug_read(uint32_t offset, Width w) { return read(offset, w); }
  virtual void reset() = 0;
  // Everything the device holds (registers, FIFOs, pending events), saved or loaded in place for
  // snapshots; see core/state.h. Every device of the board describes its state; only a device
  // that holds nothing (a test's stand-in) may keep this default.
  virtual void state(StateIO&) {}

  // For fast-forward, asked before an access is made (and changing nothing itself): until when
  // the program could repeat this access, unchanged, any number of times without anything
  // noticing. A read must have no side effect and keep returning the same value; a write must
  // change no state, start nothing and show nothing. kNotRepeatable when that cannot be
  // promised; kUntilNextEvent when only the device's own next scheduled event could change the
  // answer (such an event ends any skip unless it is quiet, see Event). A device that does not
  // answer is never skipped over.
  static constexpr Picos kNotRepeatable = 0;
  static constexpr Picos kUntilNextEvent = UINT64_MAX;
  virtual Picos repeatable_until(uint32_t /*offset*/, Width /*w*/, bool /*write*/, uint32_t /*value*/) const {
    return kNotRepeatable;
  }
};

// The interrupt controller's side of a source line.
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  // A request edge on source `n` (bit n of INTPND/INTMSK): sets its pending bit.
  virtual void request(int n) = 0;
};

// A device's interrupt output, bound by the board to one source of the interrupt controller.
class IrqLine {
 public:
  IrqLine() = default;
  IrqLine(IrqSink* sink, int source) : sink_(sink), source_(source) {}
  void raise() const {
    if (sink_) sink_->request(source_);
  }
  int source() const { return source_; }

 private:
  IrqSink* sink_ = nullptr;
  int source_ = -1;
};

}  // namespace ev40
