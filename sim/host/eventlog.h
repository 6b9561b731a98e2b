// What a person at the board would notice, with simulated time: one JSON object per line,
// always with "t" (seconds) and "dev" first. Devices never write here themselves; the board
// turns their output callbacks into entries.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/time.h"

namespace ev40 {

struct LogEntry {
  Picos t;
  std::string dev;
  std::string fields;  // the rest of the JSON object, e.g. "\"byte\":65" (no leading comma)
};

class EventLog {
 public:
  // Every entry goes to each sink in the order added (file writer, tests, the interactive view).
  void add_sink(std::function<void(const LogEntry&)> sink) { sinks_.push_back(std::move(sink)); }
  bool active() const { return !sinks_.empty(); }

  void emit(Picos t, const char* dev, std::string fields) {
    if (sinks_.empty()) return;
    LogEntry e{t, dev, std::move(fields)};
    for (auto& s : sinks_) s(e);
  }

  // The JSON line of an entry (no trailing newline). Time is printed with 9 decimals (1 ns),
  // so the same run always gives the same bytes.
  static std::string format(const LogEntry& e) {
    char head[64];
    std::snprintf(head, sizeof head, "{\"t\":%.9f,\"dev\":\"", picos_to_seconds(e.t));
    std::string s = head;
    s += e.dev;
    s += '"';
    if (!e.fields.empty()) {
      s += ',';
      s += e.fields;
    }
    s += '}';
    return s;
  }

 private:
  std::vector<std::function<void(const LogEntry&)>> sinks_;
};

}  // namespace ev40
