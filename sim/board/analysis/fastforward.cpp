#include "board/analysis/fastforward.h"

#include <algorithm>
#include <cstring>

#include "cpu/op_form.h"

namespace ev40 {

namespace {
// Giving up on a loop head: no arrival for this long (less once a pass is known), this many
// arrivals with other registers (at the PC: an inner loop; at the caller's loop the inner loops
// do not arrive), or this many restarts because the world changed, without one proof.
constexpr uint64_t kWatchCycles = 1u << 22;
constexpr uint64_t kMaxMisses[FastForward::kCandidates] = {256, 1u << 16, 1u << 16};
constexpr uint64_t kMaxRestarts = 16;
// How far up the stack a return address is looked for.
constexpr uint32_t kStackWords = 16;
// Cycles run normally before a loop head is chosen again after both candidates failed; doubled
// on every further failure up to the maximum, back to the minimum once a jump succeeds.
constexpr uint64_t kMinBackoff = 1u << 12;
constexpr uint64_t kMaxBackoff = 1u << 24;

bool is_code_address(uint32_t a) { return a - kRomBase < kRomSize || a - kSdramBase < kSdramSize; }
}  // namespace

// Whether `a` follows a BL: an ARM BL word, or the second half of a Thumb BL pair.
bool FastForward::after_call(uint32_t a, bool thumb) const {
  if (!is_code_address(a)) return false;
  if (thumb) {
    uint16_t h[2];
    return mem_.peek(a - 4, h, 4) && decode_form(h[0], a - 4, true).kind == OpKind::LinkHigh &&
           decode_form(h[1], a - 2, true).kind == OpKind::LinkLow;
  }
  uint32_t w;
  if ((a & 3) != 0 || !mem_.peek(a - 4, &w, 4)) return false;
  const OpForm f = decode_form(w, a - 4, false);
  return f.kind == OpKind::Branch && f.has(OpForm::Link) && f.cond != 0xF;
}

// Where the function the core is in returns to: LR if it holds a return address, else the first
// word near the top of the stack that looks like one (a function that saved LR and uses it).
uint32_t FastForward::return_address() const {
  const bool thumb = cpu_.thumb();
  const uint32_t lr = cpu_.r(14);
  if (after_call(lr & ~1u, thumb)) return lr & ~1u;
  const uint32_t sp = cpu_.r(13);
  for (uint32_t i = 0; i < kStackWords; ++i) {
    uint32_t w;
    if (!mem_.peek(sp + 4 * i, &w, 4)) break;
    if (after_call(w & ~1u, thumb)) return w & ~1u;
  }
  return cpu_.r(15);
}

FastForward::FastForward(Arm7tdmi& cpu, MemoryMap& mem, Scheduler& sched, const Clock& clock,
                         const uint64_t& changes)
    : cpu_(cpu), mem_(mem), sched_(sched), clock_(clock), changes_(changes) {
  forget();
}

void FastForward::forget() {
  phase_ = Phase::Wait;
  wait_left_ = kMinBackoff;
  backoff_ = kMinBackoff;
  have_snap_ = proven_ = false;
  counted_.reset();
  expected_at_ = kNoArrival;
  handled_at_ = UINT64_MAX;
  if (watching_now_) cpu_.set_stop_pc(std::nullopt);
}

void FastForward::enter() {
  watching_now_ = true;
  handled_at_ = UINT64_MAX;  // a new run may go further: look at the loop head again
  if (phase_ == Phase::Watch && expected_at_ == kNoArrival) cpu_.set_stop_pc(head_);
}

void FastForward::expect_next_pass() {
  expected_at_ = snap_.cycles + pass_cycles_;
  if (watching_now_) cpu_.set_stop_pc(std::nullopt);
}

void FastForward::search() {
  expected_at_ = kNoArrival;
  if (watching_now_ && phase_ == Phase::Watch) cpu_.set_stop_pc(head_);
}

void FastForward::leave() {
  watching_now_ = false;
  cpu_.set_stop_pc(std::nullopt);
}

FastForward::Snapshot FastForward::take() const {
  Snapshot s;
  s.regs = cpu_.state();
  s.regs.r[15] = 0;  // the PC as the last instruction read it: overwritten before it is read again
  s.pc = cpu_.r(15);
  s.cycles = cpu_.cycles();
  s.instructions = cpu_.instructions();
  s.memory_changes = mem_.memory_changes();
  s.unrepeatable = mem_.unrepeatable_accesses();
  s.loud_events = sched_.loud_runs();
  s.changes = changes_;
  return s;
}

bool FastForward::same_world(const Snapshot& a, const Snapshot& b) {
  return a.memory_changes == b.memory_changes && a.unrepeatable == b.unrepeatable &&
         a.loud_events == b.loud_events && a.changes == b.changes;
}

bool FastForward::same_regs(const Snapshot& a, const Snapshot& b) {
  return a.pc == b.pc && std::memcmp(&a.regs, &b.regs, sizeof a.regs) == 0;
}

void FastForward::watch(uint32_t head) {
  phase_ = Phase::Watch;
  head_ = head;
  have_snap_ = proven_ = false;
  counted_.reset();
  handled_at_ = UINT64_MAX;
  misses_ = restarts_ = watched_ = known_pass_ = 0;
  expected_at_ = kNoArrival;
  if (watching_now_) cpu_.set_stop_pc(head_);
}

void FastForward::give_up() {
  while (++candidate_ < kCandidates)
    if (candidates_[candidate_] != head_ || candidate_ == kCandidates - 1) {
      watch(candidates_[candidate_]);
      return;
    }
  if (watching_now_) cpu_.set_stop_pc(std::nullopt);
  phase_ = Phase::Wait;
  expected_at_ = kNoArrival;
  wait_left_ = backoff_;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
}

void FastForward::slice(uint64_t budget, const Limits& lim) {
  if (phase_ == Phase::Wait) {
    const uint64_t used = cpu_.run(std::min(budget, wait_left_));
    wait_left_ -= std::min(wait_left_, used);
    if (wait_left_ != 0) return;
    // Watch the loop the PC is in (a polling loop proves itself in a few arrivals), then the
    // caller's loop, then the PC's again with room for a whole inner loop per pass.
    candidates_ = {cpu_.r(15), return_address(), cpu_.r(15)};
    candidate_ = 0;
    watch(candidates_[0]);
    return;
  }

  const uint64_t c = cpu_.cycles();
  if (expected_at_ != kNoArrival) {
    // A proved pass: its next arrival is known to the cycle, so the core runs without a stop
    // address (and without checking every instruction for it) until then.
    if ((c == expected_at_ || c == snap_.cycles) && cpu_.r(15) == head_ && c != handled_at_) {
      handled_at_ = c;
      if (at_head(lim)) return;
    }
    if (expected_at_ != kNoArrival && cpu_.cycles() < expected_at_) {
      watched_ += cpu_.run(std::min(budget, expected_at_ - cpu_.cycles()));
      return;
    }
    if (expected_at_ != kNoArrival) search();  // the pass went elsewhere: look for the head again
    return;
  }

  if (cpu_.r(15) == head_) {
    if (c != handled_at_) {
      handled_at_ = c;
      if (at_head(lim)) return;
      if (expected_at_ != kNoArrival) return;
    }
    // Step off the loop head; the board looks at its events before the rest of the slice.
    cpu_.set_stop_pc(std::nullopt);
    watched_ += cpu_.run(1);
    cpu_.set_stop_pc(head_);
    return;
  }
  watched_ += cpu_.run(budget);
  // Once a pass is known, a loop head that has not come round for many passes has been left.
  const uint64_t watch_limit = known_pass_ ? std::min(kWatchCycles, 16 * known_pass_ + 4096) : kWatchCycles;
  if (watched_ > watch_limit || misses_ > kMaxMisses[candidate_] || restarts_ > kMaxRestarts) give_up();
}

bool FastForward::at_head(const Limits& lim) {
  const Snapshot now = take();
  watched_ = 0;
  if (have_snap_ && lines_low() && now.unrepeatable == snap_.unrepeatable && now.loud_events == snap_.loud_events &&
      now.changes == snap_.changes) {
    const bool same_memory = now.memory_changes == snap_.memory_changes;
    if (same_memory && same_regs(now, snap_)) {
      if (now.cycles != snap_.cycles) {
        // A whole pass, from one arrival to this one, that changed nothing.
        pass_cycles_ = now.cycles - snap_.cycles;
        pass_instructions_ = now.instructions - snap_.instructions;
        pass_bound_ = mem_.repeat_bound();
        proven_ = true;
        known_pass_ = pass_cycles_;
      }
      // (Arriving again at the same cycle, after a jump or between two runs, the proof stands.)
      if (proven_) {
        misses_ = restarts_ = 0;
        backoff_ = kMinBackoff;
        snap_ = now;
        mem_.reset_repeat_bound();
        const bool jumped = jump(lim);
        expect_next_pass();
        return jumped;
      }
    } else if (counted_ && now.instructions - snap_.instructions == counted_->length() &&
               counted_->reached_by_one_pass(cpu_, mem_)) {
      // One pass of a counted loop, exactly as analysed; the jump starts from here.
      known_pass_ = now.cycles - snap_.cycles;
      counted_ = CountedLoop::at(cpu_, mem_);
      search();
      const bool jumped = counted_ && jump_counted(lim, now.cycles - snap_.cycles);
      misses_ = restarts_ = 0;
      backoff_ = kMinBackoff;
      snap_ = take();
      proven_ = false;
      counted_ = CountedLoop::at(cpu_, mem_);
      mem_.reset_repeat_bound();
      return jumped;
    } else if (same_memory) {
      ++misses_;  // an inner loop's arrival, or a pass that has not come round yet
      search();
      return false;
    }
  }
  // Start a pass here.
  search();
  if (have_snap_) ++restarts_;
  snap_ = now;
  have_snap_ = true;
  proven_ = false;
  counted_ = CountedLoop::at(cpu_, mem_);
  mem_.reset_repeat_bound();
  return false;
}

// Counted passes change memory, so no event is known to be quiet during them: the next event of
// any kind bounds the jump. The pass that leaves the loop, and the one before, always execute.
bool FastForward::jump_counted(const Limits& lim, uint64_t pass_cycles) {
  const uint64_t left = counted_->passes_left();
  if (left < 2 || pass_cycles == 0) return false;
  const Picos t = clock_.now();
  const Picos limit = std::min(lim.until, sched_.next());
  if (limit <= t) return false;
  const Picos cp = clock_.cycle_picos();
  if (pass_cycles > (limit - t) / cp) return false;
  uint64_t k = std::min((limit - t) / (pass_cycles * cp), left - 1);
  if (lim.max_instructions != UINT64_MAX) {
    const uint64_t done = cpu_.instructions();
    k = std::min(k, (lim.max_instructions > done ? lim.max_instructions - done : 0) / counted_->length());
  }
  if (k == 0) return false;
  counted_->apply(cpu_, mem_, k);
  cpu_.skip(k * pass_cycles, k * counted_->length());
  handled_at_ = cpu_.cycles();
  ++stats_.jumps;
  stats_.passes += k;
  stats_.counted += k;
  stats_.cycles += k * pass_cycles;
  return true;
}

bool FastForward::jump(const Limits& lim) {
  const Picos t = clock_.now();
  const Picos loud = std::min(sched_.next_loud(), pass_bound_);
  const Picos limit = std::min(lim.until, loud);
  // Nothing but repeats before `until`: a run that may end early ends here, jump or not.
  const bool end_here = lim.may_end_at_repeat && loud >= lim.until;
  uint64_t k = 0;
  const Picos cp = clock_.cycle_picos();
  if (limit > t && pass_cycles_ <= (limit - t) / cp) {
    k = (limit - t) / (pass_cycles_ * cp);
    if (lim.max_instructions != UINT64_MAX) {
      const uint64_t done = cpu_.instructions();
      const uint64_t left = lim.max_instructions > done ? lim.max_instructions - done : 0;
      k = std::min(k, left / pass_instructions_);
    }
  }
  if (k > 0) {
    cpu_.skip(k * pass_cycles_, k * pass_instructions_);
    snap_.cycles = cpu_.cycles();
    snap_.instructions = cpu_.instructions();
    handled_at_ = cpu_.cycles();
    ++stats_.jumps;
    stats_.passes += k;
    stats_.cycles += k * pass_cycles_;
  }
  if (end_here && lim.max_instructions == UINT64_MAX) ended_at_repeat_ = true;
  return k > 0 || ended_at_repeat_;
}

}  // namespace ev40
