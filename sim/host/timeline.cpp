#include "host/timeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace ev40 {

namespace {

constexpr size_t kPage = 4096;

}  // namespace

Timeline::Timeline(Board& board, Limits limits)
    : board_(board),
      limits_(limits),
      replay_event_([this] { fire_replay(); }, Event::kInput),
      redo_event_([this] { fire_replay(); }),
      present_event_([this] { board_.set_outputs_quiet(false); }, Event::kInput) {
  board_.add_input_observer([this](const BoardInput& in) {
    if (replaying_) return;
    if (in_past()) discard_future();
    add_entry({in.t, in, {}});
    // Re-execution to a moment feeds the inputs given at it: a mark taken before them would
    // not hold their outputs.
    if (!marks_.empty() && marks_.back().at.t == in.t) marks_.pop_back();
    if (in.kind == BoardInput::Kind::Key && in.down) presses_.push_back({in.t, in.key});
  });
  board_.add_uart0_sink([this](uint8_t b) { console_ += char(b); });
  present_ = now();
  checkpoints_.push_back(capture(nullptr));
  add_mark();
}

Timeline::~Timeline() {
  board_.scheduler().cancel(replay_event_);
  board_.scheduler().cancel(redo_event_);
  board_.scheduler().cancel(present_event_);
  board_.set_outputs_quiet(false);
}

// ---- Checkpoints ----

Timeline::Checkpoint Timeline::capture(const Checkpoint* like) {
  StateIO io = StateIO::writer(std::move(scratch_));
  board_.state(io);
  scratch_ = io.take();
  const std::vector<uint8_t>& bytes = scratch_;
  Checkpoint c;
  c.at = now();
  c.size = bytes.size();
  c.future = future_;
  c.next_entry = first_entry_ + entries_.size();
  for (size_t at = 0, i = 0; at < bytes.size(); at += kPage, ++i) {
    const size_t len = std::min(kPage, bytes.size() - at);
    if (like && i < like->pages.size() && like->pages[i]->size() == len &&
        std::memcmp(like->pages[i]->data(), bytes.data() + at, len) == 0) {
      c.pages.push_back(like->pages[i]);
      continue;
    }
    c.pages.push_back(std::make_shared<const Page>(bytes.begin() + long(at), bytes.begin() + long(at + len)));
    bytes_ += len;
  }
  return c;
}

void Timeline::load(const Checkpoint& c) {
  std::vector<uint8_t> bytes;
  bytes.reserve(c.size);
  for (const auto& p : c.pages) bytes.insert(bytes.end(), p->begin(), p->end());
  StateIO io = StateIO::reader(bytes.data(), bytes.size());
  board_.state(io);  // a state the board itself saved: it loads
  Arm7tdmi& cpu = board_.cpu();
  cpu.step(0);
  cpu.flush_fetch_region();  // code in memory may differ from what the core had decoded
  next_replay_ = c.next_entry;
  arm_replay();
  quiet(in_past());
}

Timeline::Saved Timeline::save() {
  StateIO io = StateIO::writer();
  board_.state(io);
  return {io.bytes(), next_replay_};
}

void Timeline::restore(const Saved& s) {
  StateIO io = StateIO::reader(s.state.data(), s.state.size());
  board_.state(io);
  board_.cpu().flush_fetch_region();
  next_replay_ = s.next_replay;
  arm_replay();
  quiet(in_past());
}

uint64_t Timeline::unique_bytes(const Checkpoint& c) const {
  uint64_t n = 0;
  for (const auto& p : c.pages)
    if (p.use_count() == 1) n += p->size();
  return n;
}

void Timeline::add_checkpoint() {
  checkpoints_.push_back(capture(&checkpoints_.back()));
  drop_old();
}

void Timeline::add_mark() {
  Mark m{now(), console_.size(), {}};
  m.positions.reserve(outputs_.size());
  for (const Output& o : outputs_) m.positions.push_back(o.position());
  marks_.push_back(std::move(m));
}

