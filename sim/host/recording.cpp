/*
 * Converts board inputs to and from the recording's text, and ties that text to a live board.
 * RecordingWriter hooks an observer into the board and writes one line for each input it accepts;
 * parse_recording turns a whole text back into a Recording, and Replayer feeds those inputs to a
 * board through a single event that it schedules again after use. quote_bytes (without
 * `high_as_utf8`) and unquote mirror each other, as do the two exact-seconds functions, so a
 * change of format has to be made on both sides.
 */
#include "host/recording.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "host/elf.h"

namespace ev40 {

namespace {

constexpr const char* kMagic = "ev40sim-recording";
constexpr int kVersion = 1;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The quoted string that makes up the whole of `s`; false when it is not one.
bool unquote(const std::string& s, std::string& out) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  out.clear();
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps onto the escaped character, which must not be the closing quote: a quote, a backslash
    // and a quote have size 3, so i becomes 2 and 3 >= 3 refuses them.
    if (++i + 1 >= s.size()) return false;
    switch (s[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // Both hex digits must lie before the closing quote, so index i + 3 still has to exist.
        if (i + 3 >= s.size()) return false;
        const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::string quote_bytes(const std::string& bytes, bool high_as_utf8) {
  std::string q = "\"";
  // Unsigned, so that bytes from 0x80 up compare as 128..255 and not as negative numbers.
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          q += char(c);
        } else if (c >= 0x80 && high_as_utf8) {
          // Two-byte UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
          q += char(0xC0 | c >> 6);
          q += char(0x80 | (c & 0x3F));
        } else {
          char hex[8];
          // Two digits at all times, because unquote takes exactly two; a hex-like character that
          // follows stays separate.
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          q += hex;
        }
    }
  }
  return q + "\"";
}

// The fraction is padded to twelve digits, so 6150000000000 becomes "6.150000000000" and a small
// remainder keeps its leading zeros.
std::string format_exact_seconds(Picos t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%012" PRIu64, t / kPicosPerSecond, t % kPicosPerSecond);
  return buf;
}

bool parse_exact_seconds(const std::string& s, Picos& out) {
  const size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  // "6" and "6.5" pass; ".5" and "6." do not. The limit of 8 whole digits keeps `w` small, but not
  // small enough to skip the overflow test below.
  if (whole.empty() || whole.size() > 8 || frac.size() > 12 || (dot != std::string::npos && frac.empty())) return false;
  uint64_t w = 0, f = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    w = w * 10 + uint64_t(c - '0');
  }
  // Missing decimals count as zeros: "6.15" yields f = 150000000000.
  for (size_t i = 0; i < 12; ++i) {
    const char c = i < frac.size() ? frac[i] : '0';
    if (c < '0' || c > '9') return false;
    f = f * 10 + uint64_t(c - '0');
  }
  // Dividing instead of multiplying keeps the test itself from overflowing.
  if (w > (UINT64_MAX - f) / kPicosPerSecond) return false;  // past the end of the time line
  out = w * kPicosPerSecond + f;
  return true;
}

std::string format_recording_line(const BoardInput& in) {
  std::string line = format_exact_seconds(in.t);
  switch (in.kind) {
    case BoardInput::Kind::Key:
      line += " key ";
      line += "0123456789abcdef"[in.key & 15];
      line += in.down ? " down" : " up";
      break;
    case BoardInput::Kind::Uart: line += " uart " + quote_bytes(in.bytes, false); break;
    case BoardInput::Kind::Reset: line += " reset " + in.bytes; break;
  }
  return line;
}

Recording parse_recording(const std::string& text, const std::string& name) {
  Recording rec;
  bool header = false;
  Picos last = 0;
  size_t pos = 0;
  for (int lineno = 1; pos < text.size(); ++lineno) {
    const size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // A file that went through an editor or a transfer may end its lines with CRLF: the same
    // lines (a CR of the recording's own is always written as \r inside quotes).
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto bad = [&](const std::string& why) {
      return InputError(name + ": line " + std::to_string(lineno) + ": " + why);
    };
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) throw bad("a NUL byte: not a recording");
    if (!header) {
      // The prefix is tested apart from the full line, so a recording of another version gets its
      // own message instead of "not a recording".
      if (line.rfind(kMagic, 0) != 0) throw bad(std::string("not a recording (it must start with '") + kMagic + " " +
                                                std::to_string(kVersion) + "')");
      if (line != std::string(kMagic) + " " + std::to_string(kVersion)) {
        std::string version = line.substr(std::strlen(kMagic));
        version.erase(0, version.find_first_not_of(" \t"));
        throw bad("recording format '" + version + "' is not version " + std::to_string(kVersion) +
                  ", the one this ev40sim reads");
      }
      header = true;
      continue;
    }
    if (rec.end) throw bad("input after the end line");
    const size_t sp1 = line.find(' ');
    // Key is the preset kind, so the key branch below fills in only `key` and `down`.
    BoardInput in{BoardInput::Kind::Key, 0, 0, false, {}};
    if (!parse_exact_seconds(line.substr(0, sp1), in.t)) throw bad("expected a time in seconds, then what happened");
    // Equal times are allowed; their order in the file is the order in which Replayer feeds them.
    if (in.t < last) throw bad("time " + line.substr(0, sp1) + " is earlier than the line before");
    last = in.t;
    const std::string rest = sp1 == std::string::npos ? "" : line.substr(sp1 + 1);
    const size_t sp2 = rest.find(' ');
    const std::string what = rest.substr(0, sp2);
    const std::string arg = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
    // The end line is optional: without it `rec.end` stays empty. An "end" with an argument falls
    // through to the unknown-input error.
    if (what == "end" && arg.empty()) {
      rec.end = in.t;
      continue;
    }
    if (what == "key") {
      // An argument shorter than three characters gives k = -1, which stops the condition below
      // before it indexes `arg`.
      const int k = arg.size() >= 3 ? hex_digit(arg[0]) : -1;
      const std::string dir = arg.size() >= 2 ? arg.substr(2) : "";
      // hex_digit takes capitals too, for the \x escapes, so they are refused here: keys are
      // written in lower case only.
      if (k < 0 || (arg[0] >= 'A' && arg[0] <= 'F') || arg[1] != ' ' || (dir != "down" && dir != "up"))
        throw bad("expected 'key K down' or 'key K up' with K one of 0-9, a-f");
      in.key = k;
      in.down = dir == "down";
    } else if (what == "uart") {
      in.kind = BoardInput::Kind::Uart;
      if (!unquote(arg, in.bytes) || in.bytes.empty()) throw bad("expected 'uart \"BYTES\"' (escapes \\\" \\\\ \\n \\r \\t \\xHH)");
    } else if (what == "reset") {
      in.kind = BoardInput::Kind::Reset;
      if (arg.empty()) throw bad("expected 'reset CAUSE'");
      in.bytes = arg;
    } else {
      throw bad("unknown input '" + what + "' (key, uart, reset or end)");
    }
    rec.inputs.push_back(std::move(in));
  }
  if (!header) throw InputError(name + ": empty: not a recording");
  return rec;
}

