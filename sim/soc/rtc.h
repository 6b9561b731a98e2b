// The S3C44B0X real-time clock (base 0x01D70000), counting from the board's 32.768 kHz crystal.
// The crystal does not depend on the PLL, so the calendar is computed from the board's time in
// picoseconds alone: one second is exactly 32768 crystal periods, one tick period 1/128 s.
//
// Time registers (two BCD digits each; the names are the firmware's):
//   BCDSEC 0x70, BCDMIN 0x74, BCDHOUR 0x78, BCDDAY 0x7C (day of the month, 1..31),
//   BCDDATE 0x80 (day of the week, 1..7, advanced cyclically), BCDMON 0x84, BCDYEAR 0x88 (00..99).
// Carries: 60 s, 60 min, 24 h, the month's length (February has 29 days in years divisible by
// four, 00 included), 12 months, year 99 -> 00. The registers hold what was written; a value
// that is not valid BCD counts on from its decimal reading (tens * 10 + units).
//
// RTCCON bit 0 (RTCEN): the time registers take writes only while it is 1; a write while it is 0
// is ignored. Reads always return the running time, whatever RTCEN says. Writing BCDSEC (or
// setting RTCCON bit 3, CLKRST) restarts the current second, so a clock set to hh:mm:00 reads 00
// for the whole next second.
//
// RTCALM: bit 6 enables the alarm, bits 0..5 the compared fields (second, minute, hour, day of
// the month, month, year against ALMSEC..ALMYEAR). The alarm request (BIT_RTC) comes at the
// start of every second in which all enabled fields match. TICNT: bit 7 enables the tick, bits
// 6..0 n; the tick request (BIT_TICK) comes every (n + 1)/128 s, the first one (n + 1)/128 s
// after the write that enables it. RTCRST is stored.
#pragma once
#include <array>
#include <cstdint>

#include "core/device.h"
#include "core/time.h"

namespace ev40 {

class Rtc : public Device {
 public:
  static constexpr uint32_t kBase = 0x01D70000;
  static constexpr uint32_t kSize = 0x90;

  static constexpr uint32_t RTCCON = 0x40, RTCALM = 0x50, ALMSEC = 0x54, ALMMIN = 0x58,
                            ALMHOUR = 0x5C, ALMDAY = 0x60, ALMMON = 0x64, ALMYEAR = 0x68,
                            RTCRST = 0x6C, BCDSEC = 0x70, BCDMIN = 0x74, BCDHOUR = 0x78,
                            BCDDAY = 0x7C, BCDDATE = 0x80, BCDMON = 0x84, BCDYEAR = 0x88,
                            TICNT = 0x8C;

  static constexpr Picos kTickPicos = 7'812'500'000ULL;  // 1/128 s
  static constexpr int kAlarmSource = 1;                  // BIT_RTC
  static constexpr int kTickSource = 20;                  // BIT_TICK

  Rtc(const Clock& clock, Scheduler& sched);
  ~Rtc() override;

  const char* name() const override { return "rtc"; }
  uint32_t read(uint32_t offset, Width w) override;
  uint32_t debug_read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  // A board reset clears the control registers; the battery-backed calendar keeps running.
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  void set_irqs(IrqLine alarm, IrqLine tick) {
    alarm_irq_ = alarm;
    tick_irq_ = tick;
  }

 private:
  // Calendar fields in register order (0x70 + 4 * field).
  enum Field { kSec, kMin, kHour, kMday, kWday, kMon, kYear, kFields };

  using Calendar = std::array<uint8_t, kFields>;
  void sync();       // brings the calendar up to the current time
  void step();       // one second later, with every carry
  static void next_second(Calendar& bcd);
  uint32_t calendar_field(const Calendar& bcd, uint32_t word) const { return bcd[(word - BCDSEC) / 4]; }
  void arm_second();
  void on_second();
  void on_tick();
  bool alarm_matches() const;
  void update_irq();

  const Clock& clock_;
  Scheduler& sched_;
  Event second_event_;  // armed only while the alarm is enabled
  Event tick_event_;
  IrqLine alarm_irq_, tick_irq_;

  Calendar bcd_{};
  std::array<uint8_t, 6> alm_{};  // ALMSEC .. ALMYEAR
  Picos second_start_ = 0;        // when the second shown in BCDSEC began
  uint32_t rtccon_ = 0, rtcalm_ = 0, rtcrst_ = 0, ticnt_ = 0;
  bool alarm_req_ = false, tick_req_ = false;
};

}  // namespace ev40
