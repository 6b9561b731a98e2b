// What a person at the board would notice, with simulated time: entries of one device each
// ("dev") with the members that say what happened ("fields"). Devices never write here
// themselves; the board turns their output callbacks into entries and hands every entry to the
// sinks the host adds (the --events file, the views, tests). docs/events.md describes every
// entry.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.h"

namespace ev40 {

struct LogEntry {
  Picos t;
  std::string dev;
  std::string fields;  // the rest of the JSON object, e.g. "\"byte\":65" (no leading comma)
};

// Every "dev" an entry can have, so that a pattern naming another (a typing slip in a scenario
// or a control request) is refused when it is read rather than waiting out its timeout.
inline constexpr std::string_view kEventDevs[] = {"log",   "uart",  "segs",  "leds",  "key",   "lcd",
                                                  "bdma0", "audio", "codec", "guard", "board", "timeline"};
inline bool is_event_dev(std::string_view dev) {
  for (std::string_view d : kEventDevs)
    if (d == dev) return true;
  return false;
}
// "uart, segs, ..." for a message naming the ones there are.
inline std::string event_dev_list() {
  std::string s;
  for (std::string_view d : kEventDevs) {
    if (!s.empty()) s += ", ";
    s += d;
  }
  return s;
}

// The members of an entry, written by the JSON library in the order given, every string escaped:
// json_fields({{"on", true}, {"hash", h}}) is "\"on\":true,\"hash\":\"...\"".
inline std::string json_fields(const nlohmann::ordered_json& members) {
  // Bytes that are not UTF-8 become U+FFFD rather than an exception or a broken line.
  const std::string s = members.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return s.size() > 2 ? s.substr(1, s.size() - 2) : "";
}

// The board's side of the log: what a sink implements to receive every entry.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void event(const LogEntry& e) = 0;
};

class EventLog {
 public:
  // Every entry goes to each sink in the order added (file writer, tests, the views).
  void add_sink(std::function<void(const LogEntry&)> sink) { sinks_.push_back(std::move(sink)); }
  void add_sink(EventSink& sink) {
    sinks_.push_back([&sink](const LogEntry& e) { sink.event(e); });
  }
  bool active() const { return !sinks_.empty() && !quiet_; }
  // While quiet no entry goes out (the board re-executing a stretch it has already shown).
  void set_quiet(bool quiet) { quiet_ = quiet; }

  void emit(Picos t, const char* dev, std::string fields) {
    if (sinks_.empty() || quiet_) return;
    LogEntry e{t, dev, std::move(fields)};
    for (auto& s : sinks_) s(e);
  }

  // The JSON line of an entry (no trailing newline), "t" and "dev" first. Time is printed with
  // 9 decimals (1 ns), so the same run always gives the same bytes.
  static std::string format(const LogEntry& e) {
    char head[48];
    std::snprintf(head, sizeof head, "{\"t\":%.9f,\"dev\":", picos_to_seconds(e.t));
    std::string s = head;
    s += nlohmann::json(e.dev).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!e.fields.empty()) {
      s += ',';
      s += e.fields;
    }
    s += '}';
    return s;
  }

 private:
  std::vector<std::function<void(const LogEntry&)>> sinks_;
  bool quiet_ = false;
};

}  // namespace ev40
