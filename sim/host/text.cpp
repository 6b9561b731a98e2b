/*
 * Converts simulated times between text and picoseconds, and strings between UTF-8 and Latin-1.
 * Both readers refuse bad input with an empty optional instead of guessing. Times are handled in
 * integers, so what format_scenario_time writes reads back exactly if it is below the parser's
 * limit; format_moment goes through floating point and keeps two decimals, for display. The
 * functions share no state.
 */
#include "host/text.h"

#include <cstdio>

#include "host/recording.h"

namespace ev40 {

std::optional<Picos> parse_scenario_time(const std::string& text) {
  struct Unit {
    const char* suffix;
    int digits;  // decimals of a second the unit itself stands for
  };
  // The bare "s" must come last: "5ms" ends in "s" too, and would leave "5m", which is refused as
  // a number.
  static const Unit kUnits[] = {{"us", 6}, {"ms", 3}, {"s", 0}};
  for (const Unit& u : kUnits) {
    const std::string suffix = u.suffix;
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string num = text.substr(0, text.size() - suffix.size());
    if (!num.empty() && num.back() == ' ') num.pop_back();  // "250 ms" reads as "250ms"
    const size_t dot = num.find('.');
    const std::string whole = num.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : num.substr(dot + 1);
    // Digits are needed on both sides of a point, so ".5s" and "5.s" are refused. At most 12 whole
    // digits also keeps std::stoull below from throwing.
    if (whole.empty() || whole.size() > 12 || (dot != std::string::npos && frac.empty())) return std::nullopt;
    if (whole.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (frac.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // The number in units of 1e-12 s: whole * 10^(12 - digits) plus the decimals that fit.
    const int scale = 12 - u.digits;
    // Decimals finer than a picosecond are refused, not rounded, even when they are zeros.
    if (int(frac.size()) > scale) return std::nullopt;
    Picos mult = 1;
    for (int i = 0; i < scale; ++i) mult *= 10;
    Picos f = 0, m = mult;
    // For "1.5ms", mult is 10^9 and the 5 adds 5 * 10^8, giving 1500000000 ps.
    for (char c : frac) {
      m /= 10;
      f += Picos(c - '0') * m;
    }
    // Twelve digits of seconds are far more picoseconds than 64 bits count: compared wide, so
    // that such a time is refused instead of wrapping round to some other time.
    const unsigned __int128 t = static_cast<unsigned __int128>(std::stoull(whole)) * mult + f;
    if (t >= seconds_to_picos(kMaxSimSeconds)) return std::nullopt;
    return Picos(t);
  }
  return std::nullopt;
}

std::string format_scenario_time(Picos t) {
  std::string s = std::to_string(t / kPicosPerSecond);
  Picos frac = t % kPicosPerSecond;
  if (frac) {
    char buf[16];
    // The padding keeps leading zeros: 1.05 s leaves 50000000000, printed as "050000000000" and
    // trimmed to "05".
    std::snprintf(buf, sizeof buf, "%012llu", static_cast<unsigned long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "s";
}

std::string format_moment(Picos t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", picos_to_seconds(t));
  return buf;
}

std::optional<std::string> utf8_to_latin1(const std::string& utf8, std::string* bad) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    int len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF8) len = 0;
    if (len == 0 || i + len > utf8.size()) {
      if (bad) *bad = "bytes that are not UTF-8";
      return std::nullopt;
    }
    // Keeps the lead byte's payload bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const unsigned char d = utf8[i + k];
      if ((d & 0xC0) != 0x80) {
        if (bad) *bad = "bytes that are not UTF-8";
        return std::nullopt;
      }
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp > 0xFF) {
      if (bad) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", cp);
        *bad = buf;
      }
      return std::nullopt;
    }
    out += char(cp);
    i += len;
  }
  return out;
}

std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += char(c);
    } else {
      // The reverse split: 0xE9 becomes C3 A9.
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string quote_console(const std::string& latin1) { return quote_bytes(latin1, true); }

}  // namespace ev40
