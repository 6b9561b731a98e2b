// Keys from a terminal's bytes: the sequences of cursor, editing and function keys are whole
// keys of their own, so their bytes (the 'D' of Left, the '5' of PgUp) never reach the keypad.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal_input.h"

namespace {

using ev40::TermKey;
using K = TermKey::Kind;

TermKey ch(int c) { return TermKey{K::Char, c}; }
TermKey named(K k, int n = 0) { return TermKey{k, n}; }

std::string describe(const std::vector<TermKey>& keys) {
  std::string s;
  for (const TermKey& k : keys) {
    char one[32];
    std::snprintf(one, sizeof one, "(%d,%d)", int(k.kind), k.ch);
    s += one;
  }
  return s;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<TermKey> keys;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"plain keys and control bytes", "a3 q\x03\x1a", {ch('a'), ch('3'), ch(' '), ch('q'), ch(3), ch(0x1a)}},
      {"arrows, CSI and SS3 forms", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD",
       {named(K::Up), named(K::Down), named(K::Right), named(K::Left), named(K::Up), named(K::Left)}},
      {"arrows with a modifier", "\x1b[1;5C\x1b[1;2D", {named(K::Right), named(K::Left)}},
      {"Home and End in every form", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {named(K::Home), named(K::End), named(K::Home), named(K::End), named(K::Home), named(K::End),
        named(K::Home), named(K::End)}},
      {"PgUp, PgDn, Insert, Delete", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[5;5~",
       {named(K::PageUp), named(K::PageDown), named(K::Insert), named(K::Delete), named(K::PageUp)}},
      {"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~\x1b[[A\x1b[[E",
       {named(K::Function, 1), named(K::Function, 4), named(K::Function, 5), named(K::Function, 6),
        named(K::Function, 10), named(K::Function, 11), named(K::Function, 12), named(K::Function, 1),
        named(K::Function, 5)}},
      // A digit after a command key must stay the next key, whatever sequence comes between.
      {"keys around sequences", "a\x1b[5~3", {ch('a'), named(K::PageUp), ch('3')}},
      {"unknown sequences, Alt+key and non-ASCII are nothing",
       "\x1b[200~\x1b[?1;2c\x1b[Z\x1b" "3\xc3\xa9" "b",
       {named(K::Other), named(K::Other), named(K::Other), named(K::Other), named(K::Other), ch('b')}},
      {"a sequence broken off by a control byte", "\x1b[12\x03", {named(K::Other), ch(3)}},
      {"ESC before a control byte is Escape", "\x1b\r", {named(K::Escape), ch('\r')}},
  };
  return c;
}

TEST(TermKeyDecoder, SequencesBecomeOneKeyEach) {
  for (const Case& c : cases()) {
    ev40::TermKeyDecoder d;
    std::vector<TermKey> got = d.feed(c.bytes);
    EXPECT_EQ(describe(got), describe(c.keys)) << c.name;
    EXPECT_FALSE(d.pending()) << c.name;
  }
}

// Terminals and ptys may cut a sequence anywhere; byte by byte must give the same keys.
TEST(TermKeyDecoder, SequencesSplitOverReadsGiveTheSameKeys) {
  for (const Case& c : cases()) {
    ev40::TermKeyDecoder d;
    std::vector<TermKey> got;
    for (char b : c.bytes) {
      std::vector<TermKey> k = d.feed(std::string(1, b));
      got.insert(got.end(), k.begin(), k.end());
    }
    EXPECT_EQ(describe(got), describe(c.keys)) << c.name;
  }
}

TEST(TermKeyDecoder, UnfinishedSequenceEndsOnFlush) {
  ev40::TermKeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(describe(d.flush()), describe({named(K::Escape)}));  // the Escape key alone
  EXPECT_TRUE(d.feed("\x1b[1").empty());
  EXPECT_EQ(describe(d.flush()), describe({named(K::Other)}));  // a cut-off sequence: nothing
  EXPECT_FALSE(d.pending());
  EXPECT_TRUE(d.flush().empty());
  // A sequence that never ends is dropped rather than swallowing all the keys after it.
  std::vector<TermKey> k = d.feed("\x1b[" + std::string(40, '1') + "5");
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.front().kind, K::Other);
}

}  // namespace
