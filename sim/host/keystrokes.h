// Keys pressed on the keypad as a person types them, one after another at exact simulated
// times: each stroke is held at least kHold, long enough for the firmware's 30 ms press
// debounce, and the next one goes down kGap after the release, past its 100 ms release
// debounce, so that keys typed quickly are all taken. The live views (the terminal's and the
// browser's) queue what is typed here.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"

namespace ev40 {

class KeyStrokes {
 public:
  static constexpr Picos kHold = kPicosPerSecond * 15 / 100;
  static constexpr Picos kGap = kPicosPerSecond * 15 / 100;

  explicit KeyStrokes(Board& board);
  ~KeyStrokes();
  KeyStrokes(const KeyStrokes&) = delete;
  KeyStrokes& operator=(const KeyStrokes&) = delete;

  // A stroke of `key` after those waiting, released kHold after it goes down.
  void type(int key) { add(key, false); }
  // A stroke of `key` after those waiting that, once down, stays down until let_go(key).
  void hold(int key) { add(key, true); }
  // The first stroke of `key` still held open (down now or waiting) comes up as soon as its
  // kHold is over.
  void let_go(int key);
  // Lets go of everything (a board reset: what was typed before it is dropped).
  void clear();

  int held() const { return current_ ? current_->key : -1; }  // the key down now, or -1
  size_t waiting() const { return queue_.size(); }             // strokes not yet begun

 private:
  struct Stroke {
    int key;
    bool open;  // held until let go
  };
  void add(int key, bool open);
  void step();
  void wake_at(Picos t);

  Board& board_;
  Event event_;
  std::deque<Stroke> queue_;
  std::optional<Stroke> current_;
  Picos down_at_ = 0, free_at_ = 0;
};

// Whether A or C waits for its checkout digit, as the firmware sees it: a key counts once the
// firmware has echoed it on the display while it was held, or at its release when the display
// showed its digit already (keys it never took, such as those pressed before the keypad is
// armed, change nothing). Every key that reaches the board counts, whoever gave it. A board
// reset forgets it. It watches the keys, the display and the resets through the board's
// sinks, and takes them away again when it goes.
class PendingCommand {
 public:
  static constexpr int kOpen = 10, kClose = 12;  // the keys A and C

  explicit PendingCommand(Board& board);
  ~PendingCommand();
  PendingCommand(const PendingCommand&) = delete;
  PendingCommand& operator=(const PendingCommand&) = delete;
  int key() const { return pending_; }  // kOpen, kClose or -1
  // The board was put in another state (a snapshot, a jump in time): what was pending is not
  // known there, unless the caller knows it (`key`, as key() said then).
  void forget(int key = -1) {
    pending_ = key;
    held_ = -1;
    echoed_ = false;
  }
  std::string describe() const;

 private:
  void taken(int key);

  Board& board_;
  SinkId input_sink_ = 0, segs_sink_ = 0, reset_sink_ = 0;
  int pending_ = -1;
  int held_ = -1;        // the key down now, or -1
  bool echoed_ = false;  // the key held now has been echoed on the display
};

}  // namespace ev40
