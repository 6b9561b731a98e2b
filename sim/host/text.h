// Small text pieces the scenario runner and the control protocol share: times ("0.5s", "100ms",
// "20us") as exact picoseconds, and the console's character set against the UTF-8 of their texts.
#pragma once
#include <optional>
#include <string>

#include "core/time.h"

namespace ev40 {

// "1.5s", "250ms", "40us" (or "250 ms"): a decimal number and a unit, exactly in picoseconds (up to 12
// decimals of a second). Nothing for a number without a unit, a negative one, or one past the
// simulated time line.
std::optional<Picos> parse_scenario_time(const std::string& text);
// The shortest form parse_scenario_time reads back exactly: "0.25s", "1.000000000001s".
std::string format_scenario_time(Picos t);
// Seconds with two decimals, as reports print a moment: "6.42 s".
std::string format_moment(Picos t);

// UTF-8 into the console's ISO-8859-1. Nothing when `utf8` is not UTF-8 or holds a character
// past U+00FF (which the console cannot send); `*bad` then names it ("U+20AC").
std::optional<std::string> utf8_to_latin1(const std::string& utf8, std::string* bad);
// The console's bytes as ev40sim prints them: each byte above 0x7F as its UTF-8 pair.
std::string latin1_to_utf8(const std::string& latin1);
// Console bytes as a double-quoted string that YAML reads back as the same text: UTF-8, with
// \" \\ \n \r \t and \xHH for the other control bytes ("Abre la caja\n").
std::string quote_console(const std::string& latin1);

}  // namespace ev40