void Timeline::drop_old() {
  const auto too_old = [this] {
    if (checkpoints_.size() < 2) return false;
    if (limits_.span && present_.t > *limits_.span && checkpoints_[1].at.t <= present_.t - *limits_.span) return true;
    if (bytes_ > limits_.budget) {
      if (!told_dropped_) {
        std::fprintf(stderr,
                     "ev40sim: history: %llu MiB of checkpoints reached; the oldest are dropped from now on "
                     "(history now starts at t=%.3f s)\n",
                     static_cast<unsigned long long>(limits_.budget >> 20), picos_to_seconds(checkpoints_[1].at.t));
        told_dropped_ = true;
      }
      return true;
    }
    return false;
  };
  while (too_old()) {
    Checkpoint gone = std::move(checkpoints_.front());
    checkpoints_.pop_front();
    bytes_ -= unique_bytes(gone);
  }
  while (!marks_.empty() && marks_.front().at.t < first().t) marks_.pop_front();
  // Entries before the oldest checkpoint are never fed again (named ones keep their own start).
  uint64_t keep = checkpoints_.front().next_entry;
  for (const auto& [name, c] : named_)
    if (c.future == future_) keep = std::min(keep, c.next_entry);
  while (first_entry_ < keep && !entries_.empty()) {
    entries_.pop_front();
    ++first_entry_;
  }
}

void Timeline::tick() {
  settle();
  const Moment m = now();
  if (m.t > present_.t) present_ = m;
  if (in_past()) return;
  const auto host = std::chrono::steady_clock::now();
  const bool due = m.t >= checkpoint_due() && host >= next_allowed_;
  if (due) {
    add_checkpoint();
    if (limits_.host_share > 0) {
      const auto took = std::chrono::steady_clock::now() - host;
      next_allowed_ = host + std::chrono::duration_cast<std::chrono::steady_clock::duration>(took / limits_.host_share);
    }
  }
  if (marks_.empty() || (marks_.back().at.t < m.t && (due || m.t >= add_saturated(marks_.back().at.t, kMarkEvery))))
    add_mark();
}

// ---- Inputs ----

void Timeline::add_entry(Entry e) {
  entries_.push_back(std::move(e));
  next_replay_ = first_entry_ + entries_.size();
}

void Timeline::record_change(std::function<void()> redo) {
  if (in_past()) discard_future();
  add_entry({board_.now(), std::nullopt, std::move(redo)});
  changed_ = true;
}

// After debugger changes, re-execution towards a later moment starts from the board as they
// left it: the checkpoint of this moment is taken (again) once they are done.
void Timeline::settle() {
  if (!changed_) return;
  changed_ = false;
  if (checkpoints_.back().at.t == board_.now()) {
    Checkpoint old = std::move(checkpoints_.back());
    checkpoints_.pop_back();
    checkpoints_.push_back(capture(&old));
    bytes_ -= unique_bytes(old);
  } else {
    add_checkpoint();
  }
}

void Timeline::discard_future() {
  const Moment m = now();
  while (checkpoints_.size() > 1 && checkpoints_.back().at.t > m.t) {
    Checkpoint gone = std::move(checkpoints_.back());
    checkpoints_.pop_back();
    bytes_ -= unique_bytes(gone);
  }
  while (first_entry_ + entries_.size() > next_replay_) entries_.pop_back();
  board_.scheduler().cancel(replay_event_);
  board_.scheduler().cancel(redo_event_);
  while (!marks_.empty() && marks_.back().at.t > m.t) marks_.pop_back();
  present_ = m;
  ++future_;
  quiet(false);
}

// Inputs come back as input events, after the device events of their moment, as they first
// came (see Event). A debugger's changes were made while the board stood at a boundary, before
// any event due there ran: they come back first among the events of their moment.
void Timeline::arm_replay() {
  Scheduler& s = board_.scheduler();
  s.cancel(replay_event_);
  s.cancel(redo_event_);
  if (next_replay_ >= first_entry_ + entries_.size()) return;
  const Entry& e = entries_[next_replay_ - first_entry_];
  if (e.redo) s.restore(redo_event_, e.t, 0);
  else s.schedule(replay_event_, e.t);
}

