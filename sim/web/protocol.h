// What travels on the browser view's WebSocket.
//
// Board to page: binary messages whose first byte names them, and the board's state as JSON text.
//   'L' on level-bytes  the LCD panel: `on` (0/1), then the 320 x 240 levels (0 white .. 15
//                       black) two to a byte, high nibble first, zlib-compressed; sent only when
//                       the picture changes
//   'A' rate samples    played sound: the rate in Hz (32-bit little-endian), then 16-bit
//                       little-endian stereo frames, left first
//   'C' bytes           console bytes from UART0, ISO-8859-1
//   'E' text            the session's event log, JSON lines (answer to a download request)
//   {"type":"state",...}  simulated time, display, LEDs, keys held, keys waiting their turn
//                       ("queue"), the command waiting for its digit ("pending": "A", "C" or
//                       ""), paused, speed, held by a debugger
//   {"type":"reset","t":s,"cause":text}  the board was reset, in its place among the console's
//                       bytes
//   {"type":"history","from":s,"presses":[[s,"a"],...]}  how far back the board can go, and
//                       every key pressed on the current timeline with its time; sent when
//                       either changes
//   {"type":"jump","t":s,"from":s}  the board went back from `from` to `t` and runs on from
//                       there: the console, the picture and the state that follow are the
//                       board's as it was then (the console is sent whole again)
//
// Page to board: JSON text, one command per message:
//   {"key":"3","down":true}   a keypad key (0-9, a-f) goes down or up
//   {"uart":"12\n"}  bytes for UART0's receiver, each character one byte (ISO-8859-1)
//   {"pause":true}  {"reset":true}  {"speed":1|2|5|0}  (0: as fast as possible)
//   {"download":"events"}
//   {"back":5}  {"goto":12.5}  back by that many seconds, or to that moment (simulated seconds)
//
// The session's sound is a plain HTTP download, GET /sound.wav, made as it is sent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ev40 {

// The longest command a page sends is a few dozen bytes; anything much longer is not one.
constexpr size_t kMaxCommandBytes = 1024;

struct WebCommand {
  enum class Kind { Key, Pause, Reset, Speed, Download, Uart, Back, Goto };
  Kind kind = Kind::Key;
  int key = 0;         // Key: 0..15
  bool on = false;     // Key: down; Pause: paused
  int speed = 1;       // Speed: 1, 2, 5, or 0 for as fast as possible
  std::string what;    // Download: "events"; Uart: the bytes
  double seconds = 0;  // Back: how far (> 0); Goto: the moment (>= 0)
};

// Parses one command; on a malformed one returns nothing and says why in `*why`.
std::optional<WebCommand> parse_web_command(std::string_view text, std::string* why);

struct BoardState {
  double seconds = 0;
  uint8_t segs = 0xFF;  // the display latch's pattern
  bool led_left = false, led_right = false;
  uint16_t keys = 0;    // bit n: key n held down
  size_t queue = 0;     // key strokes waiting their turn
  int pending = -1;     // the key (A or C) of a command waiting for its digit, or -1
  bool paused = false;
  int speed = 1;
  bool held = false;    // a debugger holds the board
  bool operator==(const BoardState&) const = default;
};

std::string encode_state(const BoardState& s);
std::string encode_reset(double seconds, std::string_view cause);
struct KeyPress {
  double seconds;
  int key;  // 0..15
};
std::string encode_history(double from, const std::vector<KeyPress>& presses);
std::string encode_jump(double to, double from);
// `levels`: 320 x 240 panel levels.
std::string encode_lcd(const std::vector<uint8_t>& levels, bool on);
std::string encode_sound(uint32_t rate_hz, const std::vector<int16_t>& interleaved);
// A message of `type` followed by `payload` ('C', 'E').
std::string encode_bytes(char type, std::string_view payload);

}  // namespace ev40
