// Key scripts: the --keys parser on arbitrary text, then the accepted presses played on a time
// line. Every key that goes down comes up again, in time order, and no key changes twice to the
// same level.
#include <cstdint>
#include <string>
#include <vector>

#include "host/input_error.h"
#include "core/time.h"
#include "host/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ev40::ScriptedKey> keys;
  try {
    keys = ev40::parse_key_list(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const ev40::InputError&) {
    return 0;
  }
  std::vector<ev40::KeyPress> presses;
  for (const ev40::ScriptedKey& k : keys) {
    if (k.key < 0 || k.key > 15 || !(k.hold > 0) || !(k.t_down >= 0)) __builtin_trap();
    presses.push_back(ev40::key_press(k.key, k.t_down, k.hold));
  }

  ev40::Scheduler sched;
  bool down[16] = {};
  ev40::Picos now = 0, last = 0;
  ev40::KeyScript script(sched, [&](int key, bool d) {
    if (key < 0 || key > 15 || down[key] == d || now < last) __builtin_trap();
    down[key] = d;
    last = now;
  });
  script.load(presses);
  // Each step a key changes; two per press at most.
  for (size_t steps = 0; !script.done(); ++steps) {
    if (steps > 2 * presses.size() + 1) __builtin_trap();
    now = sched.next();
    sched.run_due(now);
  }
  for (bool d : down)
    if (d) __builtin_trap();
  return 0;
}
