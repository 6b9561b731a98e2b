// The S3C44B0X's watchdog timer (base 0x01D30000).
//
// WTCON: prescaler (bits 15..8), enable (bit 5), clock select (bits 4..3: mclk divided by 16, 32,
// 64 or 128 after the prescaler), interrupt enable (bit 2), reset enable (bit 0). While enabled,
// WTCNT counts down once per (prescaler + 1) * divider mclk cycles; when it reaches 0 the
// watchdog requests BIT_WDT (if the interrupt is enabled), calls on_reset (if the reset is
// enabled) and reloads WTCNT from WTDAT. A count of 0 wraps: the next time-out is 65536 counts
// later. Out of reset the watchdog runs with the reset on (WTCON 0x8021, WTCNT 0x8000), as the
// chip does; the firmware switches it off first thing.
//
// Nothing steps the counter: WTCNT is computed from the elapsed time, and the only event is the
// moment of the time-out.
#pragma once
#include <cstdint>
#include <functional>

#include "core/device.h"
#include "core/time.h"

namespace ev40 {

class Watchdog : public Device {
 public:
  static constexpr uint32_t kBase = 0x01D30000;
  static constexpr uint32_t kSize = 0x0C;
  static constexpr uint32_t WTCON = 0x00, WTDAT = 0x04, WTCNT = 0x08;

  Watchdog(const Clock& clock, Scheduler& sched);
  ~Watchdog() override;

  const char* name() const override { return "watchdog"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  void set_irq(IrqLine line) { irq_ = line; }
  // Time-out with the reset enabled: the board resets.
  std::function<void()> on_reset;
  // The board calls this after mclk changed: the count keeps the value it has reached.
  void clock_changed();

  // Length of one count at the current mclk and settings, in picoseconds.
  Picos tick_picos() const;

 private:
  bool running() const { return wtcon_ & 0x20; }
  uint32_t current_count() const;
  void sync();    // folds the elapsed counts into count_, base_ = now
  void arm();     // schedules the time-out from count_ at base_
  void timeout();

  const Clock& clock_;
  Scheduler& sched_;
  Event event_;
  IrqLine irq_;
  uint32_t wtcon_ = 0x8021, wtdat_ = 0x8000;
  uint32_t count_ = 0x8000;  // the count at base_ while running, else the frozen count
  Picos base_ = 0;           // the time of the last whole count while running
  Picos tick_ = 0;           // the count length used since base_
};

}  // namespace ev40
