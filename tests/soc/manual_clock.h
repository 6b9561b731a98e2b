// A clock for device tests without a CPU: time moves only when the test says so, and every
// scheduled event runs at its own instant on the way.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/device.h"
#include "core/time.h"

namespace ev40::test {

class ManualClock : public Clock {
 public:
  explicit ManualClock(uint32_t mclk_hz = 64'000'000) { set_mclk(mclk_hz); }
  Picos now() const override { return now_; }
  uint32_t mclk_hz() const override { return mclk_; }
  Picos cycle_picos() const override { return cycle_; }
  void set_mclk(uint32_t hz) {
    mclk_ = hz;
    cycle_ = (kPicosPerSecond + hz / 2) / hz;
  }

  Scheduler sched;
  // How long after its time each event runs, as on the board, where the CPU first finishes the
  // instruction that crossed it. A device must keep its own time line regardless.
  Picos late = 0;

  // Advances to `t`, running each due event with the clock standing at the event's time
  // (plus `late`).
  void run_until(Picos t) {
    while (sched.next() <= t) {
      now_ = std::max(now_, sched.next() + late);
      sched.run_due(now_);
    }
    if (t > now_) now_ = t;
  }
  void run_for(Picos d) { run_until(now_ + d); }

 private:
  Picos now_ = 0;
  uint32_t mclk_ = 0;
  Picos cycle_ = 0;
};

// Records the time of every request on every source.
class IrqRecorder : public IrqSink {
 public:
  explicit IrqRecorder(const Clock& c) : clock_(c) {}
  void request(int n) override { hits.push_back({n, clock_.now()}); }
  struct Hit {
    int source;
    Picos t;
  };
  std::vector<Hit> hits;
  std::vector<Picos> times(int source) const {
    std::vector<Picos> v;
    for (auto& h : hits)
      if (h.source == source) v.push_back(h.t);
    return v;
  }

 private:
  const Clock& clock_;
};

constexpr Picos us(uint64_t n) { return n * 1'000'000ULL; }
constexpr Picos ms(uint64_t n) { return n * 1'000'000'000ULL; }
constexpr Picos sec(uint64_t n) { return n * kPicosPerSecond; }

}  // namespace ev40::test
