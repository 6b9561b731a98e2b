/*
 * Answers yes-or-no questions about what the board has shown so far, without waiting itself: a
 * caller asks again as the log and the console grow. The event and display checks keep no state.
 * The console search does, in `scan`, whose meaning differs between plain text and regular
 * expressions, so it belongs to one search only.
 */
#include "host/watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/segs.h"

namespace ev40 {

std::string segs_shown(uint8_t pattern) {
  if (pattern == SegDisplay::kDark) return "blank";
  const int d = SegDisplay::digit(pattern);
  if (d >= 0) return std::string(1, "0123456789ABCDEF"[d]);
  char buf[24];
  std::snprintf(buf, sizeof buf, "pattern 0x%02x", pattern);
  return buf;
}

bool event_matches(const LogEntry& e, const std::string& dev, const nlohmann::ordered_json& fields) {
  if (e.dev != dev) return false;
  if (fields.empty()) return true;
  // The entry's fields are the inside of a JSON object, hence the braces. Text that does not parse
  // gives no object instead of an exception, and so no match.
  const auto j = nlohmann::json::parse("{" + e.fields + "}", nullptr, false);
  if (!j.is_object()) return false;
  for (const auto& [k, v] : fields.items()) {
    if (!j.contains(k)) return false;
    const auto& got = j[k];
    const std::string want = v.get<std::string>();
    if (got.is_string()) {
      if (got.get<std::string>() != want) return false;
    } else if (got.is_boolean()) {
      const bool b = got.get<bool>();
      if (!(b ? want == "true" || want == "on" || want == "yes" : want == "false" || want == "off" || want == "no"))
        return false;
    } else if (got.is_number()) {
      char* end = nullptr;
      const double x = std::strtod(want.c_str(), &end);
      // The whole text has to be a number: "12x" fails at *end, and an empty text, which strtod
      // leaves at its end, needs its own test.
      if (want.empty() || *end || x != got.get<double>()) return false;
    } else if (got.dump() != want) {
      return false;
    }
  }
  return true;
}

std::regex console_regex(const std::string& latin1) {
  return std::regex(latin1, std::regex::ECMAScript | std::regex::multiline);
}

bool ConsoleSearch::find(const std::string& console, size_t from, size_t& begin, size_t& end) {
  if (from > console.size()) return false;
  if (!regex) {
    const size_t p = console.find(text, std::max(from, scan));
    if (p == std::string::npos) {
      // The next possible start: with 10 bytes searched for a 3-byte text, starts 0 to 7 are ruled
      // out and scan becomes 8, so a text arriving in pieces is still found.
      if (console.size() >= text.size()) scan = std::max(scan, console.size() - text.size() + 1);
      return false;
    }
    begin = p;
    end = p + text.size();
    return true;
  }
  const size_t nl = console.rfind('\n');
  // Gives up when no line has ended after the cursor, or none since the last try, even if that try
  // matched.
  if (nl == std::string::npos || nl + 1 <= from || nl + 1 == scan) return false;
  scan = nl + 1;
  auto flags = std::regex_constants::match_not_eol;  // the subject's end is after a line end
  if (from > 0) flags |= std::regex_constants::match_prev_avail;  // '^' looks at the byte before
  std::smatch m;
  if (!std::regex_search(console.cbegin() + std::ptrdiff_t(from), console.cbegin() + std::ptrdiff_t(nl + 1), m, *regex,
                         flags))
    return false;
  begin = from + size_t(m.position(0));
  end = begin + size_t(m.length(0));
  return true;
}

}  // namespace ev40
