// Going back in time: the board's run kept as periodic checkpoints of the whole board plus every
// input that reached it at its exact simulated time, so that any moment since the first
// checkpoint can be reached again by loading the checkpoint before it and re-executing.
//
// Re-execution is exact because the board is deterministic: from the same state, with the same
// inputs at the same times, it goes through the same instruction boundaries. A moment is named by
// its time and instruction count together (an exception entry is a boundary of its own, at the
// instruction count of the instruction before it).
//
// Checkpoints are the board's state (Board::state) cut into pages; a page equal to the one at the
// same place of the checkpoint before is shared, so the memory a checkpoint costs is what changed
// since the last one. History is kept for `span` of board time (all of it by default) while it
// fits `budget` bytes; older checkpoints are dropped first.
//
// While the board runs through time it has already been through, its outputs are quiet (see
// Board::set_outputs_quiet) and recorded inputs are fed again; the host's own input sources
// (key scripts, a replay) have only inputs later than that in their queues. Anything that
// changes the board from outside at a moment in the past (an input, a debugger's write) starts
// a new future from there: the old one is discarded.
//
// A view goes back differently from a debugger: it jumps to a moment and the board runs on from
// there as the only future, its outputs (files, the views' consoles) taken back to what they held
// at that moment. Such moments are the marks taken between runs (every kMarkEvery of board time
// at least), where every output's position is known exactly.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40 {

struct Moment {
  Picos t = 0;
  uint64_t instructions = 0;
};

class Timeline {
 public:
  struct Limits {
    std::optional<Picos> span;                 // how far back history reaches (none: all of it)
    uint64_t budget = uint64_t(512) << 20;     // bytes of checkpoints kept at most
    Picos interval = kPicosPerSecond / 2;      // board time between two checkpoints
    // The share of the host's time checkpoints may take at most (0: no bound), besides
    // `interval`: after one that took d of host time the next waits until d / host_share has
    // passed since it began. A board running many times faster than the host's clock (a batch
    // run, fast-forward over idle passes) takes fewer of them, each further apart in board
    // time, and going back, which runs again from the one before, costs at most that gap of host
    // time either way.
    double host_share = 0;
  };
  // The share a debugger's history keeps to: a twentieth of the run's host time, and going back
  // re-executes some 20 checkpoints' worth of host time at most (a few tens of milliseconds).
  static constexpr double kDebuggerHostShare = 0.05;
  // Board time between two marks a view can jump to, at least.
  static constexpr Picos kMarkEvery = kPicosPerSecond / 20;

  struct Stats {
    size_t checkpoints = 0;
    uint64_t bytes = 0;      // checkpoints' pages, named ones included
    Moment first, present;   // oldest reachable moment; the latest the board has reached
    size_t inputs = 0;       // inputs and debugger changes recorded
  };

  // Starts history at the board's state now. It watches the board's inputs from then on: one
  // history per board, living as long as the board runs.
  Timeline(Board& board, Limits limits);
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // Between two runs: a checkpoint when one is due, the oldest dropped as the limits say.
  void tick();
  // The board time the next checkpoint is due at (unless the host gap holds it back): a run
  // that stops there lets tick() take it on time.
  Picos checkpoint_due() const { return add_saturated(checkpoints_.back().at.t, limits_.interval); }

  // History starts afresh at the board as it is now (a new image started): nothing before it
  // is kept.
  void restart();

  // A debugger's change of memory or registers, made now: `redo` makes it again when the board
  // is re-executed through this moment. A change in the past discards the future first.
  void record_change(std::function<void()> redo);

  // A stop at a boundary where the debugger had made changes (a step that ended there): they
  // are made now, as they were then, before the debugger looks.
  void catch_up();

  Moment now() const { return {board_.now(), board_.cpu().instructions()}; }
  Moment first() const;
  Moment present() const { return present_; }
  bool in_past() const { return board_.now() < present_.t; }
  Stats stats() const;

  // Puts the board at moment `m` (between first() and present()); false if it is outside.
  bool go_to(Moment m);
  // Puts the board at the first boundary at or after time `t` within history; false outside.
  bool go_to_time(Picos t);
  // The boundary just before the board's current one (an instruction's start or an exception
  // entry); false at the start of history (the board is left there).
  bool step_back();

