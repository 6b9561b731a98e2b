#include "host/keyscript.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ev40 {

namespace {

// Longest time a script may name: far beyond any run, well inside the 64-bit picosecond line.
constexpr double kMaxSeconds = 1e6;

bool parse_seconds(std::string_view s, double& v) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, v, std::chars_format::fixed);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int key_value(std::string_view k) {
  if (k.size() != 1) return -1;
  char c = k[0];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string key_name(int key) {
  return std::string(1, "0123456789abcdef"[key & 15]);
}

bool parse_keys(std::string_view list, std::vector<KeyPress>& out, std::string& error) {
  out.clear();
  if (trim(list).empty()) {
    error = "--keys: empty list (expected KEY@T or KEY@T:HOLD items, comma-separated)";
    return false;
  }
  for (;;) {
    size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    auto fail = [&](const char* why) {
      error = "--keys: bad item \"" + std::string(item) + "\": " + why;
      return false;
    };
    if (item.empty()) return fail("empty item");
    size_t at = item.find('@');
    if (at == std::string_view::npos) return fail("expected KEY@T or KEY@T:HOLD");
    int key = key_value(item.substr(0, at));
    if (key < 0) return fail("key must be one of 0-9, a-f");
    std::string_view rest = item.substr(at + 1);
    size_t colon = rest.find(':');
    double t = 0, hold = kDefaultHoldSeconds;
    if (!parse_seconds(rest.substr(0, colon), t) || t < 0)
      return fail("time must be a number of seconds, 0 or more");
    if (colon != std::string_view::npos &&
        (!parse_seconds(rest.substr(colon + 1), hold) || hold <= 0))
      return fail("hold must be a number of seconds above 0");
    if (t > kMaxSeconds || hold > kMaxSeconds) return fail("time too large");
    Picos hp = seconds_to_picos(hold);
    if (hp == 0) return fail("hold must be a number of seconds above 0");
    out.push_back({key, seconds_to_picos(t), hp});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

KeyScript::KeyScript(Scheduler& sched, std::function<void(int, bool)> act)
    : sched_(sched), act_(std::move(act)), event_([this] { fire(); }) {}

KeyScript::~KeyScript() { sched_.cancel(event_); }

void KeyScript::load(const std::vector<KeyPress>& presses) {
  sched_.cancel(event_);
  steps_.clear();
  next_ = 0;
  std::fill(std::begin(held_), std::end(held_), 0);
  for (const KeyPress& p : presses) {
    steps_.push_back({p.down, p.key & 15, true});
    steps_.push_back({p.down + p.hold, p.key & 15, false});
  }
  // In time order; at the same moment a release goes first, so a press that starts exactly
  // when the previous one of that key ends is a second press.
  std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
    return a.t != b.t ? a.t < b.t : (!a.down && b.down);
  });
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
