// Scripted keypad input: "KEY@T" or "KEY@T:HOLD" items, comma-separated. KEY is a hexadecimal
// digit 0-9, a-f or A-F; T is when the key goes down and HOLD how long it stays down (0.1 when
// omitted), both in simulated seconds from the start of the run. Bounce is written as a few
// short presses of the same key. Overlapping presses of one key hold it down from the first
// press until the last of them ends.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace ev40 {

struct KeyPress {
  int key;      // 0..15
  Picos down;   // when it goes down
  Picos hold;   // how long it stays down (> 0)
};

constexpr double kDefaultHoldSeconds = 0.1;

// Parses a --keys list. On a malformed item returns false and sets `error` to one line that
// names the item and what is wrong with it; `out` is then unspecified.
bool parse_keys(std::string_view list, std::vector<KeyPress>& out, std::string& error);

// The lower-case hexadecimal digit naming key 0..15 ("a" for key 10).
std::string key_name(int key);

// Plays a list of presses on the scheduler: `act(key, down)` at each moment a key goes down or
// comes up.
class KeyScript {
 public:
  KeyScript(Scheduler& sched, std::function<void(int key, bool down)> act);
  ~KeyScript();
  KeyScript(const KeyScript&) = delete;
  KeyScript& operator=(const KeyScript&) = delete;

  // Schedules `presses` (absolute times), replacing any earlier list; called before the run.
  void load(const std::vector<KeyPress>& presses);
  bool done() const { return next_ >= steps_.size(); }

 private:
  struct Step {
    Picos t;
    int key;
    bool down;
  };
  void fire();
  void arm();

  Scheduler& sched_;
  std::function<void(int, bool)> act_;
  Event event_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int held_[16] = {};  // presses of each key currently holding it down
};

}  // namespace ev40
