// Fast-forward: the board jumps over passes of the program that would repeat exactly.
//
// A pass runs from one arrival of the core at a loop head to the next arrival with the very same
// registers, flags and mode. The loop head is an instruction address taken where the program is
// found running: first the PC itself (a polling loop; the head of a software delay the PC is
// in), then the address the current function returns to (the caller's loop, when the program
// sits in a function called from it), then the PC again allowing for a whole inner loop per
// pass. A head that repeated and is then left, or one that has not come round while the core is
// found in a software delay elsewhere, makes way for the loop the core is in now. If during the
// pass
//   - no store changed memory (storing the value already there is no change),
//   - every device access could be repeated unnoticed (Device::repeatable_until),
//   - no event ran that was not quiet (Event), no interrupt line moved, no key changed, and
//     nothing asked for a reset,
// then the next pass is the same pass again, and so is every one after it until something from
// outside changes: the next event that is not quiet, the moment until which the pass's device
// accesses stay repeatable, or a run limit. The board then counts as many whole passes as end
// before that — their exact cycles and instructions — without executing them, and lands at the
// loop head as the last of them would have left it; the quiet events they spanned run there, in
// order. An interrupt is never taken inside a skipped pass: both request lines stay low.
//
// A software delay loop is not a repeat (its counter moves) but it is counted the same way when
// it is one of the simple loops CountedLoop recognises and its last pass showed exactly the
// change the analysis predicted; there every event, quiet or not, ends the jump.
//
// Everything that is not proved this way runs instruction by instruction as usual, so the
// outputs are byte for byte those of a run without fast-forward.
#pragma once
#include <array>
#include <cstdint>
#include <utility>

#include "board/analysis/countedloop.h"
#include "board/memmap.h"
#include "core/time.h"
#include "cpu/arm7tdmi.h"

namespace ev40 {

class FastForward {
 public:
  static constexpr int kCandidates = 3;
  struct Limits {
    Picos until;
    uint64_t max_instructions;
    bool may_end_at_repeat;  // see RunLimits
  };
  struct Stats {
    uint64_t jumps = 0;
    uint64_t passes = 0;   // passes counted without executing them
    uint64_t cycles = 0;   // their cycles
    uint64_t counted = 0;  // of those, passes of counted loops
  };

  // `changes` is the board's own count of what moves the world outside memory and devices:
  // interrupt lines, keys, reset requests.
  FastForward(Arm7tdmi& cpu, MemoryMap& mem, Scheduler& sched, const Clock& clock, const uint64_t& changes);

  // One slice of at most `budget` cycles in place of Arm7tdmi::run(): runs the core, watches its
  // loop head and may jump instead. Returns after a jump or whenever the board should look at its
  // events and limits again.
  void slice(uint64_t budget, const Limits& lim);
  // Around each Board::run: the loop head is a stop address only while the board runs.
  void enter();
  void leave();
  // Forget what was learnt (a reset, or someone else moved the core).
  void forget();

  const Stats& stats() const { return stats_; }
  // After slice(): whether the run may end here (RunLimits::may_end_at_repeat). Reading clears it.
  bool ended_at_repeat() { return std::exchange(ended_at_repeat_, false); }

 private:
  // What must be the same at both ends of a pass.
  struct Snapshot {
    CpuState regs;
    uint32_t pc = 0;
    uint64_t cycles = 0, instructions = 0;
    uint64_t memory_changes = 0, unrepeatable = 0, loud_events = 0, changes = 0;
  };
  Snapshot take() const;
  static bool same_world(const Snapshot& a, const Snapshot& b);
  static bool same_regs(const Snapshot& a, const Snapshot& b);
  bool lines_low() const { return !cpu_.irq_line() && !cpu_.fiq_line(); }

  bool after_call(uint32_t a, bool thumb) const;
  uint32_t return_address() const;
  void choose(uint32_t head);  // the loop heads to watch, first `head`
  void watch(uint32_t head);
  void expect_next_pass();  // a pass is proved: run without a stop address until its end
  void search();            // stop at every arrival at the loop head
  void give_up();
  void choose_again();
  bool at_head(const Limits& lim);  // true when it jumped
  void begin_pass(const Snapshot& at);
  void prove(const Snapshot& from, const Snapshot& to, Picos bound);
  bool repeat(const Snapshot& now, const Limits& lim);
  bool jump(const Limits& lim);
  bool jump_counted(const Limits& lim, uint64_t pass_cycles);

  Arm7tdmi& cpu_;
  MemoryMap& mem_;
  Scheduler& sched_;
  const Clock& clock_;
  const uint64_t& changes_;

  enum class Phase { Wait, Watch } phase_ = Phase::Wait;
  uint64_t wait_left_ = 0;     // cycles to run before the next loop head is chosen
  uint64_t backoff_ = 0;       // the wait after the next failure
  std::array<uint32_t, kCandidates> candidates_{};  // loop heads to try, in order
  int candidate_ = 0;
  static constexpr uint32_t kNoHead = 1;  // odd: never an instruction address
  uint32_t head_ = 0;
  uint32_t given_up_ = kNoHead;  // the last head given up on
  bool watching_now_ = false;  // between enter() and leave()
  uint64_t handled_at_ = UINT64_MAX;  // cycle count of the last arrival looked at
  static constexpr uint64_t kNoArrival = UINT64_MAX;
  uint64_t expected_at_ = kNoArrival;  // cycle count of the next arrival, once a pass is proved

  bool have_snap_ = false;
  bool proven_ = false;        // snap_ starts a pass known to repeat
  Snapshot snap_;
  Snapshot last_;              // the last arrival at the head (moved on by a jump)
  Picos snap_bound_ = UINT64_MAX;  // until when the device accesses since snap_ stay repeatable
  uint64_t pass_cycles_ = 0, pass_instructions_ = 0;
  Picos pass_bound_ = 0;       // until when the pass's device accesses stay repeatable
  std::optional<CountedLoop> counted_;  // the loop at the head as analysed at snap_
  uint32_t not_counted_pc_ = kNoHead;      // the last head that was not one, and memory then
  uint64_t not_counted_changes_ = 0;
  uint64_t misses_ = 0, restarts_ = 0;  // since the last proof or choice of head
  uint64_t watched_ = 0;                // cycles since the last arrival
  uint64_t known_pass_ = 0;             // cycles of the last pass proved or counted at this head

  bool ended_at_repeat_ = false;
  Stats stats_;
};

}  // namespace ev40
