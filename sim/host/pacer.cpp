#include "host/pacer.h"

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

void Pacer::set_paused(bool paused, Picos sim, HostTime host) {
  paused_ = paused;
  rebase(sim, host);
}

void Pacer::faster(Picos sim, HostTime host) {
  if (speed_index_ + 1 < kSpeedCount) ++speed_index_;
  rebase(sim, host);
}

void Pacer::slower(Picos sim, HostTime host) {
  if (speed_index_ > 0) --speed_index_;
  rebase(sim, host);
}

bool Pacer::set_speed(int speed, Picos sim, HostTime host) {
  for (int i = 0; i < kSpeedCount; ++i) {
    if (kSpeeds[i] != speed) continue;
    speed_index_ = i;
    rebase(sim, host);
    return true;
  }
  return false;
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
