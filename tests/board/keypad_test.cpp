#include "board/keypad.h"

#include <gtest/gtest.h>

#include <vector>

namespace ev40 {
namespace {

uint8_t rd(Keypad& k, uint32_t off) { return uint8_t(k.read(off, Width::Byte)); }

TEST(Keypad, EachKeyShowsInItsRowAndColumnOnly) {
  // Rows by scan offset and by status offset; column c is data bit 3 - c.
  const uint32_t scan[4] = {0x1c, 0x1a, 0x16, 0x0e};
  const uint32_t status[4] = {0xfd, 0xfb, 0xf7, 0xef};
  Keypad kp;
  for (int key = 0; key < 16; ++key) {
    kp.press(key);
    for (int row = 0; row < 4; ++row) {
      uint8_t want = row == key / 4 ? uint8_t(0xF0 | (0xF & ~(8u >> (key % 4)))) : 0xFF;
      EXPECT_EQ(rd(kp, scan[row]), want) << "key " << key << " row " << row;
      EXPECT_EQ(rd(kp, status[row]), want) << "key " << key << " row " << row;
    }
    kp.release(key);
  }
}

TEST(Keypad, SeveralKeysAndRowsReadTogether) {
  Keypad kp;
  kp.press(1);
  kp.press(2);
  kp.press(5);
  EXPECT_EQ(rd(kp, 0x1c), 0xF9);  // keys 1 and 2: bits 2 and 1 low
  EXPECT_EQ(rd(kp, 0x1a), 0xFB);  // key 5: bit 2
  EXPECT_EQ(rd(kp, 0x18), 0xF9 & 0xFB);  // A1 and A2 both low drive rows 0 and 1
  EXPECT_EQ(rd(kp, 0x1e), 0xFF);         // no address line low: no row
}

TEST(Keypad, KeyDownLineFollowsAnyKeyAndKeysReport) {
  Keypad kp;
  std::vector<bool> line;
  std::vector<std::pair<int, bool>> keys;
  kp.on_line = [&](bool l) { line.push_back(l); };
  kp.on_key = [&](int k, bool d) { keys.push_back({k, d}); };
  EXPECT_TRUE(kp.line());
  kp.press(10);
  kp.press(3);
  kp.press(10);  // already down
  kp.release(10);
  kp.release(3);
  kp.release(3);  // already up
  kp.press(16);   // no such key
  EXPECT_EQ(line, (std::vector<bool>{false, true}));
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{10, true}, {3, true}, {10, false}, {3, false}}));
}

TEST(Keypad, UnselectedBankReadsAFloatingBus) {
  Keypad kp;
  bool nGCS3 = false;
  kp.selected = [&] { return nGCS3; };
  kp.press(0);
  EXPECT_EQ(rd(kp, 0x1c), 0xFF);
  nGCS3 = true;
  EXPECT_EQ(rd(kp, 0x1c), 0xF7);
}

}  // namespace
}  // namespace ev40
