/*
 * Writes log entries to the caller's stream, one per line, the constructor putting the schema
 * entry first.
 */
#include "host/eventlog.h"

namespace ev40 {

namespace {

LogEntry schema_entry() { return {0, "log", json_fields({{"schema", EventFile::kSchema}})}; }

}  // namespace

std::string EventFile::schema_line() { return EventLog::format(schema_entry()); }

EventFile::EventFile(FILE* f) : f_(f) { line(schema_entry()); }

void EventFile::event(const LogEntry& e) { line(e); }

void EventFile::line(const LogEntry& e) {
  const std::string s = EventLog::format(e);
  std::fwrite(s.data(), 1, s.size(), f_);
  // Added here because schema_line() shares the format and returns no newline.
  std::fputc('\n', f_);
}

}  // namespace ev40
