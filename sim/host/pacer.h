// Simulated time in step with the host's clock, for the views a person watches: the board at
// 1×, 2× or 5× its own pace or as fast as the host allows, paused and resumed. The pace is
// measured from a base point that moves whenever the pace changes (pause, speed, a board
// reset, the process suspended, a host too slow to keep up), so that the board never sprints
// to make up for time it did not run; a command that changes nothing (the speed already set, a
// resume while running) leaves it where it is. Host times are passed in, never read here: the caller
// owns the clock, and tests can drive it.
#pragma once
#include <chrono>
#include <string>

#include "core/time.h"

namespace ev40 {

class Pacer {
 public:
  using HostTime = std::chrono::steady_clock::time_point;
  // How far behind the host's clock the board may fall before the lost time is forgiven.
  static constexpr std::chrono::milliseconds kMaxLag{250};

  Pacer(Picos sim, HostTime host) { rebase(sim, host); }

  // The multiple of the board's pace: 1, 2 or 5, or 0 for as fast as possible.
  int speed() const { return kSpeeds[speed_index_]; }
  // "1×", "2×", "5×" or "max", for a status line.
  std::string speed_label() const;
  bool paused() const { return paused_; }

  void set_paused(bool paused, Picos sim, HostTime host);
  void faster(Picos sim, HostTime host);
  void slower(Picos sim, HostTime host);
  // Sets one of the speeds (1, 2, 5, 0); any other value changes nothing and returns false.
  bool set_speed(int speed, Picos sim, HostTime host);
  // Starts the pace afresh from here (after a reset, or once the process is resumed).
  void rebase(Picos sim, HostTime host);

  // The simulated time the board should have reached at `host`: where it stands while paused,
  // the end of the time line when there is no pace to keep.
  Picos target(Picos sim, HostTime host) const;
  // When simulated time `t` is due on the host's clock (only meaningful at a finite speed and
  // while running).
  HostTime due(Picos t) const;
  // Called after running to `sim`: if that is still more than kMaxLag behind the host, the
  // debt is dropped and the pace goes on from here.
  void forgive_lag(Picos sim, HostTime host);

 private:
  static constexpr int kSpeeds[] = {1, 2, 5, 0};
  static constexpr int kSpeedCount = 4;

  void change_speed(int index, Picos sim, HostTime host);

  bool paused_ = false;
  int speed_index_ = 0;
  Picos base_sim_ = 0;
  HostTime base_host_{};
};

}  // namespace ev40
