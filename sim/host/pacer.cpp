#include "host/pacer.h"

#include <algorithm>
#include <limits>

namespace ev40 {

namespace {

// Picoseconds of simulated time per host nanosecond at speed 1.
constexpr Picos kPicosPerNano = 1000;

}  // namespace

std::string Pacer::speed_label() const {
  return speed() == 0 ? std::string("max") : std::to_string(speed()) + "\u00d7";
}

void Pacer::rebase(Picos sim, HostTime host) {
  base_sim_ = sim;
  base_host_ = host;
}

// A pause or resume that changes nothing keeps the base point: moving it to where the board
// stands between two slices would drop the time the next slice is due to run, and a client
// repeating the command would hold the board still.
void Pacer::set_paused(bool paused, Picos sim, HostTime host) {
  if (paused == paused_) return;
  paused_ = paused;
  rebase(sim, host);
}

void Pacer::faster(Picos sim, HostTime host) {
  if (speed_index_ + 1 < kSpeedCount) change_speed(speed_index_ + 1, sim, host);
}

void Pacer::slower(Picos sim, HostTime host) {
  if (speed_index_ > 0) change_speed(speed_index_ - 1, sim, host);
}

bool Pacer::set_speed(int speed, Picos sim, HostTime host) {
  for (int i = 0; i < kSpeedCount; ++i) {
    if (kSpeeds[i] != speed) continue;
    change_speed(i, sim, host);
    return true;
  }
  return false;
}

// The new pace starts from where the old one had brought the board by now, which it may not
// have run to yet (it runs in slices): so no time is lost at a change, and the same speed
// chosen again changes nothing.
void Pacer::change_speed(int index, Picos sim, HostTime host) {
  if (index == speed_index_) return;
  const Picos due_now = paused_ || speed() == 0 ? sim : std::max(sim, target(sim, host));
  speed_index_ = index;
  rebase(due_now, host);
}

Picos Pacer::target(Picos sim, HostTime host) const {
  if (paused_) return sim;
  if (speed() == 0) return std::numeric_limits<Picos>::max();
  if (host <= base_host_) return base_sim_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(host - base_host_).count();
  return add_saturated(base_sim_, static_cast<Picos>(ns) * kPicosPerNano * static_cast<Picos>(speed()));
}

Pacer::HostTime Pacer::due(Picos t) const {
  if (t <= base_sim_ || speed() == 0) return base_host_;
  const Picos ahead = (t - base_sim_) / (kPicosPerNano * static_cast<Picos>(speed()));
  return base_host_ + std::chrono::nanoseconds(static_cast<int64_t>(ahead));
}

void Pacer::forgive_lag(Picos sim, HostTime host) {
  if (paused_ || speed() == 0) return;
  if (host - due(sim) > kMaxLag) rebase(sim, host);
}

}  // namespace ev40
