// Recordings: the text format read back exactly (with LF or CRLF line ends), malformed files refused in one line naming
// the line and the problem, and a replay that gives the recorded run's outputs byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "host/elf.h"
#include "host/recording.h"

namespace {

using ev40::BoardInput;
using Kind = ev40::BoardInput::Kind;

std::string text_of(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
  return s;
}

TEST(RecordingFormat, EveryInputReadsBackExactly) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += char(b);
  const std::vector<BoardInput> inputs = {
      {Kind::Key, 0, 0, true, {}},
      {Kind::Key, 1, 15, false, {}},                       // 1 ps: the finest time there is
      {Kind::Uart, 6'000'000'000'001, 0, false, all_bytes},
      {Kind::Uart, 6'000'000'000'001, 0, false, "\"quoted\" \\ \n"},  // same moment, kept in order
      {Kind::Reset, 18'446'744'073'709'551'615ull, 0, false, "reset button"},  // the last picosecond
  };
  std::string text = "# a comment\nev40sim-recording 1\n\n";
  for (const BoardInput& in : inputs) text += ev40::format_recording_line(in) + "\n";
  text += "18446744.073709551615 end\n";

  // The same file after an editor or a transfer gave it CRLF line ends.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& t : {text, crlf}) {
    SCOPED_TRACE(t == crlf ? "CRLF" : "LF");
    const ev40::Recording rec = ev40::parse_recording(t, "rec");
    ASSERT_EQ(rec.inputs.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(int(rec.inputs[i].kind), int(inputs[i].kind)) << i;
      EXPECT_EQ(rec.inputs[i].t, inputs[i].t) << i;
      EXPECT_EQ(rec.inputs[i].key, inputs[i].key) << i;
      EXPECT_EQ(rec.inputs[i].down, inputs[i].down) << i;
      EXPECT_EQ(rec.inputs[i].bytes, inputs[i].bytes) << i;
    }
    EXPECT_EQ(rec.end, UINT64_MAX);
  }
  EXPECT_EQ(ev40::format_recording_line(inputs[1]), "0.000000000001 key f up");
}

TEST(RecordingFormat, MalformedFilesAreRefusedNamingTheLine) {
  const std::string head = "ev40sim-recording 1\n";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "rec: empty: not a recording"},
      {"\x7f" "ELF\x01\x01", "rec: line 1: not a recording"},
      {"ev40sim-recording 2\n", "rec: line 1: recording format '2' is not version 1"},
      {"ev40sim-recording\n", "rec: line 1: recording format '' is not version 1"},
      {head + "1.0 key g down\n", "rec: line 2: expected 'key K down' or 'key K up'"},
      {head + "1.0 key 1 sideways\n", "rec: line 2: expected 'key K down' or 'key K up'"},
      {head + "2.0 key 1 down\n1.5 key 1 up\n", "rec: line 3: time 1.5 is earlier than the line before"},
      {head + "1.0 uart \"abc\n", "rec: line 2: expected 'uart \"BYTES\"'"},
      {head + "1.0 uart \"a\\q\"\n", "rec: line 2: expected 'uart \"BYTES\"'"},
      {head + "1.0 uart \"\\x4\"\n", "rec: line 2: expected 'uart \"BYTES\"'"},
      {head + "1.0 jump\n", "rec: line 2: unknown input 'jump'"},
      {head + "1.0 end\n2.0 key 1 down\n", "rec: line 3: input after the end line"},
      {head + "soon key 1 down\n", "rec: line 2: expected a time in seconds"},
      {head + "1.0000000000001 key 1 down\n", "rec: line 2: expected a time in seconds"},
      {head + "18446745.0 key 1 down\n", "rec: line 2: expected a time in seconds"},
      {head + "-1.0 key 1 down\n", "rec: line 2: expected a time in seconds"},
      {head + std::string("1.0 key 1 down\0", 15) + "\n", "rec: line 2: a NUL byte"},
  };
  for (const Case& c : cases) {
    try {
      ev40::parse_recording(c.text, "rec");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ev40::InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

// The test image echoing what UART0 receives: its output depends on when each byte arrives.
// Keys, bytes and a reset given between runs at odd moments and by a key script are recorded;
// a second board replaying the recording gives exactly the same event log, and recording the
// replay gives the same file.
TEST(Replay, GivesTheRecordedRunsOutputsExactly) {
  const auto start = [](harness::Sim& sim) {
    sim.boot();
    sim.set_u32("testimage_mode", 5);  // start-up, then echo
  };
  harness::Sim a(harness::build_path("firmware/testimage.elf"));
  FILE* f = std::tmpfile();
  ev40::RecordingWriter writer(a.board(), f);
  start(a);
  a.keys().load({ev40::key_press(5, 0.14, 0.01), ev40::key_press(7, 0.1437, 0.02)});
  a.run_for(0.1333);  // past the banner
  a.board().uart0().feed("ab");
  a.run_for(0.0017);
  a.board().uart0().feed("c\n");
  a.board().keypad().press(2);
  a.run_for(0.0213);
  a.board().keypad().release(2);
  a.board().request_reset("button");
  a.board().keypad().press(9);  // before the reset takes effect
  a.run_for(0.005);
  a.board().request_reset("button");
  a.run_for(0);
  a.board().keypad().release(9);  // after
  a.run_for(0.01);
  writer.finish(a.now());
  const std::string recorded = text_of(f);
  std::fclose(f);
  ASSERT_NE(a.console().find("abc\n"), std::string::npos) << "the echo did not run";

  harness::Sim b(harness::build_path("firmware/testimage.elf"));
  FILE* g = std::tmpfile();
  ev40::RecordingWriter rewriter(b.board(), g);
  start(b);
  const ev40::Recording rec = ev40::parse_recording(recorded, "recorded");
  ASSERT_EQ(rec.inputs.size(), 12u) << recorded;  // 2 uart, 4 keys down and up, 2 resets
  ev40::Replayer replay(b.board(), rec);
  b.run_until(*rec.end);
  rewriter.finish(b.now());

  ASSERT_EQ(a.events().size(), b.events().size());
  for (size_t i = 0; i < a.events().size(); ++i)
    ASSERT_EQ(ev40::EventLog::format(a.events()[i]), ev40::EventLog::format(b.events()[i])) << i;
  EXPECT_EQ(text_of(g), recorded);
  std::fclose(g);
}

}  // namespace
