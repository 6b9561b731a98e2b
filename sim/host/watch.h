// Looking at what the board showed, in the terms its tests use: the display as a word, an
// event-log entry against a pattern, and a text or regular expression in the console from a
// cursor. The scenario runner and the control protocol wait on the same conditions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "board/events.h"

namespace ev40 {

// The seven-segment display as a test names it: "4", "A", "blank", or "pattern 0x5b" for a
// pattern that is no digit.
std::string segs_shown(uint8_t pattern);

// Whether `e` is an entry of `dev` whose members include each of `fields` (a JSON object of
// strings: "true"/"on"/"yes" match a true flag, a number matches its value, a string itself).
bool event_matches(const LogEntry& e, const std::string& dev, const nlohmann::ordered_json& fields);

// A text or a regular expression searched in the console (every byte so far, ISO-8859-1) from
// the cursor `from` on. A plain text matches anywhere; a regular expression is matched against
// whole lines, tried once each time a line has ended. `scan` keeps between the calls of one wait
// where the last search ended (start it at 0), so a wait over a long console looks at each byte
// once. On a match, [begin, end) is where it lies.
// A regular expression over console text (ISO-8859-1), as ConsoleSearch matches it: ECMAScript,
// '^' and '$' at every line's start and end. Throws std::regex_error.
std::regex console_regex(const std::string& latin1);

struct ConsoleSearch {
  std::string text;                  // the plain text, when `regex` is null
  const std::regex* regex = nullptr;
  size_t scan = 0;

  bool find(const std::string& console, size_t from, size_t& begin, size_t& end);
};

}  // namespace ev40
