// The browser view's one-line diagnostics, limited per kind per minute of host time.
//
// Whoever reaches the server decides how often it has something to say (a refused request, a
// bad message), so each kind shows at most kPerMinute lines in a minute, then one line saying
// the rest of that minute's are not shown; the next minute shows lines again, opening with how
// many were left out. Kinds are separate, so that a flood of one (refused requests) never hides
// another (a client dropped for not reading). The minute is the host's: these lines are about
// the network, never part of what the board does.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

class DiagnosticLines {
 public:
  using Clock = std::chrono::steady_clock;
  using Kind = uint32_t;
  static constexpr uint64_t kPerMinute = 20;
  static constexpr auto kWindow = std::chrono::minutes(1);

  explicit DiagnosticLines(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

  // `label` names the kind in the lines about those not shown ("refused web requests").
  Kind add_kind(std::string label) {
    kinds_.push_back({std::move(label), {}, 0, 0});
    return Kind(kinds_.size() - 1);
  }

  // Shows `line` unless its kind has shown its share of the minute. Returns whether it did.
  bool report(Kind kind, const std::string& line, Clock::time_point now = Clock::now()) {
    Entry& k = kinds_[kind];
    if (k.shown == 0 || now - k.since >= kWindow) {
      if (k.hidden > 0)
        sink_("web: " + std::to_string(k.hidden) + " more " + k.label + " were not shown");
      k.since = now;
      k.shown = k.hidden = 0;
    }
    if (k.shown < kPerMinute) {
      ++k.shown;
      sink_(line);
      return true;
    }
    if (k.hidden++ == 0)
      sink_("web: more than " + std::to_string(kPerMinute) + " " + k.label +
            " this minute; the rest of the minute's are not shown");
    return false;
  }

  // Says how many of each kind were left out since their last line (at the end of a run).
  void flush() {
    for (Entry& k : kinds_) {
      if (k.hidden > 0) sink_("web: " + std::to_string(k.hidden) + " more " + k.label + " were not shown");
      k.hidden = 0;
    }
  }

 private:
  struct Entry {
    std::string label;
    Clock::time_point since;  // the start of the kind's current minute
    uint64_t shown, hidden;   // lines of that minute shown, and left out
  };
  std::function<void(const std::string&)> sink_;
  std::vector<Entry> kinds_;
};

}  // namespace ev40