// The entries of one moment and one kind, in the order they came.
void Timeline::fire_replay() {
  const Picos t = entries_[next_replay_ - first_entry_].t;
  const bool redo = bool(entries_[next_replay_ - first_entry_].redo);
  replaying_ = true;
  while (next_replay_ < first_entry_ + entries_.size()) {
    const Entry& e = entries_[next_replay_ - first_entry_];
    if (e.t != t || bool(e.redo) != redo) break;
    ++next_replay_;
    if (e.redo) {
      e.redo();
      continue;
    }
    const BoardInput& in = *e.input;
    if (in.kind == BoardInput::Kind::Key) {
      if (in.down) board_.keypad().press(in.key);
      else board_.keypad().release(in.key);
    } else if (in.kind == BoardInput::Kind::Uart) {
      board_.uart0().feed(in.bytes);
    } else {
      // The board resets before the entries that followed the reset at this moment.
      board_.request_reset(in.bytes.c_str());
      break;
    }
  }
  replaying_ = false;
  arm_replay();
  quiet(in_past());
}

void Timeline::catch_up() {
  while (redo_event_.armed() && redo_event_.when() <= board_.now()) {
    board_.scheduler().cancel(redo_event_);
    fire_replay();
  }
}

void Timeline::quiet(bool q) {
  board_.set_outputs_quiet(q);
  Scheduler& s = board_.scheduler();
  s.cancel(present_event_);
  if (q && board_.now() < present_.t) s.schedule(present_event_, present_.t);
}

// ---- Moving in time ----

Moment Timeline::first() const { return checkpoints_.front().at; }

Timeline::Stats Timeline::stats() const {
  return {checkpoints_.size(), bytes_, first(), present_, entries_.size()};
}

size_t Timeline::checkpoint_before(Picos t) const {
  size_t i = checkpoints_.size();
  while (i > 1 && checkpoints_[i - 1].at.t >= t) --i;
  return i - 1;
}

Moment Timeline::checkpoint_moment(size_t i) const { return checkpoints_[i].at; }

void Timeline::load_checkpoint(size_t i) { load(checkpoints_[i]); }

StopReason Timeline::rerun(const RunLimits& lim) {
  quiet(true);
  const StopReason r = board_.run(lim);
  quiet(in_past());
  return r;
}

void Timeline::run_to(Moment m) {
  Arm7tdmi& cpu = board_.cpu();
  RunLimits lim;
  lim.until = m.t;
  if (cpu.instructions() < m.instructions) {
    lim.max_instructions = m.instructions;
    rerun(lim);
    lim.max_instructions = RunLimits{}.max_instructions;
  }
  // Exception entries after the last instruction, and time the core spent idle.
  while (board_.now() < m.t) {
    cpu.step(1);
    rerun(lim);
    cpu.step(0);
  }
}

void Timeline::run_to_start_of(uint64_t n) {
  Arm7tdmi& cpu = board_.cpu();
  if (n == 0) return;
  if (cpu.instructions() + 1 < n) {
    RunLimits lim;
    lim.max_instructions = n - 1;
    rerun(lim);
  }
  // Then one boundary at a time (exception entries), keeping the last one before instruction n.
  RunLimits lim;
  lim.until = present_.t;
  while (cpu.instructions() < n && board_.now() < present_.t) {
    const Saved before = save();
    cpu.step(1);
    rerun(lim);
    cpu.step(0);
    if (cpu.instructions() >= n) {
      restore(before);
      return;
    }
  }
}

bool Timeline::go_to(Moment m) {
  if (m.t < first().t || m.t > present_.t) return false;
  size_t i = checkpoints_.size() - 1;
  while (i > 0 && (checkpoints_[i].at.t > m.t || checkpoints_[i].at.instructions > m.instructions)) --i;
  load(checkpoints_[i]);
  run_to(m);
  return true;
}

bool Timeline::go_to_time(Picos t) {
  if (t < first().t || t > present_.t) return false;
  size_t i = checkpoints_.size() - 1;
  while (i > 0 && checkpoints_[i].at.t > t) --i;
  load(checkpoints_[i]);
  RunLimits lim;
  lim.until = t;
  rerun(lim);
  return true;
}

bool Timeline::step_back() {
  const Moment cur = now();
  if (cur.t <= first().t) return false;
  size_t i = checkpoint_before(cur.t);
  while (i > 0 && checkpoints_[i].at.instructions >= cur.instructions && cur.instructions > 0) --i;
  load(checkpoints_[i]);
  Arm7tdmi& cpu = board_.cpu();
  if (cur.instructions > 0 && cpu.instructions() + 1 < cur.instructions) {
    RunLimits lim;
    lim.max_instructions = cur.instructions - 1;
    lim.until = cur.t;
    rerun(lim);
  }
  // One boundary at a time up to the current one, keeping the one before it.
  RunLimits lim;
  lim.until = cur.t;
  for (;;) {
    const Saved before = save();
    cpu.step(1);
    rerun(lim);
    cpu.step(0);
    if (board_.now() >= cur.t) {
      restore(before);
      return true;
    }
  }
}

