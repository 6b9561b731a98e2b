// Scripted keypad input: a list of presses, each a key, the moment it goes down and how long it
// stays down, played on the board's time line. Bounce is written as a few short presses of the
// same key. Overlapping presses of one key hold it down from the first press until the last of
// them ends.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"

namespace ev40 {

// A key list as --keys and the debugger's `monitor keys` write it: KEY@T or KEY@T:HOLD items,
// comma-separated, the key a hexadecimal digit, the times in seconds (HOLD 0.1 s when left out).
struct ScriptedKey {
  int key;        // 0..15, the keypad key labelled with that hexadecimal digit
  double t_down;  // simulated seconds from reset (from now for `monitor keys`)
  double hold;    // seconds held down
};
// Throws UsageError naming the malformed item.
std::vector<ScriptedKey> parse_key_list(const std::string& list);

// A number of seconds as the key lists and the command line write them: decimal and not
// negative, without blanks, hex floats, inf or nan. False when `s` is not one.
bool parse_seconds(const std::string& s, double& out);

struct KeyPress {
  int key;      // 0..15
  Picos down;   // when it goes down
  Picos hold;   // how long it stays down (> 0)
};

// A press from times in seconds. Times past the simulated time line's range are clamped to
// its end (they never come), and a hold too short to measure lasts 1 ps.
KeyPress key_press(int key, double t_down, double hold);

// The lower-case hexadecimal digit naming key 0..15 ("a" for key 10).
std::string key_name(int key);
// The key a one-character name stands for ("3", "a" or "A": 10), or -1.
int key_code(const std::string& name);

// Plays a list of presses on the scheduler: `act(key, down)` at each moment a key goes down or
// comes up.
class KeyScript {
 public:
  KeyScript(Scheduler& sched, std::function<void(int key, bool down)> act);
  ~KeyScript();
  KeyScript(const KeyScript&) = delete;
  KeyScript& operator=(const KeyScript&) = delete;

  // Schedules `presses` (absolute times), replacing any earlier list; called before the run.
  // A run continued from a snapshot taken at `played_until` leaves out the steps up to then
  // (the board's state already holds their effect) but keeps count of the keys they hold down.
  // The presses are input events: each lands after whatever the devices have due at its time.
  void load(const std::vector<KeyPress>& presses, std::optional<Picos> played_until = std::nullopt);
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
