// The board of one run and the host's work between two runs of it (a pseudo-terminal's input,
// a snapshot that is due), which every loop that runs the board does the same way.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/time.h"
#include "host/timeline.h"

namespace ev40 {

class Board;

struct BoardRun {
  explicit BoardRun(Board& b) : board(b) {}
  Board& board;
  // The host's work, in the order added; `pause_at` is the next moment a run must stop for it.
  std::vector<std::function<void()>> between_runs;
  Picos pause_at = UINT64_MAX;
  // The board's history when the run keeps one (a view or a debugger can go back), and the
  // outputs wired before it that go back with the board when a view jumps (files).
  Timeline* timeline = nullptr;
  std::vector<Timeline::Output> rewindable;
  void run_between() {
    for (auto& fn : between_runs) fn();
  }
};

}  // namespace ev40