// ---- Jumps from a view ----

void Timeline::add_output(Output o) { outputs_.push_back(std::move(o)); }

Timeline::Output Timeline::file_output(FILE* f, std::function<void(uint64_t)> cut_too) {
  struct stat st;
  const bool cuttable = std::ftell(f) >= 0 && ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (!cuttable) return {[] { return uint64_t(0); }, [](uint64_t) {}};
  return {[f] { return uint64_t(std::ftell(f)); },
          [f, cut_too](uint64_t at) {
            std::fflush(f);
            if (::ftruncate(::fileno(f), off_t(at)) != 0 || std::fseek(f, long(at), SEEK_SET) != 0) return;
            if (cut_too) cut_too(at);
          }};
}

std::optional<Timeline::Jump> Timeline::jump_to(Picos t) {
  settle();
  t = std::clamp(t, first().t, std::max(first().t, present_.t));
  auto after = std::upper_bound(marks_.begin(), marks_.end(), t, [](Picos v, const Mark& m) { return v < m.at.t; });
  if (after == marks_.begin()) {
    if (marks_.empty()) return std::nullopt;
    ++after;  // nothing marked that early: the earliest mark
  }
  const Mark mark = *std::prev(after);
  const Picos from = board_.now();
  if (!go_to(mark.at)) return std::nullopt;
  discard_future();
  for (size_t i = 0; i < outputs_.size(); ++i) outputs_[i].truncate(i < mark.positions.size() ? mark.positions[i] : 0);
  console_.resize(mark.console);
  while (!presses_.empty() && presses_.back().t > mark.at.t) presses_.pop_back();
  char was[32];
  std::snprintf(was, sizeof was, "%.9f", picos_to_seconds(from));
  board_.log().emit(board_.now(), "timeline", std::string("\"from\":") + was);
  // Nobody holds a key across the jump: what was down then was let go later in the old future.
  for (int k = 0; k < Keypad::kKeys; ++k)
    if (board_.keypad().down(k)) board_.keypad().release(k);
  // The moment landed on is marked again with the jump in it: a later jump to it keeps this one.
  if (!marks_.empty() && marks_.back().at.t == board_.now()) marks_.pop_back();
  add_mark();
  const Jump j{from, board_.now()};
  for (const auto& fn : jump_observers_) fn(j);
  return j;
}

// ---- Named checkpoints ----

void Timeline::save_named(const std::string& name) {
  if (auto it = named_.find(name); it != named_.end()) {
    Checkpoint old = std::move(it->second);
    named_.erase(it);
    bytes_ -= unique_bytes(old);
  }
  named_[name] = capture(&checkpoints_.back());
}

bool Timeline::restore_named(const std::string& name) {
  const auto it = named_.find(name);
  if (it == named_.end()) return false;
  const Checkpoint c = it->second;
  if (c.future == future_ && c.at.t >= first().t && c.next_entry >= first_entry_ && c.at.t <= present_.t) {
    load(c);
    return true;
  }
  // A moment of a future discarded since: history starts afresh from it, with no entries.
  Checkpoint start = c;
  start.next_entry = next_replay_ = first_entry_ + entries_.size();
  load(start);
  restart();
  it->second.future = future_;
  it->second.next_entry = first_entry_;
  return true;
}

void Timeline::restart() {
  for (Checkpoint& gone : checkpoints_) {
    Checkpoint g = std::move(gone);
    gone = Checkpoint{};
    bytes_ -= unique_bytes(g);
  }
  checkpoints_.clear();
  first_entry_ += entries_.size();
  entries_.clear();
  next_replay_ = first_entry_;
  changed_ = false;
  Scheduler& s = board_.scheduler();
  s.cancel(replay_event_);
  s.cancel(redo_event_);
  ++future_;
  present_ = now();
  quiet(false);
  checkpoints_.push_back(capture(nullptr));
  marks_.clear();
  add_mark();
}

std::vector<std::string> Timeline::names() const {
  std::vector<std::string> v;
  for (const auto& [name, c] : named_) v.push_back(name);
  return v;
}

}  // namespace ev40
