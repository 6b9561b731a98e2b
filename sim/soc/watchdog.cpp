#include "soc/watchdog.h"

namespace ev40 {

Watchdog::Watchdog(const Clock& clock, Scheduler& sched)
    : clock_(clock), sched_(sched), event_([this] { timeout(); }) {
  reset();
}

Watchdog::~Watchdog() { sched_.cancel(event_); }

void Watchdog::reset() {
  sched_.cancel(event_);
  wtcon_ = 0x8021;
  wtdat_ = 0x8000;
  count_ = 0x8000;
  base_ = clock_.now();
  tick_ = tick_picos();
  arm();
}

Picos Watchdog::tick_picos() const {
  uint64_t cycles = uint64_t((wtcon_ >> 8) & 0xFF) + 1;
  cycles <<= 4 + ((wtcon_ >> 3) & 3);
  uint32_t hz = clock_.mclk_hz();
  return hz ? cycles * kPicosPerSecond / hz : 0;
}

uint32_t Watchdog::current_count() const {
  if (!running() || tick_ == 0) return count_;
  uint64_t ticks = (clock_.now() - base_) / tick_;
  uint64_t left = count_ ? count_ : 0x10000;
  // The time-out event reloads the count; between the two the count reads 0.
  return ticks >= left ? 0 : uint32_t(left - ticks) & 0xFFFF;
}

void Watchdog::sync() {
  Picos now = clock_.now();
  if (running() && tick_) {
    uint64_t ticks = (now - base_) / tick_;
    Picos partial = (now - base_) - ticks * tick_;
    uint64_t left = count_ ? count_ : 0x10000;
    count_ = ticks >= left ? 0 : uint32_t(left - ticks) & 0xFFFF;
    // Keep the fraction of the current count, measured in the new count length.
    Picos next = tick_picos();
    base_ = now - (next && tick_ ? Picos(double(partial) * double(next) / double(tick_)) : 0);
    if (base_ > now) base_ = now;
  } else {
    base_ = now;
  }
  tick_ = tick_picos();
}

void Watchdog::arm() {
  sched_.cancel(event_);
  if (!running() || tick_ == 0) return;
  uint64_t left = count_ ? count_ : 0x10000;
  sched_.schedule(event_, base_ + left * tick_);
}

void Watchdog::timeout() {
  // Reload and re-arm before anything else: the reset the board performs cancels the event.
  count_ = wtdat_ & 0xFFFF;
  base_ = event_.when();  // the next period starts at this time-out, however late it runs
  tick_ = tick_picos();
  arm();
  if (wtcon_ & 0x04) irq_.raise();
  if ((wtcon_ & 0x01) && on_reset) on_reset();
}

void Watchdog::clock_changed() {
  sync();
  arm();
}

uint32_t Watchdog::read(uint32_t offset, Width) {
  switch (offset & ~3u) {
    case WTCON: return wtcon_;
    case WTDAT: return wtdat_;
    case WTCNT: return current_count();
    default: return 0;
  }
}

void Watchdog::write(uint32_t offset, uint32_t value, Width) {
  switch (offset & ~3u) {
    case WTCON: {
      sync();  // counts so far at the old settings
      wtcon_ = value & 0xFF3D;
      tick_ = tick_picos();
      base_ = clock_.now();
      arm();
      break;
    }
    case WTDAT:
      wtdat_ = value & 0xFFFF;
      break;
    case WTCNT:
      count_ = value & 0xFFFF;
      base_ = clock_.now();
      tick_ = tick_picos();
      arm();
      break;
    default:
      break;
  }
}

// A running WTCNT moves all the time; WTCON and WTDAT change only when written. Writes restart
// or re-time the count and are never repeated unnoticed.
Picos Watchdog::repeatable_until(uint32_t offset, Width, bool write, uint32_t) const {
  if (write || ((offset & ~3u) == WTCNT && running())) return kNotRepeatable;
  return kUntilNextEvent;
}

void Watchdog::state(StateIO& io) {
  io.fields(wtcon_, wtdat_, count_, base_, tick_);
  io.event(sched_, event_);
  // The count length follows from WTCON and the clock, the last whole count lies behind us.
  if (io.loading() && (tick_ != tick_picos() || count_ > 0xFFFF || base_ > clock_.now()))
    throw StateError("a watchdog counting at times no run gives");
}

}  // namespace ev40
