// The browser view's socket messages: the commands a page sends (and the malformed ones that
// must be dropped), and the LCD picture as it is sent.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "web/protocol.h"

namespace {

using ev40::WebCommand;
using Kind = WebCommand::Kind;

// Each row states the whole command, so members that a kind does not use are checked to keep their
// defaults: key 0, on false, speed 1, no text, 0 seconds. A reset therefore leaves `on` false
// although its JSON value is true. Keys are hexadecimal digits, "f" giving 15, and their members
// may come in either order.
TEST(WebProtocol, ParsesEachCommand) {
  const struct {
    const char* text;
    Kind kind;
    int key;
    bool on;
    int speed;
    // A std::string with a given length, because one of the serial texts ends in a NUL that counts
    // among its 9 bytes.
    std::string what;
    double seconds = 0;
  } cases[] = {
      {R"({"key":"0","down":true})", Kind::Key, 0, true, 1, ""},
      {R"({"down":false,"key":"f"})", Kind::Key, 15, false, 1, ""},
      {R"({"key":"a","down":true})", Kind::Key, 10, true, 1, ""},
      {R"({"pause":true})", Kind::Pause, 0, true, 1, ""},
      {R"({"pause":false})", Kind::Pause, 0, false, 1, ""},
      {R"({"reset":true})", Kind::Reset, 0, false, 1, ""},
      {R"({"speed":5})", Kind::Speed, 0, false, 5, ""},
      {R"({"speed":0})", Kind::Speed, 0, false, 0, ""},
      {R"( {"download":"events"} )", Kind::Download, 0, false, 1, "events"},
      // Serial input: each character one byte, whether sent as itself or escaped.
      {R"({"uart":"12\n"})", Kind::Uart, 0, false, 1, "12\n"},
      {R"({"uart":"n\u00famero \u00ff\u0000"})", Kind::Uart, 0, false, 1, std::string("n\xFA" "mero \xFF\0", 9)},
      {"{\"uart\":\"caf\xC3\xA9\"}", Kind::Uart, 0, false, 1, "caf\xE9"},
      // Going back: by seconds, or to a moment (the start of the session included).
      {R"({"back":5})", Kind::Back, 0, false, 1, "", 5},
      {R"({"back":0.25})", Kind::Back, 0, false, 1, "", 0.25},
      {R"({"goto":12.5})", Kind::Goto, 0, false, 1, "", 12.5},
      {R"({"goto":0})", Kind::Goto, 0, false, 1, "", 0},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto cmd = ev40::parse_web_command(c.text, &why);
    // An assertion that ends the test, since the lines below dereference the command.
    ASSERT_TRUE(cmd) << c.text << ": " << why;
    EXPECT_EQ(cmd->kind, c.kind) << c.text;
    EXPECT_EQ(cmd->key, c.key) << c.text;
    EXPECT_EQ(cmd->on, c.on) << c.text;
    EXPECT_EQ(cmd->speed, c.speed) << c.text;
    EXPECT_EQ(cmd->what, c.what) << c.text;
    // Exact comparison of doubles works here because 5, 0.25 and 12.5 have exact binary forms.
    EXPECT_EQ(cmd->seconds, c.seconds) << c.text;
  }
}

TEST(WebProtocol, DropsMalformedCommandsSayingWhy) {
  // The text is a std::string so that the rows with a NUL reach the parser at full length; a plain
  // C string would end at the NUL and look like a valid pause.
  const std::pair<std::string, const char*> cases[] = {
      {"", "not JSON"},
      {"{\"key\":", "not JSON"},
      {"[1,2]", "not a command object"},
      {"{}", "not a command object"},
      {"\"pause\"", "not a command object"},
      {R"({"key":"g","down":true})", "\"key\" must be"},
      {R"({"key":"A","down":true})", "\"key\" must be"},  // the page sends lower case only
      {R"({"key":3,"down":true})", "\"key\" must be"},
      {R"({"key":"12","down":true})", "\"key\" must be"},
      {R"({"key":"1"})", "needs \"down\""},
      {R"({"key":"1","down":1})", "needs \"down\""},
      {R"({"key":"1","down":true,"x":0})", "unexpected members"},
      {R"({"pause":true,"reset":true})", "one command per message"},
      {R"({"pause":"yes"})", "\"pause\" must be"},
      {R"({"reset":false})", "\"reset\" must be true"},
      {R"({"speed":3})", "\"speed\" must be"},
      {R"({"speed":1.5})", "\"speed\" must be"},
      {R"({"speed":"1"})", "\"speed\" must be"},
      {R"({"download":"../etc/passwd"})", "\"download\" must be"},
      {R"({"download":"wav"})", "GET /sound.wav"},
      // The JSON parser stops at a NUL: whatever follows must not ride along unread.
      {std::string(R"({"pause":true})") + '\0', "a NUL byte"},
      {std::string(R"({"pause":true})") + '\0' + R"({"reset":true})", "a NUL byte"},
      {R"({"uart":""})", "\"uart\" must be a string"},
      {R"({"uart":12})", "\"uart\" must be a string"},
      {R"({"uart":"\u20ac"})", "ISO-8859-1 characters only"},
      {"{\"uart\":\"\xF0\x9F\x98\x80\"}", "ISO-8859-1 characters only"},
      {R"({"shutdown":true})", "unknown command"},
      {R"({"back":0})", "\"back\" must be a number of seconds above 0"},
      {R"({"back":-5})", "\"back\" must be"},
      {R"({"back":"5"})", "\"back\" must be"},
      {R"({"goto":-1})", "\"goto\" must be a time in seconds"},
      {R"({"goto":1e300})", "\"goto\" must be"},
      {R"({"goto":null})", "\"goto\" must be"},
      {"{\"pause\":\"" + std::string(2000, 'x') + "\"}", "too long"},
  };
  for (const auto& [text, expected] : cases) {
    std::string why;
    EXPECT_FALSE(ev40::parse_web_command(text, &why)) << text;
    // Only a piece of the reason is looked for, so its wording may change around that piece.
    EXPECT_NE(why.find(expected), std::string::npos) << text << ": " << why;
  }
}

// Two 4-bit levels share a byte, so the 76800 pixels make 38400 bytes before compression.
TEST(WebProtocol, LcdPictureIsTheLevelsTwoToAByteCompressed) {
  std::vector<uint8_t> levels(320 * 240);
  // A row advances i * 7 by 2240, a multiple of 16, so without i / 320 all rows would be alike and
  // a misplaced row would go unseen. With it pixel 0 is 0, pixel 1 is 7 and pixel 320 is 1.
  for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t((i * 7 + i / 320) % 16);
  const std::string m = ev40::encode_lcd(levels, true);
  ASSERT_GT(m.size(), 2u);
  EXPECT_EQ(m[0], 'L');
  // The second byte carries the flag passed to encode_lcd, 1 for true and 0 for false; the zlib
  // stream starts right after it.
  EXPECT_EQ(m[1], 1);
  // Exactly the size expected: a longer picture makes uncompress fail, and a shorter one shows in
  // n.
  std::vector<uint8_t> packed(levels.size() / 2);
  uLongf n = packed.size();
  ASSERT_EQ(uncompress(packed.data(), &n, reinterpret_cast<const Bytef*>(m.data() + 2), m.size() - 2), Z_OK);
  ASSERT_EQ(n, packed.size());
  // The even pixel of each pair is in the high four bits: levels 0 and 7 make the byte 0x07. The
  // first wrong pixel ends the test, instead of thousands of them each printing a message.
  for (size_t i = 0; i < levels.size(); ++i)
    ASSERT_EQ(i % 2 ? packed[i / 2] & 15 : packed[i / 2] >> 4, levels[i]) << "pixel " << i;
  // A flat picture (a blank or dark panel) costs next to nothing.
  const std::string dark = ev40::encode_lcd(std::vector<uint8_t>(320 * 240, 15), false);
  EXPECT_EQ(dark[1], 0);
  // The limit includes the two leading bytes, so 38400 bytes of 0xFF must shrink to 297 at most.
  EXPECT_LT(dark.size(), 300u);
}

TEST(WebProtocol, StateNamesTheDigitShown) {
  ev40::BoardState s;
  s.seconds = 1.5;
  s.segs = 0x9C;  // b, c, f and g lit: 4
  s.led_left = true;
  // One bit for each key held: bit 10 is key A, sent as 1024.
  s.keys = 1u << 10;
  s.queue = 2;
  s.pending = 10;
  // The whole text is compared, so the order of the members and the defaults of those not set
  // above (held, paused, speed) are fixed too. The pending key 10 goes out as an upper-case "A",
  // while key commands take lower case only.
  EXPECT_EQ(ev40::encode_state(s),
            R"({"digit":"4","held":false,"keys":1024,"leds":[true,false],"paused":false,"pending":"A","queue":2,"segs":156,"speed":1,"t":1.5,"type":"state"})");
  // With all eight bits set the segments form no digit, and the page gets an empty string.
  s.segs = 0xFF;
  // -1 stands for no pending key, because 0 is a key itself.
  s.pending = -1;
  EXPECT_NE(ev40::encode_state(s).find(R"("digit":"")"), std::string::npos);
  EXPECT_NE(ev40::encode_state(s).find(R"("pending":"")"), std::string::npos);
}

}  // namespace