  // For searches backwards: the index of the latest checkpoint before time `t` (0 if none),
  // its moment, loading it, and running from it with the board quiet.
  size_t checkpoint_before(Picos t) const;
  Moment checkpoint_moment(size_t i) const;
  void load_checkpoint(size_t i);
  StopReason rerun(const RunLimits& lim);
  // From a loaded checkpoint: on to `m` (at or after the board's moment).
  void run_to(Moment m);
  // The last boundary before the instruction that made the board's count `n` started (the
  // board must be at or before it).
  void run_to_start_of(uint64_t n);

  // ---- Jumps from a view ----
  // An output that goes back with the board: `position` says how far it has written, in a unit
  // of its own (for a view's small state, the state itself); `truncate` takes it back to a
  // position it gave before.
  struct Output {
    std::function<uint64_t()> position;
    std::function<void(uint64_t)> truncate;
  };
  struct Jump {
    Picos from, to;  // the board's time before and after
  };
  struct Press {
    Picos t;
    int key;
  };
  // Outputs added after marks were taken are at position 0 at those marks.
  void add_output(Output o);
  // A file written as the board runs goes back by being cut where it stood; a file that cannot
  // be cut (a pipe, a terminal) keeps what it got and goes on after it. `cut_too` hears where
  // a cut was made.
  static Output file_output(FILE* f, std::function<void(uint64_t)> cut_too = {});
  // Told after every jump, the board at its new moment (the views redraw, drop keys typed).
  void add_jump_observer(std::function<void(const Jump&)> fn) { jump_observers_.push_back(std::move(fn)); }

  // The board goes to the latest mark at or before `t` (clamped to history) and runs on from
  // there: the later history is discarded, every output cut back to that mark, keys held then
  // are let go (inputs of the new future), and the event log gets a "timeline" entry saying
  // where the board came from. Nothing when there is no mark to go to.
  std::optional<Jump> jump_to(Picos t);

  // What the views show of the current future: UART0's bytes so far, and every key pressed with
  // its time (the page's marks), both as of the board's moment after a jump.
  const std::string& console() const { return console_; }
  const std::vector<Press>& presses() const { return presses_; }

  // Named checkpoints: the board as it is now, and back to it (false: no such name). A named
  // moment of another future (one discarded since) starts a new future from it.
  void save_named(const std::string& name);
  bool restore_named(const std::string& name);
  std::vector<std::string> names() const;

 private:
  using Page = std::vector<uint8_t>;
  struct Checkpoint {
    Moment at;
    uint64_t next_entry = 0;  // absolute index of the first entry after it
    uint64_t future = 0;      // which future it belongs to
    size_t size = 0;
    std::vector<std::shared_ptr<const Page>> pages;
  };
  struct Entry {
    Picos t;
    std::optional<BoardInput> input;  // or a debugger's change
    std::function<void()> redo;
  };

  struct Saved {
    std::vector<uint8_t> state;
    uint64_t next_replay;
  };
  Checkpoint capture(const Checkpoint* like);
  Saved save();
  void restore(const Saved& s);
  void settle();
  void load(const Checkpoint& c);
  void add_checkpoint();
  void add_entry(Entry e);
  void discard_future();
  void drop_old();
  uint64_t unique_bytes(const Checkpoint& c) const;
  void arm_replay();
  void fire_replay();
  void quiet(bool q);
  void add_mark();

  // Where every output stood at a moment between runs (no input came at that moment before it).
  struct Mark {
    Moment at;
    size_t console;
    std::vector<uint64_t> positions;  // of outputs_, in order
  };

  Board& board_;
  Limits limits_;
  std::deque<Checkpoint> checkpoints_;
  std::map<std::string, Checkpoint> named_;
  std::deque<Entry> entries_;
  uint64_t first_entry_ = 0;  // absolute index of entries_.front()
  uint64_t next_replay_ = 0;  // absolute index of the next entry to feed again
  bool replaying_ = false;    // an entry is being fed again: not recorded anew
  uint64_t future_ = 0;
  uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point next_allowed_{};  // no periodic checkpoint before (host_share)
  Moment present_;
  bool told_dropped_ = false;
  bool changed_ = false;  // a debugger changed the board since the last checkpoint
  Event replay_event_;   // the next input to feed again
  Event redo_event_;     // the next debugger change to make again
  Event present_event_;  // ends the quiet of re-execution at the latest moment reached
  std::vector<uint8_t> scratch_;  // the board's state as the last checkpoint saved it
  std::vector<Output> outputs_;
  std::deque<Mark> marks_;
  std::vector<std::function<void(const Jump&)>> jump_observers_;
  std::string console_;
  std::vector<Press> presses_;
};

}  // namespace ev40
