/*
 * Runs every entry, the constructor's schema line included, through EventLog::format and ends it
 * with a newline.
 */
#include "host/eventlog.h"

namespace ev40 {

EventFile::EventFile(FILE* f) : f_(f) { line({0, "log", json_fields({{"schema", kSchema}})}); }

void EventFile::event(const LogEntry& e) { line(e); }

void EventFile::line(const LogEntry& e) {
  const std::string s = EventLog::format(e);
  std::fwrite(s.data(), 1, s.size(), f_);
  std::fputc('\n', f_);
}

}  // namespace ev40
