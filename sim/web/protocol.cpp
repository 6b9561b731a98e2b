/*
 * Turns the page's JSON messages into commands for the board, and what the board has to show into
 * messages for the page. A command passes parse_web_command whole or is refused with a reason;
 * carrying it out is left to the caller. What goes to the page is either JSON, told apart by its
 * "type" member, or binary with one letter in front. The functions share no state, so they can be
 * called in any order.
 */
#include "web/protocol.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "board/segs.h"

namespace ev40 {

namespace {

using nlohmann::json;

// Lets a check refuse in one statement; `why` may be null when the caller wants no reason.
std::optional<WebCommand> fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return std::nullopt;
}

// The bytes of UTF-8 text whose characters are all below U+0100, one byte each.
bool latin1_of_utf8(const std::string& utf8, std::string& out) {
  out.clear();
  // A two-byte character keeps the low 2 bits of its first byte and 6 of the next: C3 A9 gives
  // 0xC0 | 0x29 = 0xE9. First bytes above C3 begin characters from U+0100 on.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += char(b);
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      // The JSON parser has checked the text is UTF-8: the next byte is a continuation byte.
      out += char((b & 0x03) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<WebCommand> parse_web_command(std::string_view text, std::string* why) {
  if (text.size() > kMaxCommandBytes)
    return fail(why, "too long (" + std::to_string(text.size()) + " bytes)");
  // The parser takes a NUL for the end of the text: what follows one would go unread.
  if (text.find('\0') != std::string_view::npos) return fail(why, "a NUL byte in the message");
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return fail(why, "not JSON");
  if (!j.is_object() || j.size() == 0) return fail(why, "not a command object");
  WebCommand c;
  if (j.contains("key")) {
    const json& k = j["key"];
    // A const json must not be indexed with a name it lacks, hence the contains.
    const json* down = j.contains("down") ? &j["down"] : nullptr;
    if (!k.is_string() || k.get<std::string>().size() != 1) return fail(why, "\"key\" must be one of \"0\"-\"9\", \"a\"-\"f\"");
    const char ch = k.get<std::string>()[0];
    if (ch >= '0' && ch <= '9') c.key = ch - '0';
    else if (ch >= 'a' && ch <= 'f') c.key = ch - 'a' + 10;
    else return fail(why, "\"key\" must be one of \"0\"-\"9\", \"a\"-\"f\"");
    if (!down || !down->is_boolean()) return fail(why, "a key needs \"down\": true or false");
    // Both members are known to be there by now, so a size of 2 means there is nothing else.
    if (j.size() != 2) return fail(why, "unexpected members next to \"key\"");
    c.kind = WebCommand::Kind::Key;
    c.on = down->get<bool>();
    return c;
  }
  if (j.size() != 1) return fail(why, "one command per message");
  // The member's name and value straight from the object's iterator: a structured binding of
  // *items().begin() refers into a temporary that is gone by the next line.
  const auto member = j.begin();
  const std::string name = member.key();
  const json& v = member.value();
  if (name == "pause") {
    if (!v.is_boolean()) return fail(why, "\"pause\" must be true or false");
    c.kind = WebCommand::Kind::Pause;
    c.on = v.get<bool>();
  } else if (name == "reset") {
    if (v != true) return fail(why, "\"reset\" must be true");
    c.kind = WebCommand::Kind::Reset;
  } else if (name == "speed") {
    // 2.0 compares equal to 2, so it is the integer test that refuses it.
    if (!v.is_number_integer() || (v != 0 && v != 1 && v != 2 && v != 5))
      return fail(why, "\"speed\" must be 1, 2, 5 or 0 (as fast as possible)");
    c.kind = WebCommand::Kind::Speed;
    c.speed = v.get<int>();
  } else if (name == "uart") {
    if (!v.is_string() || v.get<std::string>().empty()) return fail(why, "\"uart\" must be a string of one or more characters");
    if (!latin1_of_utf8(v.get<std::string>(), c.what)) return fail(why, "\"uart\" takes ISO-8859-1 characters only (U+0000 to U+00FF)");
    c.kind = WebCommand::Kind::Uart;
  } else if (name == "back" || name == "goto") {
    // A day of board time is further than any history reaches.
    constexpr double kFar = 86400;
    const bool back = name == "back";
    // The type is tested first, as get<double> throws on a value that is no number. Going back by
    // 0 is refused, going to 0 is not, and 86400 itself passes.
    if (!v.is_number() || v.get<double>() < 0 || (back && v.get<double>() == 0) || v.get<double>() > kFar)
      return fail(why, back ? "\"back\" must be a number of seconds above 0" : "\"goto\" must be a time in seconds, 0 or more");
    c.kind = back ? WebCommand::Kind::Back : WebCommand::Kind::Goto;
    c.seconds = v.get<double>();
  } else if (name == "download") {
    // A value of another type is unequal too, so the get<std::string> below cannot throw.
    if (v != "events") return fail(why, "\"download\" must be \"events\" (the sound is GET /sound.wav)");
    c.kind = WebCommand::Kind::Download;
    c.what = v.get<std::string>();
  } else {
    return fail(why, "unknown command \"" + name + "\"");
  }
  return c;
}

std::string encode_state(const BoardState& s) {
  // Negative when the segments show no digit; the page then gets "", as it does for a negative
  // `pending`.
  const int digit = SegDisplay::digit(s.segs);
  json j = {
      {"type", "state"},
      {"t", s.seconds},
      {"segs", s.segs},
      {"digit", digit < 0 ? std::string() : std::string(1, "0123456789ABCDEF"[digit])},
      {"leds", {s.led_left, s.led_right}},
      {"keys", s.keys},
      {"queue", s.queue},
      {"pending", s.pending < 0 ? std::string() : std::string(1, "0123456789ABCDEF"[s.pending & 15])},
      {"paused", s.paused},
      {"speed", s.speed},
      {"held", s.held},
  };
  return j.dump();
}

std::string encode_reset(double seconds, std::string_view cause) {
  // Bytes in `cause` that are not UTF-8 become U+FFFD; the default handler would throw.
  return json{{"type", "reset"}, {"t", seconds}, {"cause", cause}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode_history(double from, const std::vector<KeyPress>& presses) {
  json list = json::array();
  // Each press is a pair such as [1.5, "c"], with the lower-case digits parse_web_command takes
  // for a key.
  for (const KeyPress& p : presses) list.push_back({p.seconds, std::string(1, "0123456789abcdef"[p.key & 15])});
  return json{{"type", "history"}, {"from", from}, {"presses", std::move(list)}}.dump();
}

std::string encode_jump(double to, double from) { return json{{"type", "jump"}, {"t", to}, {"from", from}}.dump(); }

std::string encode_lcd(const std::vector<uint8_t>& levels, bool on) {
  // Two 4-bit levels to a byte, the first in the high half: 3 and 12 give 0x3C.
  std::vector<uint8_t> packed(levels.size() / 2);
  for (size_t i = 0; i < packed.size(); ++i)
    packed[i] = uint8_t((levels[2 * i] & 15) << 4 | (levels[2 * i + 1] & 15));
  // `n` goes in as the room available and comes back as the bytes used, to which the message is
  // then cut. On failure it is set to 0, leaving just the letter and the `on` byte.
  uLongf n = compressBound(packed.size());
  std::string out(2 + n, '\0');
  out[0] = 'L';
  out[1] = on ? 1 : 0;
  if (compress2(reinterpret_cast<Bytef*>(&out[2]), &n, packed.data(), packed.size(), Z_BEST_SPEED) != Z_OK) n = 0;
  out.resize(2 + n);
  return out;
}

std::string encode_sound(uint32_t rate_hz, const std::vector<int16_t>& interleaved) {
  std::string out(5 + interleaved.size() * 2, '\0');
  out[0] = 'A';
  // Low byte first, whatever the host's order: 44100 (0xAC44) goes out as 44 AC 00 00. The samples
  // follow in the same order.
  for (int i = 0; i < 4; ++i) out[1 + i] = char(rate_hz >> (8 * i));
  for (size_t i = 0; i < interleaved.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(interleaved[i]);
    out[5 + 2 * i] = char(v);
    out[6 + 2 * i] = char(v >> 8);
  }
  return out;
}

std::string encode_bytes(char type, std::string_view payload) {
  std::string out(1, type);
  // The view carries its length, so a payload with NUL bytes is appended whole.
  out.append(payload);
  return out;
}

}  // namespace ev40
