#include "board/segs.h"

#include <gtest/gtest.h>

#include <vector>

namespace ev40 {
namespace {

TEST(SegDisplay, DigitPatternsDecodeAndOthersStayRaw) {
  const uint8_t digits[16] = {0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f,
                              0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78};
  for (int d = 0; d < 16; ++d) EXPECT_EQ(SegDisplay::digit(digits[d]), d) << d;
  struct Case {
    uint8_t pattern;
    const char* fields;
  } cases[] = {
      {0x1f, "\"digit\":\"7\""},
      {0x70, "\"digit\":\"E\""},
      {0xd0, "\"digit\":\"B\""},
      {0xff, "\"off\":true"},
      {0x00, "\"pattern\":0"},    // every segment and the point
      {0x02, "\"pattern\":2"},    // 0 with its point lit is no digit pattern
      {0xfe, "\"pattern\":254"},  // f alone
  };
  for (const Case& c : cases) EXPECT_EQ(SegDisplay::event_fields(c.pattern), c.fields);
}

TEST(SegDisplay, WritesReachTheLatchOnlyWhileSelectedAndChangesAreReported) {
  SegDisplay segs;
  bool nGCS1 = false;
  std::vector<uint8_t> shown;
  segs.selected = [&] { return nGCS1; };
  segs.on_change = [&](uint8_t p) { shown.push_back(p); };

  segs.write(0, 0x1f, Width::Byte);  // PB6 still a port pin: the latch never sees it
  EXPECT_EQ(segs.pattern(), SegDisplay::kDark);
  nGCS1 = true;
  segs.write(0, 0x1f, Width::Byte);
  segs.write(0, 0x1f, Width::Byte);  // same pattern again: nothing new to see
  segs.write(0, 0xff, Width::Byte);
  segs.write(0, 0xffffff70, Width::Word);  // only the low byte is wired
  EXPECT_EQ(shown, (std::vector<uint8_t>{0x1f, 0xff, 0x70}));
  segs.reset();  // the latch has no reset input
  EXPECT_EQ(segs.pattern(), 0x70);
}

}  // namespace
}  // namespace ev40
