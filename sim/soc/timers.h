// The S3C44B0X's six 16-bit PWM timers (base 0x01D50000).
//
// Counting clock of timer n: mclk / (prescaler + 1) / divider, the prescaler being shared by the
// pairs 0/1, 2/3 and 4/5 (TCFG0 bytes 0, 1, 2) and the divider 1/2, 1/4, 1/8, 1/16 or 1/32 chosen
// by timer n's 4-bit field of TCFG1 (values 5 and up, the external inputs, count as 1/32).
//
// Count semantics, which the firmware's arithmetic relies on:
//  - a manual update (TCON bit) loads TCNTBn/TCMPBn into the counter and holds it there while
//    the bit stays set; TCNTOn then reads TCNTBn;
//  - start (0 -> 1, or still 1 once the manual update is cleared) counts down from the loaded
//    value, one per counting-clock period, so a count of N reaches zero after exactly N periods
//    (32000 at 32 MHz: 1 ms). Starting at 0 reaches "zero" after one period;
//  - on reaching zero the timer requests its interrupt; with auto-reload the counter reloads
//    TCNTBn in the same instant and goes on, otherwise it stops and TCNTOn reads 0 until it is
//    loaded again. The start bit stays as written, so a read-modify-write of TCON that keeps it
//    set does not restart an expired one-shot;
//  - clearing start freezes the count where it is.
// TCNTOn is computed from the elapsed time; nothing steps the counter. The only events are the
// moments a count reaches zero.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/device.h"
#include "core/time.h"

namespace ev40 {

class PwmTimers : public Device {
 public:
  static constexpr uint32_t kBase = 0x01D50000;
  static constexpr uint32_t kSize = 0x50;
  static constexpr int kTimers = 6;

  // Register offsets. Timer n (0..4) has TCNTBn, TCMPBn, TCNTOn at 0x0C + 12n; timer 5 has no
  // compare buffer.
  static constexpr uint32_t TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08;
  static constexpr uint32_t TCNTB5 = 0x48, TCNTO5 = 0x4C;
  static constexpr uint32_t tcntb(int n) { return n < 5 ? 0x0C + 12u * n : TCNTB5; }
  static constexpr uint32_t tcmpb(int n) { return 0x10 + 12u * n; }
  static constexpr uint32_t tcnto(int n) { return n < 5 ? 0x14 + 12u * n : TCNTO5; }

  // TCON bits of timer n: start, manual update, inverter (none on timer 5), auto-reload.
  static constexpr int tcon_shift(int n) { return n == 0 ? 0 : 4 + 4 * n; }
  static constexpr uint32_t tcon_start(int n) { return 1u << tcon_shift(n); }
  static constexpr uint32_t tcon_update(int n) { return 2u << tcon_shift(n); }
  static constexpr uint32_t tcon_reload(int n) { return (n == 5 ? 4u : 8u) << tcon_shift(n); }
  static constexpr uint32_t kTconMask = 0x07FFFF1F;

  // Interrupt source of timer n (BIT_TIMER0 is bit 13, BIT_TIMER5 bit 8).
  static constexpr int irq_source(int n) { return 13 - n; }

  PwmTimers(const Clock& clock, Scheduler& sched);
  ~PwmTimers() override;

  const char* name() const override { return "timers"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  void set_irq(int n, IrqLine line) { timer_[n].irq = line; }

  // CLKCON's timer bit, if the board models gating: a timer whose clock is off does not count.
  std::function<bool()> clock_enabled;
  // The board calls this after mclk or the clock gating changed: running counts keep the value
  // they have reached and go on at the new rate.
  void clock_changed();

  // The counting-clock period of timer n in picoseconds at the current mclk.
  Picos tick_picos(int n) const;

 private:
  struct Timer {
    uint16_t cntb = 0, cmpb = 0;
    uint16_t cmp = 0;        // compare latch (loaded, not used for output)
    uint32_t count = 0;      // the count at `base` while counting, else the frozen count
    bool started = false;    // logically running (start set, not held by a manual update)
    bool counting = false;   // started and clocked: `count` is at `base`, `zero` is armed
    Picos base = 0;
    Picos tick = 0;
    IrqLine irq;
    std::unique_ptr<Event> zero;  // the moment the count reaches zero
  };

  uint32_t current_count(const Timer& t) const;
  void freeze(Timer& t);                // counting -> frozen at the current count
  void resume(int n);                   // start counting from `count` if started and clocked
  void on_zero(int n);
  void update_irq(int n);
  bool clocked() const { return !clock_enabled || clock_enabled(); }
  void retime_all();

  const Clock& clock_;
  Scheduler& sched_;
  uint32_t tcfg0_ = 0, tcfg1_ = 0, tcon_ = 0;
  std::array<Timer, kTimers> timer_;
  std::array<bool, kTimers> irq_due_{};
};

}  // namespace ev40
