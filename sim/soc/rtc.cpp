#include "soc/rtc.h"

namespace ev40 {

namespace {

// Indexed by calendar field. Masking does not enforce valid BCD: 0xFF written to the hour is kept
// as 0x3F, which from_bcd() reads as 45.
constexpr uint8_t kFieldMask[] = {0x7F, 0x7F, 0x3F, 0x3F, 0x07, 0x1F, 0xFF};
constexpr uint8_t kAlarmMask[] = {0x7F, 0x7F, 0x3F, 0x3F, 0x1F, 0xFF};
// The weekday, field 4, has no alarm register, so alarm and calendar indices differ from 4 on.
constexpr int kAlarmField[] = {0, 1, 2, 3, 5, 6};  // ALMSEC..ALMYEAR -> calendar field

unsigned from_bcd(uint8_t v) { return 10u * (v >> 4) + (v & 0x0F); }
uint8_t to_bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

unsigned days_in_month(unsigned mon, unsigned year) {
  switch (mon) {
    case 2: return year % 4 == 0 ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

}  // namespace

Rtc::Rtc(const Clock& clock, Scheduler& sched)
    : clock_(clock),
      sched_(sched),
      second_event_([this] { on_second(); }),
      tick_event_([this] { on_tick(); }) {
  // Until the firmware sets it: Saturday 1 January 2000, 00:00:00.
  bcd_ = {0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x00};
  second_start_ = clock_.now();
}

Rtc::~Rtc() {
  sched_.cancel(second_event_);
  sched_.cancel(tick_event_);
}

void Rtc::reset() {
  sync();
  sched_.cancel(second_event_);
  sched_.cancel(tick_event_);
  // The calendar, alarm fields and second_start_ are left alone; a request noted by the sync()
  // above is dropped, not raised.
  rtccon_ = rtcalm_ = rtcrst_ = ticnt_ = 0;
  alarm_req_ = tick_req_ = false;
}

void Rtc::next_second(Calendar& bcd) {
  unsigned v = from_bcd(bcd[kSec]) + 1;
  bcd[kSec] = to_bcd(v < 60 ? v : 0);
  if (v >= 60) {
    v = from_bcd(bcd[kMin]) + 1;
    bcd[kMin] = to_bcd(v < 60 ? v : 0);
    if (v >= 60) {
      v = from_bcd(bcd[kHour]) + 1;
      bcd[kHour] = to_bcd(v < 24 ? v : 0);
      if (v >= 24) {
        unsigned wday = bcd[kWday];
        bcd[kWday] = static_cast<uint8_t>(wday >= 7 ? 1 : wday + 1);
        unsigned mon = from_bcd(bcd[kMon]);
        unsigned year = from_bcd(bcd[kYear]);
        v = from_bcd(bcd[kMday]) + 1;
        if (v <= days_in_month(mon, year)) {
          bcd[kMday] = to_bcd(v);
        } else {
          bcd[kMday] = 0x01;
          if (mon + 1 <= 12) {
            bcd[kMon] = to_bcd(mon + 1);
          } else {
            bcd[kMon] = 0x01;
            bcd[kYear] = to_bcd(year + 1 <= 99 ? year + 1 : 0);
          }
        }
      }
    }
  }
}

void Rtc::step() {
  next_second(bcd_);
  if ((rtcalm_ & 0x40) && alarm_matches()) alarm_req_ = true;
}

// Compares raw BCD bytes. With no field selected nothing can differ, so every second matches.
bool Rtc::alarm_matches() const {
  for (int i = 0; i < 6; ++i)
    if ((rtcalm_ & (1u << i)) && bcd_[kAlarmField[i]] != alm_[i]) return false;
  return true;
}

// Keeps the fraction of a second: 2.5 s behind means two steps and a second_start_ 0.5 s ago. Each
// step tests the alarm, but several matches in one catch-up merge into one request.
void Rtc::sync() {
  Picos now = clock_.now();
  while (now - second_start_ >= kPicosPerSecond) {
    second_start_ += kPicosPerSecond;
    step();
  }
}

// Callers first bring second_start_ up to date, so the armed moment lies ahead.
void Rtc::arm_second() {
  if (rtcalm_ & 0x40) sched_.schedule(second_event_, second_start_ + kPicosPerSecond);
  else sched_.cancel(second_event_);
}

void Rtc::on_second() {
  sync();
  arm_second();
  update_irq();
}

void Rtc::on_tick() {
  tick_req_ = true;
  Picos period = ((ticnt_ & 0x7F) + 1) * kTickPicos;
  // Counts from the due time, not from now, so late handling does not make the ticks drift.
  sched_.schedule(tick_event_, tick_event_.when() + period);
  update_irq();
}

// Both requests are edges, one per alarm second or tick.
void Rtc::update_irq() {
  if (alarm_req_) alarm_irq_.raise();
  if (tick_req_) tick_irq_.raise();
  alarm_req_ = tick_req_ = false;
}

uint32_t Rtc::read(uint32_t offset, Width w) {
  uint32_t word = offset & ~3u;
  uint32_t v = 0;
  if (word >= BCDSEC && word <= BCDYEAR) {
    sync();
    update_irq();
    v = calendar_field(bcd_, word);
  } else if (word >= ALMSEC && word <= ALMYEAR) {
    v = alm_[(word - ALMSEC) / 4];
  } else {
    switch (word) {
      case RTCCON: v = rtccon_; break;
      case RTCALM: v = rtcalm_; break;
      case RTCRST: v = rtcrst_; break;
      case TICNT: v = ticnt_; break;
      default: break;
    }
  }
  // The registers are 8 bits wide: a narrow read of lane 0 is the same value.
  if (w != Width::Word && (offset & 3)) return 0;
  return v;
}

// The calendar as the program would read it now, worked out on a copy: the device's own
// calendar is brought up to date (and an alarm it reaches raised) only by the program.
uint32_t Rtc::debug_read(uint32_t offset, Width w) {
  const uint32_t word = offset & ~3u;
  if (word < BCDSEC || word > BCDYEAR) return read(offset, w);
  if (w != Width::Word && (offset & 3)) return 0;
  Calendar now = bcd_;
  for (Picos start = second_start_; clock_.now() - start >= kPicosPerSecond; start += kPicosPerSecond)
    next_second(now);
  return calendar_field(now, word);
}

void Rtc::write(uint32_t offset, uint32_t value, Width w) {
  uint32_t word = offset & ~3u;
  if (w != Width::Word && (offset & 3)) return;  // only lane 0 holds register bits
  if (word >= BCDSEC && word <= BCDYEAR) {
    if (!(rtccon_ & 1)) return;
    // Seconds already elapsed must be counted on the old value, or they would be added to the new
    // one later.
    sync();
    int f = static_cast<int>((word - BCDSEC) / 4);
    bcd_[f] = static_cast<uint8_t>(value & kFieldMask[f]);
    if (f == kSec) {
      second_start_ = clock_.now();
      arm_second();
    }
    update_irq();
    return;
  }
  if (word >= ALMSEC && word <= ALMYEAR) {
    int i = static_cast<int>((word - ALMSEC) / 4);
    alm_[i] = static_cast<uint8_t>(value & kAlarmMask[i]);
    return;
  }
  switch (word) {
    case RTCCON:
      sync();
      rtccon_ = value & 0x0F;
      if (rtccon_ & 8) {
        second_start_ = clock_.now();
        arm_second();
      }
      break;
    case RTCALM:
      // Elapsed seconds are judged by the old alarm settings, so enabling the alarm raises nothing
      // for the past.
      sync();
      rtcalm_ = value & 0x7F;
      arm_second();
      break;
    case RTCRST: rtcrst_ = value & 0x0F; break;
    case TICNT:
      ticnt_ = value & 0xFF;
      if (ticnt_ & 0x80)
        sched_.schedule(tick_event_, clock_.now() + ((ticnt_ & 0x7F) + 1) * kTickPicos);
      else
        sched_.cancel(tick_event_);
      break;
    default: break;
  }
}

// The calendar registers read the same until the next second begins; the other registers
// until they are written. Writes are never repeated unnoticed.
Picos Rtc::repeatable_until(uint32_t offset, Width, bool write, uint32_t) const {
  if (write) return kNotRepeatable;
  const uint32_t word = offset & ~3u;
  if (word < BCDSEC || word > BCDYEAR) return kUntilNextEvent;
  const Picos now = clock_.now();
  // second_start_ may lag by whole seconds, since this const method cannot sync: 2.3 s after it,
  // the result is second_start_ + 3 s.
  return second_start_ + ((now - second_start_) / kPicosPerSecond + 1) * kPicosPerSecond;
}

void Rtc::state(StateIO& io) {
  io.fields(bcd_, alm_, second_start_, rtccon_, rtcalm_, rtcrst_, ticnt_, alarm_req_, tick_req_);
  io.event(sched_, second_event_);
  io.event(sched_, tick_event_);
  // The current second started no later than now (a later start would be counted round the
  // whole time line, one second at a time).
  if (io.loading() && second_start_ > clock_.now()) throw StateError("a clock second that starts after now");
}

}  // namespace ev40
