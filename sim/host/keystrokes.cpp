/*
 * Plays queued keys on the board's keypad and follows which command waits for its digit.
 * KeyStrokes runs on one scheduler event: step() presses the front stroke, then releases it, and
 * re-arms the event whenever a next moment is known. PendingCommand presses nothing; its key,
 * display and reset callbacks share held_ and echoed_, and taken() turns an accepted key into the
 * pending state.
 */
#include "host/keystrokes.h"

#include <algorithm>

#include "board/segs.h"

namespace ev40 {

KeyStrokes::KeyStrokes(Board& board) : board_(board), event_([this] { step(); }, Event::kInput) {}

KeyStrokes::~KeyStrokes() { board_.scheduler().cancel(event_); }

void KeyStrokes::add(int key, bool open) {
  queue_.push_back({key, open});
  // While a stroke is down, its release step wakes the queue, so only an idle keypad needs the
  // event here.
  if (!current_) wake_at(std::max(board_.now(), free_at_));
}

void KeyStrokes::let_go(int key) {
  if (current_ && current_->key == key && current_->open) {
    current_->open = false;
    // Let go 50 ms after going down, a key still comes up at 150 ms; let go at 400 ms, it comes up
    // at once.
    wake_at(std::max(board_.now(), down_at_ + kHold));
    return;
  }
  const auto it = std::find_if(queue_.begin(), queue_.end(), [key](const Stroke& s) { return s.key == key && s.open; });
  if (it != queue_.end()) it->open = false;
}

void KeyStrokes::clear() {
  board_.scheduler().cancel(event_);
  if (current_) board_.keypad().release(current_->key);
  current_.reset();
  queue_.clear();
  free_at_ = 0;
}

void KeyStrokes::wake_at(Picos t) {
  // An armed event is only ever moved earlier.
  if (!event_.armed() || t < event_.when()) board_.scheduler().schedule(event_, t);
}

void KeyStrokes::step() {
  const Picos now = board_.now();
  if (current_) {
    if (current_->open) return;  // let_go() wakes it again
    if (now < down_at_ + kHold) return wake_at(down_at_ + kHold);
    const int key = current_->key;
    // Cleared first, so held() already reads -1 for whatever runs inside release().
    current_.reset();
    board_.keypad().release(key);
    free_at_ = now + kGap;
    if (!queue_.empty()) wake_at(free_at_);
    return;
  }
  if (queue_.empty()) return;
  if (now < free_at_) return wake_at(free_at_);
  current_ = queue_.front();
  queue_.pop_front();
  down_at_ = now;
  board_.keypad().press(current_->key);
  if (!current_->open) wake_at(now + kHold);
}

PendingCommand::PendingCommand(Board& board) : board_(board) {
  input_sink_ = board.add_input_observer([this](const BoardInput& in) {
    if (in.kind != BoardInput::Kind::Key) return;
    if (in.down) {
      // A second key takes over from one still down, whose own release is then ignored.
      held_ = in.key;
      echoed_ = false;
    } else if (in.key == held_) {
      // A display already showing the key's digit shows no change when it is echoed.
      if (!echoed_ && SegDisplay::digit(board_.segs().pattern()) == in.key) taken(in.key);
      held_ = -1;
    }
  });
  segs_sink_ = board.add_segs_sink([this](uint8_t p) {
    if (held_ >= 0 && !echoed_ && SegDisplay::digit(p) == held_) {
      echoed_ = true;
      taken(held_);
    }
  });
  reset_sink_ = board.add_reset_sink([this] {
    // held_ stays, so a key kept down across the reset can still be echoed afterwards.
    pending_ = -1;
    echoed_ = false;
  });
}

PendingCommand::~PendingCommand() {
  board_.remove_sink(input_sink_);
  board_.remove_sink(segs_sink_);
  board_.remove_sink(reset_sink_);
}

void PendingCommand::taken(int key) {
  if (pending_ < 0) {
    // Once A is pending, C or another letter leaves it so; a digit ends it.
    if (key == kOpen || key == kClose) pending_ = key;
  } else if (key <= 9) {
    pending_ = -1;
  }
}

std::string PendingCommand::describe() const {
  if (pending_ == kOpen) return "A: open which checkout? type its digit (0 = checkout 1)";
  if (pending_ == kClose) return "C: close which checkout? type its digit (0 = checkout 1)";
  return "";
}

}  // namespace ev40
