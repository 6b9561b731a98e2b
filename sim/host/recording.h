// Recordings of the board's inputs, and their replay.
//
// A recording is every input that reached the board (BoardInput: key changes from any source,
// bytes for UART0's receiver, external resets) with its exact simulated time, as text:
//
//   # ev40sim recording: the inputs that reached the board, at their simulated times
//   ev40sim-recording 1
//   6.000000000000 key a down
//   6.150000000000 key a up
//   7.250000000000 uart "12\n"
//   9.000000000000 reset reset button
//   12.345678901234 end
//
// Times are seconds with twelve decimals, i.e. exact picoseconds; they never decrease. Keys
// are 0-9, a-f. UART bytes are a quoted string: printable ASCII as itself, \" \\ \n \r \t, any
// other byte \xHH. A reset names its cause (the rest of the line). `end` is the moment the
// recorded run stopped. '#' lines and blank lines are comments. Lines end with LF (CRLF is read
// as well).
//
// A replay feeds each input at its time as an input event (see Event::kInput), so it lands
// exactly where the recorded run received it and the replayed run's outputs are the recorded
// run's, byte for byte. Recording a replay gives the same file.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40 {

struct Recording {
  std::vector<BoardInput> inputs;
  std::optional<Picos> end;
};

// "6.000000000000": seconds with twelve decimals, exact.
std::string format_exact_seconds(Picos t);
// Its inverse (up to twelve decimals); false for anything else.
bool parse_exact_seconds(const std::string& s, Picos& out);

// Bytes as a double-quoted string: printable ASCII as itself, \" \\ \n \r \t, any other byte
// \xHH, or, with `high_as_utf8`, bytes above 0x7F as the UTF-8 of the ISO-8859-1 character
// (which YAML's double-quoted strings read back as the same text).
std::string quote_bytes(const std::string& bytes, bool high_as_utf8);

// The text of a recording, and a recording from its text. `name` prefixes every error, which
// throws InputError naming the line and the problem.
std::string format_recording_line(const BoardInput& in);
Recording parse_recording(const std::string& text, const std::string& name);
Recording read_recording(const std::string& path);  // errors name "--replay PATH"

// Writes every input of `board` to `f` as it arrives (line by line, flushed, so a run that is
// killed still leaves what it had); finish() adds the end line. Inputs fed again while the board
// goes back over time it has shown are not written twice.
class RecordingWriter {
 public:
  RecordingWriter(Board& board, FILE* f);
  void finish(Picos end);
  // The file was cut back to `bytes` (the board went back in time): inputs go on from the last
  // one kept.
  void cut_to(uint64_t bytes);

 private:
  FILE* f_;
  Picos last_ = 0;
  std::vector<std::pair<uint64_t, Picos>> written_;  // where each input's line ends, and its time
};

// Plays a recording's inputs on the board from `from` on (inputs up to `from` are taken as
// already in the board: a run continued from a snapshot).
class Replayer {
 public:
  Replayer(Board& board, Recording rec, std::optional<Picos> from = std::nullopt);
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

 private:
  void fire();
  void arm();

  Board& board_;
  Recording rec_;
  size_t next_ = 0;
  Event event_;
};

}  // namespace ev40
