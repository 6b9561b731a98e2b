// The event log as a file (--events): one JSON object per line, opened by a line that names the
// schema, {"t":0.000000000,"dev":"log","schema":N}. docs/events.md describes every entry.
#pragma once
#include <cstdio>
#include <string>

#include "board/events.h"

namespace ev40 {

class EventFile : public EventSink {
 public:
  // The schema of the entries; raised whenever an entry changes its meaning or loses a member.
  static constexpr int kSchema = 1;

  // The first line of every event log (no newline), naming kSchema.
  static std::string schema_line();

  // Writes to `f` (not owned), starting with the schema line.
  explicit EventFile(FILE* f);
  void event(const LogEntry& e) override;

 private:
  void line(const LogEntry& e);
  FILE* f_;
};

}  // namespace ev40