Recording read_recording(const std::string& path) {
  const std::string name = "--replay " + path;
  std::vector<uint8_t> bytes;
  try {
    bytes = read_file(path);
  } catch (const InputError& e) {
    throw InputError(std::string("--replay: ") + e.what());
  }
  return parse_recording(std::string(bytes.begin(), bytes.end()), name);
}

RecordingWriter::RecordingWriter(Board& board, FILE* f) : f_(f) {
  std::fprintf(f_, "# ev40sim recording: the inputs that reached the board, at their simulated times\n%s %d\n",
               kMagic, kVersion);
  std::fflush(f_);
  // The observer keeps this writer's address, so the writer has to outlive any input the board may
  // still report.
  board.add_input_observer([this, &board](const BoardInput& in) {
    // Inputs fed again while the board re-executes time it has shown (going back) are in the
    // file already; a new timeline begun in the past goes in from the latest time written on,
    // so that the file stays a recording (times never decrease).
    if (board.outputs_quiet() || in.t < last_) return;
    last_ = in.t;
    std::fprintf(f_, "%s\n", format_recording_line(in).c_str());
    std::fflush(f_);
    // After the flush, the file position is the end of this line; cut_to() compares it with the
    // length kept.
    written_.emplace_back(uint64_t(std::ftell(f_)), in.t);
  });
}

void RecordingWriter::finish(Picos end) {
  // The end is moved up to the last input written if it lies earlier, since parse_recording
  // refuses a time that goes back.
  std::fprintf(f_, "%s end\n", format_exact_seconds(std::max(end, last_)).c_str());
}

// Only the bookkeeping changes here. With lines ending at 120, 150 and 180, a cut to 150 drops the
// last and takes `last_` from the second; a stale `last_` would make the observer discard the new
// timeline's earlier inputs.
void RecordingWriter::cut_to(uint64_t bytes) {
  while (!written_.empty() && written_.back().first > bytes) written_.pop_back();
  last_ = written_.empty() ? 0 : written_.back().second;
}

Replayer::Replayer(Board& board, Recording rec, std::optional<Picos> from)
    : board_(board), rec_(std::move(rec)), event_([this] { fire(); }, Event::kInput) {
  // No `from` is not the same as 0: a `from` of 0 skips inputs stamped 0, while none plays them.
  if (from)
    while (next_ < rec_.inputs.size() && rec_.inputs[next_].t <= *from) ++next_;
  arm();
}

// The event's callback uses this object, so it must not stay scheduled once the object is gone.
Replayer::~Replayer() { board_.scheduler().cancel(event_); }

// Schedules just the next input's time; once the inputs run out nothing is scheduled and the
// replay ends.
void Replayer::arm() {
  if (next_ < rec_.inputs.size()) board_.scheduler().schedule(event_, rec_.inputs[next_].t);
}

// Every input of one moment in the order recorded.
void Replayer::fire() {
  // arm() schedules only while an input is left, so `next_` is a valid index here.
  const Picos t = rec_.inputs[next_].t;
  while (next_ < rec_.inputs.size() && rec_.inputs[next_].t == t) {
    const BoardInput& in = rec_.inputs[next_++];
    switch (in.kind) {
      case BoardInput::Kind::Key:
        if (in.down) board_.keypad().press(in.key);
        else board_.keypad().release(in.key);
        break;
      case BoardInput::Kind::Uart: board_.uart0().feed(in.bytes); break;
      case BoardInput::Kind::Reset:
        // The board resets before the inputs that followed the reset at this moment.
        board_.request_reset(in.bytes.c_str());
        // `next_` is already past the reset. If the next input has the same time, the event is
        // scheduled again for this very moment and a second fire() delivers it.
        arm();
        return;
    }
  }
  arm();
}

}  // namespace ev40
