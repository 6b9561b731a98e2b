// The board's one-line diagnostics — bus faults, writes to ROM, set-ups a device does not model,
// board resets — all through one sink, so that whatever a program does the lines stay few and
// each costs constant time:
//
//   - a kind made with Repeat::Once is shown the first time only, for the board's whole life
//     (a device set-up that is not modelled says the same thing every frame and after every
//     reset);
//   - a kind made with Repeat::Capped is shown up to kMaxLines times, then once more as
//     "more than 100 <label>; further ones are not shown", then no longer.
//
// Kinds are small numbers handed out by add_kind(); a report looks its kind up by index.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

class Diagnostics {
 public:
  static constexpr uint64_t kMaxLines = 100;
  enum class Repeat { Once, Capped };
  using Kind = uint32_t;
  using Sink = std::function<void(const std::string&)>;

  Diagnostics() : sink_([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }) {}

  // `label` names the kind in the line that ends a capped kind ("bus diagnostics").
  Kind add_kind(std::string label, Repeat repeat) {
    kinds_.push_back({std::move(label), repeat, 0});
    return Kind(kinds_.size() - 1);
  }
  // Where the lines go (default: stderr).
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  // Whether a report of `kind` would be shown: callers may skip formatting a line otherwise.
  bool wanted(Kind kind) const {
    const Entry& k = kinds_[kind];
    return k.repeat == Repeat::Once ? k.count == 0 : k.count <= kMaxLines;
  }
  // Counts the report and shows `line` if its kind still shows lines. Returns whether it did.
  bool report(Kind kind, const std::string& line) {
    Entry& k = kinds_[kind];
    const bool show = wanted(kind);
    ++k.count;
    if (!show) return false;
    if (k.repeat == Repeat::Capped && k.count == kMaxLines + 1) {
      sink_("ev40sim: more than " + std::to_string(kMaxLines) + " " + k.label + "; further ones are not shown");
      return false;
    }
    sink_(line);
    return true;
  }
  // Reports of `kind` so far, shown or not.
  uint64_t count(Kind kind) const { return kinds_[kind].count; }

 private:
  struct Entry {
    std::string label;
    Repeat repeat;
    uint64_t count;
  };
  std::vector<Entry> kinds_;
  Sink sink_;
};

}  // namespace ev40
