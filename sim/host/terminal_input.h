// Keys typed at a terminal, from its raw bytes: printable characters and control bytes as they
// are, and the escape sequences that cursor, editing and function keys send (ESC [ ... final,
// ESC O x) as one named key each, so that none of their bytes is ever taken for a character.
// Sequences may arrive split over several reads; a lone ESC is only known to be the Escape key
// once nothing follows it for a moment, which the caller decides with flush().
#pragma once
#include <string>
#include <vector>

namespace ev40 {

struct TermKey {
  enum Kind {
    Char,      // `ch`: a printable ASCII character or a control byte (Ctrl-C is 3)
    Escape,    // ESC on its own
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
    Function,  // F1..F12: `ch` is the number
    Other,     // any other sequence, Alt+key, or a character outside ASCII: nothing to do
  };
  Kind kind = Char;
  int ch = 0;

  bool operator==(const TermKey&) const = default;
};

class TermKeyDecoder {
 public:
  // The keys completed by `bytes`; an unfinished sequence waits for the next call.
  std::vector<TermKey> feed(const std::string& bytes);
  // Ends an unfinished sequence as it stands: a lone ESC becomes Escape, a cut-off sequence
  // Other. For when no byte has followed for a while.
  std::vector<TermKey> flush();
  bool pending() const { return !buf_.empty(); }

 private:
  std::string buf_;
};

}  // namespace ev40
