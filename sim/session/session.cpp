#include "session/session.h"

#include <poll.h>

#include <algorithm>

namespace ev40 {

namespace {

// A paced board ahead of the host's clock, with no front-end wishing for a turn sooner, next
// runs once the host's clock is this much board time further on.
constexpr Picos kPacedSlice = kPicosPerSecond / 100;
// The longest wait while the board is held: a front-end that holds it watches its own input,
// which ends the wait at once, and one that wants its turns sooner says so (look_at).
constexpr std::chrono::milliseconds kHeldWait{250};
// While a front-end serves input of its own and others watch descriptors, it serves in turns
// this long, the descriptors looked at between them.
constexpr std::chrono::milliseconds kServeTurn{2};

}  // namespace

Session::Session() : pacer_(board_.now(), host_now()), strokes_(board_), pending_(board_) {}

Session::~Session() = default;

void Session::set_limits(const RunLimits& limits) {
  limits_ = limits;
  if (interrupt_) limits_.interrupted = [this] { return interrupted(); };
}

void Session::set_interrupt_flag(const volatile std::sig_atomic_t* flag) {
  interrupt_ = flag;
  limits_.interrupted = [this] { return interrupted(); };
}

Timeline& Session::keep_history(const Timeline::Limits& limits) {
  timeline_ = std::make_unique<Timeline>(board_, limits);
  // A jump finds the command that waited for its digit then.
  timeline_->add_output({[this] { return uint64_t(pending_.key() + 1); },
                         [this](uint64_t k) { pending_.forget(int(k) - 1); }});
  return *timeline_;
}

void Session::key(int key, bool down) {
  if (down) board_.keypad().press(key);
  else board_.keypad().release(key);
}

// ---- Board operations ----

void Session::change_board(const std::function<void(Board&)>& change) {
  // Strokes belong to the board they were typed on: a key one holds down comes up on it.
  strokes_.clear();
  // Forgotten before the change, which may know it (a jump in time).
  pending_.forget();
  change(board_);
  rebase_pace();
  for (FrontEnd* f : front_ends_) f->board_changed(*this);
}

void Session::reset_button() {
  change_board([this](Board& b) {
    b.request_reset("reset button");
    // The reset takes effect at the end of the instruction the core is in: run to it, no
    // further.
    RunLimits now_only = limits_;
    now_only.until = b.now();
    b.run(now_only);
  });
}

std::optional<Timeline::Jump> Session::jump_to(Picos t) {
  if (!timeline_) return std::nullopt;
  std::optional<Timeline::Jump> j;
  change_board([this, t, &j](Board&) { j = timeline_->jump_to(t); });
  return j;
}

// ---- The loop ----

bool Session::front_end_holds() const {
  return std::any_of(front_ends_.begin(), front_ends_.end(), [this](const FrontEnd* f) { return f->holds(*this); });
}

Picos Session::wake_at() const {
  Picos t = limits_.until;
  for (const FrontEnd* f : front_ends_) t = std::min(t, f->wake_at(*this));
  // The history's next checkpoint is taken between runs: a run stops where it is due, so that
  // checkpoints stay as close together as the history asks however long the runs are.
  if (timeline_)
    if (const Picos due = timeline_->checkpoint_due(); due > now()) t = std::min(t, due);
  return t;
}

Session::HostTime Session::turn_by(HostTime host) const {
  HostTime t = HostTime::max();
  for (const FrontEnd* f : front_ends_) t = std::min(t, f->turn_by(*this, host));
  return t;
}

Session::HostTime Session::look_at(HostTime host) const {
  HostTime t = HostTime::max();
  for (const FrontEnd* f : front_ends_) t = std::min(t, f->look_at(*this, host));
  return t;
}

// Whether a run that stopped for `why` ends the session. A front-end's own stop (its stop
// address, a debugger's breakpoint) does not; an idle core with nothing to wake it does unless
// a front-end (a debugger) has taken the board.
bool Session::finished(StopReason why) const {
  switch (why) {
    case StopReason::Time: return board_.now() >= limits_.until;
    case StopReason::StopPc: return limits_.stop_pc.has_value();
    case StopReason::Debug: return false;
    case StopReason::Halted: return !held();
    default: return true;
  }
}

StopReason Session::run_to(Picos until, std::optional<uint32_t> pc, bool may_end_at_repeat) {
  RunLimits step = limits_;
  step.until = std::min(until, wake_at());
  if (!step.stop_pc) step.stop_pc = pc;
  for (const FrontEnd* f : front_ends_)
    if (!step.stop_pc) step.stop_pc = f->stop_pc(*this);
  // Ending early at a repeat is for the caller's own end: the caller's next run asks for a later
  // one and goes on. An end set here (the history's next checkpoint, a front-end's wake-up, the
  // session's limit) comes again in the next run, so a board that stopped short of it would
  // stop there again and again, never getting to it.
  step.may_end_at_repeat = may_end_at_repeat && step.until == until;
  if (const HostTime by = turn_by(host_now()); by != HostTime::max())
    step.turn_over = [by] { return host_now() >= by; };
  const StopReason why = board_.run(step);
  if (timeline_) timeline_->tick();
  for (FrontEnd* f : front_ends_) f->stopped(*this, why);
  return why;
}

StopReason Session::run() {
  rebase_pace();
  StopReason why = StopReason::Time;
  bool was_held = false;
  for (;;) {
    for (FrontEnd* f : front_ends_) f->poll(*this);
    if (ending_ || interrupted()) break;
    const HostTime host = host_now();
    if (held()) {
      was_held = true;
      wait(std::min(look_at(host), host + kHeldWait));
      continue;
    }
    if (was_held) {
      // Time held is no debt, and a board let go runs its first slice at once (a debugger's
      // step is answered without waiting for the host's clock).
      was_held = false;
      pacer_.rebase(now(), host - std::chrono::nanoseconds(kPacedSlice / 1000));
    }
    Picos until = FrontEnd::kNever;
    if (paced_) {
      until = pacer_.target(now(), host);
      if (until <= now() && until < wake_at()) {
        wait_for_host();
        continue;
      }
    }
    why = run_to(until);
    if (paced_) pacer_.forgive_lag(now(), host_now());
    if (ending_ || finished(why)) break;
    // Caught up with the host's clock: the board waits for it (a run that stopped for a
    // wake-up before the pacer's target goes on at once).
    if (paced_ && until != FrontEnd::kNever && now() >= until && !ending_) wait_for_host();
  }
  if (ending_ || interrupted()) why = StopReason::Request;
  for (FrontEnd* f : front_ends_) f->ended(*this, why);
  return why;
}

// The next turn of a paced board that has caught up with the host's clock comes when a
// front-end wants it, or once the clock is a slice further on.
void Session::wait_for_host() {
  const HostTime look = look_at(host_now());
  wait(look != HostTime::max() ? look : pacer_.due(add_saturated(now(), kPacedSlice)));
}

void Session::wait(HostTime deadline) {
  std::vector<int> fds;
  for (const FrontEnd* f : front_ends_) f->watch(fds);
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  const auto ready = [&polled](int timeout_ms) {
    return !polled.empty() && ::poll(polled.data(), nfds_t(polled.size()), timeout_ms) != 0;
  };
  FrontEnd* server = nullptr;
  bool asked = false;  // whether the front-ends were asked for one that serves its own input
  for (;;) {
    const HostTime host = host_now();
    if (host >= deadline || interrupted()) return;
    // Served in turns while others have descriptors to look at between them.
    const HostTime turn = polled.empty() ? deadline : std::min(deadline, host + kServeTurn);
    if (server) {
      server->serve_until(turn);
    } else if (!asked) {
      asked = true;
      for (FrontEnd* f : front_ends_)
        if (!server && f->serve_until(turn)) server = f;
    }
    if (server) {
      if (ready(0)) return;
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - host).count();
    if (polled.empty()) {
      // Nothing to watch: sleep (a signal ends the wait early).
      ::poll(nullptr, 0, int(std::min<int64_t>(left, 1000)));
      continue;
    }
    if (ready(int(std::min<int64_t>(left, 1000)))) return;
  }
}

}  // namespace ev40
