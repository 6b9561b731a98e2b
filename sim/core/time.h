// Simulated time. The board's time line is kept in picoseconds (2^64 ps is about 213 days),
// advanced only by the CPU's cycle count at the current processor clock; the host clock never
// enters. Devices schedule their own events on it instead of being polled every cycle.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace ev40 {

using Picos = uint64_t;
constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;

inline double picos_to_seconds(Picos t) { return static_cast<double>(t) / 1e12; }
// The last second the time line can hold (2^64 ps).
constexpr double kMaxSimSeconds = 18446744.073709551615;
// Saturates: negative (and NaN) gives 0, anything at or past the end of the time line its end.
inline Picos seconds_to_picos(double s) {
  if (!(s > 0)) return 0;
  const double p = s * 1e12 + 0.5;
  return p < 18446744073709551616.0 ? static_cast<Picos>(p) : UINT64_MAX;
}

// a + b, or the end of the time line when the sum would not fit.
inline Picos add_saturated(Picos a, Picos b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A scheduled action. It is owned by the device that schedules it; the scheduler only keeps a
// pointer while it is armed, so a device cancels its events before it dies.
//
// An input event (`Event::kInput`: a key press from a script, a replayed recording) runs after
// every device event due at or before its time, including those scheduled meanwhile. So an input
// given at time t lands exactly where one given by the host between two runs that stopped at t
// would, whatever the devices have due at t; that is what lets a recording be replayed exactly.
//
// An event may say that it is quiet: that running it now, with memory and the device's registers
// as they are, would change nothing the program can see or the outside world receives (no
// interrupt request, no register that reads differently, no memory write, no output); only the
// device's own timing moves on. Fast-forward jumps over quiet events and runs them, late but in
// order, where the jump lands.
//
// An event may also say that the program never sees it (`Event::kUnseen`): whether quiet or not,
// it only reports to the outside world (a display's frame) and changes nothing the program can
// read. Fast-forward's proof that a pass repeats then holds across it; its jumps still end
// before it whenever it is not quiet, so that what it reports comes at its own time.
class Event {
 public:
  enum Kind : bool { kDevice = false, kInput = true };
  enum Sight : bool { kSeen = false, kUnseen = true };
  explicit Event(std::function<void()> action, Kind kind = kDevice, std::function<bool()> quiet = {},
                 Sight sight = kSeen)
      : action_(std::move(action)), quiet_(std::move(quiet)), input_(kind), unseen_(sight) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  bool armed() const { return armed_; }
  Picos when() const { return when_; }
  // Position among events due at the same time (for snapshots; see Scheduler::restore).
  uint64_t order() const { return order_; }

 private:
  friend class Scheduler;
  bool quiet() const { return quiet_ && quiet_(); }
  bool before(const Event& o) const {
    if (when_ != o.when_) return when_ < o.when_;
    if (input_ != o.input_) return !input_;
    return order_ < o.order_;
  }
  std::function<void()> action_;
  std::function<bool()> quiet_;
  Picos when_ = 0;
  uint64_t order_ = 0;  // ties at the same time run in the order they were scheduled
  bool armed_ = false;
  bool input_ = false;
  bool unseen_ = false;
};

// The time source devices see: the current time and the processor clock (mclk) they derive
// their own clocks from.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Picos now() const = 0;
  virtual uint32_t mclk_hz() const = 0;
  // Length of one mclk cycle in picoseconds.
  virtual Picos cycle_picos() const = 0;
};

class Scheduler {
 public:
  // `on_earlier` is called whenever an event is armed earlier than the previous earliest one,
  // so that the board can cut the CPU's current slice short.
  void set_on_earlier(std::function<void()> fn) { on_earlier_ = std::move(fn); }

  void schedule(Event& e, Picos when) {
    if (!e.armed_) armed_.push_back(&e);
    e.armed_ = true;
    e.when_ = when;
    e.order_ = next_order_++;
    if (when < next_cache_) {
      next_cache_ = when;
      if (on_earlier_) on_earlier_();
    }
  }

  void cancel(Event& e) {
    if (!e.armed_) return;
    e.armed_ = false;
    for (auto& p : armed_)
      if (p == &e) { p = armed_.back(); armed_.pop_back(); break; }
    recompute();
  }

  // Time of the earliest armed event, or UINT64_MAX when none is armed.
  Picos next() const { return next_cache_; }
  // Time of the earliest armed event that is not quiet (see Event), or UINT64_MAX.
  Picos next_loud() const {
    Picos t = UINT64_MAX;
    for (const Event* e : armed_)
      if (e->when_ < t && !e->quiet()) t = e->when_;
    return t;
  }
  // Events run so far that were not quiet when they ran, of those the program may see.
  uint64_t loud_runs() const { return loud_runs_; }

  // Runs, in time order, every event due at or before `now`. An action may schedule again.
  void run_due(Picos now) {
    for (;;) {
      Event* first = nullptr;
      for (Event* e : armed_)
        if (e->when_ <= now && (!first || e->before(*first))) first = e;
      if (!first) break;
      if (!first->unseen_ && !first->quiet()) ++loud_runs_;
      cancel(*first);
      firing_ = true;
      firing_when_ = first->when_;
      first->action_();
      firing_ = false;
      if (yield_) break;
    }
    yield_ = false;
    recompute();
  }

  // Called from an action: run_due returns once it is done, leaving the events still due for
  // the next call (the board resets in between when an input asked for it).
  void yield() { yield_ = firing_; }

  // The time an input arriving now belongs to: inside an event's action the event's own time,
  // otherwise `now` (between runs). Recording notes inputs at this time.
  Picos input_time(Picos now) const { return firing_ ? firing_when_ : now; }

  // Snapshots: the counter that orders ties, and an event put back exactly as it was armed.
  uint64_t next_order() const { return next_order_; }
  void set_next_order(uint64_t n) { next_order_ = n; }
  void restore(Event& e, Picos when, uint64_t order) {
    schedule(e, when);
    e.order_ = order;
  }

 private:
  void recompute() {
    next_cache_ = UINT64_MAX;
    for (Event* e : armed_)
      if (e->when_ < next_cache_) next_cache_ = e->when_;
  }
  std::vector<Event*> armed_;
  std::function<void()> on_earlier_;
  Picos next_cache_ = UINT64_MAX;
  uint64_t next_order_ = 0;
  uint64_t loud_runs_ = 0;
  bool firing_ = false;
  bool yield_ = false;
  Picos firing_when_ = 0;
};

}  // namespace ev40
