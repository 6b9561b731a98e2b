#include "host/keyscript.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "host/input_error.h"

namespace ev40 {

namespace {

// The latest moment a script may name: far beyond any run, well inside the 64-bit time line.
constexpr double kMaxSeconds = 1e6;

Picos clamp_seconds(double s) {
  if (!(s > 0)) return 0;  // also NaN
  return seconds_to_picos(s < kMaxSeconds ? s : kMaxSeconds);
}


}  // namespace

// strtod skips leading white space; a number with blanks around it is refused on both sides.
bool parse_seconds(const std::string& s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(out) && out >= 0 &&
         s.find_first_of("xXnN") == std::string::npos;  // no hex floats, inf or nan
}

std::vector<ScriptedKey> parse_key_list(const std::string& list) {
  std::vector<ScriptedKey> keys;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(',', pos);
    const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    const auto bad = [&](const char* why) {
      return UsageError("--keys: bad item '" + item + "': " + why);
    };
    const size_t at = item.find('@');
    if (at == std::string::npos) throw bad("expected KEY@T or KEY@T:HOLD");
    ScriptedKey k{key_code(item.substr(0, at)), 0, 0.1};
    if (k.key < 0) throw bad("the key must be one of 0-9, a-f");
    const size_t colon = item.find(':', at);
    const std::string t = item.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
    if (!parse_seconds(t, k.t_down)) throw bad("the time must be a number of seconds");
    if (colon != std::string::npos) {
      if (!parse_seconds(item.substr(colon + 1), k.hold) || k.hold <= 0)
        throw bad("the hold time must be a positive number of seconds");
    }
    keys.push_back(k);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return keys;
}

int key_code(const std::string& k) {
  if (k.size() != 1) return -1;
  const char c = k[0];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string key_name(int key) { return std::string(1, "0123456789abcdef"[key & 15]); }

KeyPress key_press(int key, double t_down, double hold) {
  Picos h = clamp_seconds(hold);
  return {key & 15, clamp_seconds(t_down), h ? h : 1};
}

KeyScript::KeyScript(Scheduler& sched, std::function<void(int, bool)> act)
    : sched_(sched), act_(std::move(act)), event_([this] { fire(); }, Event::kInput) {}

KeyScript::~KeyScript() { sched_.cancel(event_); }

void KeyScript::load(const std::vector<KeyPress>& presses, std::optional<Picos> played_until) {
  sched_.cancel(event_);
  steps_.clear();
  next_ = 0;
  std::fill(std::begin(held_), std::end(held_), 0);
  for (const KeyPress& p : presses) {
    steps_.push_back({p.down, p.key & 15, true});
    steps_.push_back({p.down + (p.hold ? p.hold : 1), p.key & 15, false});
  }
  // In time order; at the same moment a release goes first, so a press that starts exactly
  // when the previous one of that key ends is a second press.
  std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
    return a.t != b.t ? a.t < b.t : (!a.down && b.down);
  });
  // Steps a continued run has already seen only set the hold counts.
  if (played_until)
    while (!done() && steps_[next_].t <= *played_until) {
      const Step& s = steps_[next_++];
      held_[s.key] += s.down ? 1 : (held_[s.key] > 0 ? -1 : 0);
    }
  arm();
}

void KeyScript::arm() {
  if (!done()) sched_.schedule(event_, steps_[next_].t);
}

void KeyScript::fire() {
  Picos now = steps_[next_].t;
  while (!done() && steps_[next_].t <= now) {
    const Step& s = steps_[next_++];
    int& held = held_[s.key];
    if (s.down) {
      if (held++ == 0 && act_) act_(s.key, true);
    } else if (held > 0) {
      if (--held == 0 && act_) act_(s.key, false);
    }
  }
  arm();
}

}  // namespace ev40
