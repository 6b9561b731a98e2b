#include "host/terminal_input.h"

#include <cstdlib>

namespace ev40 {

namespace {

constexpr char kEsc = 0x1B;
// Longer than any key's sequence: past this a sequence is taken for garbage and dropped.
constexpr size_t kMaxSequence = 32;

TermKey key(TermKey::Kind k, int ch = 0) { return TermKey{k, ch}; }

// "ESC [ params ~": the key is the first parameter (a modifier may follow after ';').
TermKey tilde_key(const std::string& params) {
  switch (std::atoi(params.c_str())) {
    case 1: case 7: return key(TermKey::Home);
    case 2: return key(TermKey::Insert);
    case 3: return key(TermKey::Delete);
    case 4: case 8: return key(TermKey::End);
    case 5: return key(TermKey::PageUp);
    case 6: return key(TermKey::PageDown);
    case 11: case 12: case 13: case 14: case 15: return key(TermKey::Function, std::atoi(params.c_str()) - 10);
    case 17: case 18: case 19: case 20: case 21: return key(TermKey::Function, std::atoi(params.c_str()) - 11);
    case 23: case 24: return key(TermKey::Function, std::atoi(params.c_str()) - 12);
    default: return key(TermKey::Other);
  }
}

// The final letter shared by "ESC [ ..." and "ESC O x" forms.
TermKey letter_key(char final) {
  switch (final) {
    case 'A': return key(TermKey::Up);
    case 'B': return key(TermKey::Down);
    case 'C': return key(TermKey::Right);
    case 'D': return key(TermKey::Left);
    case 'H': return key(TermKey::Home);
    case 'F': return key(TermKey::End);
    case 'P': case 'Q': case 'R': case 'S': return key(TermKey::Function, final - 'P' + 1);
    default: return key(TermKey::Other);
  }
}

enum class Parse { Done, NeedMore };

// Parses the sequence at the start of `s` (which begins with ESC). On Done, `used` bytes make
// up `out`.
Parse parse_escape(const std::string& s, TermKey& out, size_t& used) {
  if (s.size() < 2) return Parse::NeedMore;
  const unsigned char second = static_cast<unsigned char>(s[1]);
  if (second == '[') {
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (s.size() >= 3 && s[2] == '[') {
      if (s.size() < 4) return Parse::NeedMore;
      used = 4;
      out = (s[3] >= 'A' && s[3] <= 'E') ? key(TermKey::Function, s[3] - 'A' + 1) : key(TermKey::Other);
      return Parse::Done;
    }
    // Control sequence: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final
    // byte 0x40-0x7E.
    size_t i = 2;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    const size_t params_end = i;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i == s.size()) return i >= kMaxSequence ? (used = i, out = key(TermKey::Other), Parse::Done) : Parse::NeedMore;
    const unsigned char final = static_cast<unsigned char>(s[i]);
    if (final < 0x40 || final > 0x7E) {  // broken off: drop what came so far, keep the byte
      used = i;
      out = key(TermKey::Other);
      return Parse::Done;
    }
    used = i + 1;
    const std::string params = s.substr(2, params_end - 2);
    if (params_end != i) out = key(TermKey::Other);  // intermediates: no key of ours
    else if (final == '~') out = tilde_key(params);
    else out = letter_key(static_cast<char>(final));
    return Parse::Done;
  }
  if (second == 'O') {
    if (s.size() < 3) return Parse::NeedMore;
    used = 3;
    out = letter_key(s[2]);
    return Parse::Done;
  }
  if (second >= 0x20 && second < 0x7F) {  // Alt+key: not a plain key press
    used = 2;
    out = key(TermKey::Other);
    return Parse::Done;
  }
  // ESC then a control byte (another ESC included): a lone Escape, the byte goes on alone.
  used = 1;
  out = key(TermKey::Escape);
  return Parse::Done;
}

}  // namespace

std::vector<TermKey> TermKeyDecoder::feed(const std::string& bytes) {
  buf_ += bytes;
  std::vector<TermKey> keys;
  size_t i = 0;
  while (i < buf_.size()) {
    const unsigned char c = static_cast<unsigned char>(buf_[i]);
    if (c == kEsc) {
      TermKey k;
      size_t used = 0;
      if (parse_escape(buf_.substr(i), k, used) == Parse::NeedMore) break;
      keys.push_back(k);
      i += used;
    } else if (c >= 0x80) {
      // A character outside ASCII (its UTF-8 lead byte; continuation bytes pass silently).
      if ((c & 0xC0) != 0x80) keys.push_back(key(TermKey::Other));
      ++i;
    } else {
      keys.push_back(key(TermKey::Char, c));
      ++i;
    }
  }
  buf_.erase(0, i);
  return keys;
}

std::vector<TermKey> TermKeyDecoder::flush() {
  std::vector<TermKey> keys;
  if (buf_.empty()) return keys;
  keys.push_back(key(buf_.size() == 1 ? TermKey::Escape : TermKey::Other));
  buf_.clear();
  return keys;
}

}  // namespace ev40
