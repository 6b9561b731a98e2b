#include "soc/timers.h"

#include <algorithm>

namespace ev40 {

PwmTimers::PwmTimers(const Clock& clock, Scheduler& sched) : clock_(clock), sched_(sched) {
  for (int n = 0; n < kTimers; ++n)
    timer_[n].zero = std::make_unique<Event>([this, n] { on_zero(n); });
}

PwmTimers::~PwmTimers() {
  for (auto& t : timer_) sched_.cancel(*t.zero);
}

void PwmTimers::reset() {
  for (auto& t : timer_) {
    sched_.cancel(*t.zero);
    t.cntb = t.cmpb = t.cmp = 0;
    t.count = 0;
    t.started = t.counting = false;
    t.base = t.tick = 0;
  }
  irq_due_.fill(false);
  tcfg0_ = tcfg1_ = tcon_ = 0;
}

Picos PwmTimers::tick_picos(int n) const {
  uint32_t prescaler = (tcfg0_ >> (8 * (n / 2))) & 0xFF;
  uint32_t mux = (tcfg1_ >> (4 * n)) & 0xF;
  uint32_t divider = 2u << std::min<uint32_t>(mux, 4);
  return clock_.cycle_picos() * (prescaler + 1) * divider;
}

uint32_t PwmTimers::current_count(const Timer& t) const {
  if (!t.counting) return t.count;
  Picos now = clock_.now();
  uint64_t elapsed = now > t.base ? (now - t.base) / t.tick : 0;
  return elapsed >= t.count ? 0 : t.count - static_cast<uint32_t>(elapsed);
}

void PwmTimers::freeze(Timer& t) {
  if (!t.counting) return;
  t.count = current_count(t);
  t.counting = false;
  sched_.cancel(*t.zero);
}

void PwmTimers::resume(int n) {
  Timer& t = timer_[n];
  if (!t.started || t.counting || !clocked()) return;
  t.tick = tick_picos(n);
  t.base = clock_.now();
  t.counting = true;
  // A count of 0 still takes one period to "reach" zero, so an auto-reloaded zero count
  // interrupts once per period instead of looping at one instant.
  sched_.schedule(*t.zero, t.base + std::max<uint32_t>(t.count, 1) * t.tick);
}

void PwmTimers::on_zero(int n) {
  Timer& t = timer_[n];
  Picos at = t.zero->when();
  t.counting = false;
  irq_due_[n] = true;
  if (tcon_ & tcon_reload(n)) {
    t.count = t.cntb;
    t.cmp = t.cmpb;
    t.base = at;
    t.counting = true;
    sched_.schedule(*t.zero, at + std::max<uint32_t>(t.count, 1) * t.tick);
  } else {
    t.count = 0;
    t.started = false;  // one-shot: stays at zero until loaded and started again
  }
  update_irq(n);
}

// The timers' interrupt requests are edges: each zero crossing is one request.
void PwmTimers::update_irq(int n) {
  if (!irq_due_[n]) return;
  irq_due_[n] = false;
  timer_[n].irq.raise();
}

void PwmTimers::retime_all() {
  bool on = clocked();
  for (int n = 0; n < kTimers; ++n) {
    Timer& t = timer_[n];
    if (t.counting && (!on || t.tick != tick_picos(n))) freeze(t);
    resume(n);
  }
}

void PwmTimers::clock_changed() { retime_all(); }

uint32_t PwmTimers::read(uint32_t offset, Width w) {
  uint32_t word = offset & ~3u;
  uint32_t v = 0;
  if (word == TCFG0) {
    v = tcfg0_;
  } else if (word == TCFG1) {
    v = tcfg1_;
  } else if (word == TCON) {
    v = tcon_;
  } else {
    for (int n = 0; n < kTimers; ++n) {
      if (word == tcntb(n)) v = timer_[n].cntb;
      else if (n < 5 && word == tcmpb(n)) v = timer_[n].cmpb;
      else if (word == tcnto(n)) v = current_count(timer_[n]);
    }
  }
  if (w == Width::Word) return v;
  uint32_t mask = w == Width::Byte ? 0xFFu : 0xFFFFu;
  return (v >> (8 * (offset & 3))) & mask;
}

void PwmTimers::write(uint32_t offset, uint32_t value, Width w) {
  uint32_t word = offset & ~3u;
  if (w != Width::Word) {
    uint32_t mask = w == Width::Byte ? 0xFFu : 0xFFFFu;
    uint32_t shift = 8 * (offset & 3);
    value = (read(word, Width::Word) & ~(mask << shift)) | ((value & mask) << shift);
  }
  if (word == TCFG0) {
    tcfg0_ = value;
    retime_all();
  } else if (word == TCFG1) {
    tcfg1_ = value & 0x0FFFFFFF;
    retime_all();
  } else if (word == TCON) {
    uint32_t old = tcon_;
    tcon_ = value & kTconMask;
    for (int n = 0; n < kTimers; ++n) {
      Timer& t = timer_[n];
      if (tcon_ & tcon_update(n)) {
        freeze(t);
        t.started = false;
        t.count = t.cntb;
        t.cmp = t.cmpb;
      } else if (tcon_ & tcon_start(n)) {
        // Only a fresh start (or the release of a manual update) starts counting; a write that
        // merely keeps the bit set leaves a running or expired timer as it is.
        if (!(old & tcon_start(n)) || (old & tcon_update(n))) {
          freeze(t);
          t.started = true;
          resume(n);
        }
      } else {
        freeze(t);
        t.started = false;
      }
    }
  } else {
    for (int n = 0; n < kTimers; ++n) {
      if (word == tcntb(n)) timer_[n].cntb = static_cast<uint16_t>(value);
      else if (n < 5 && word == tcmpb(n)) timer_[n].cmpb = static_cast<uint16_t>(value);
    }
  }
}

// A running count moves all the time: its reads are never repeated unnoticed. The other
// registers change only when written or at a zero crossing. A whole-word write repeats unnoticed
// when it stores what is there: an equal TCON neither restarts nor stops a timer.
Picos PwmTimers::repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const {
  const uint32_t word = offset & ~3u;
  if (!write) {
    for (int n = 0; n < kTimers; ++n)
      if (word == tcnto(n) && timer_[n].counting) return kNotRepeatable;
    return kUntilNextEvent;
  }
  if (w != Width::Word) return kNotRepeatable;
  bool same = false;
  if (word == TCFG0) same = value == tcfg0_;
  else if (word == TCFG1) same = (value & 0x0FFFFFFF) == tcfg1_;
  else if (word == TCON) same = (value & kTconMask) == tcon_;
  for (int n = 0; n < kTimers; ++n) {
    if (word == tcntb(n)) same = uint16_t(value) == timer_[n].cntb;
    else if (n < 5 && word == tcmpb(n)) same = uint16_t(value) == timer_[n].cmpb;
  }
  return same ? kUntilNextEvent : kNotRepeatable;
}

void PwmTimers::state(StateIO& io) {
  io.fields(tcfg0_, tcfg1_, tcon_, irq_due_);
  for (int n = 0; n < kTimers; ++n) {
    Timer& t = timer_[n];
    io.fields(t.cntb, t.cmpb, t.cmp, t.count, t.started, t.counting, t.base, t.tick);
    io.event(sched_, *t.zero);
    // A count runs at the period its registers and the clock give, from a start no later than
    // now, to the zero that is armed for it. Any other times come from no run, and some would
    // keep the board busy for ever: a period of 0 brings the zero round at one instant.
    if (io.loading() && (t.counting != t.zero->armed() || t.count > 0xFFFF ||
                         (t.counting && (t.tick != tick_picos(n) || t.base > clock_.now() ||
                                         t.zero->when() != t.base + std::max<uint32_t>(t.count, 1) * t.tick))))
      throw StateError("timer " + std::to_string(n) + " counting at times no run gives");
  }
}

}  // namespace ev40
