// `ev40sim run`: builds the session's board from the options, loads what they name, wires the
// board's outputs to files and the console, attaches the front-ends the options ask for, runs
// the session, and reports.
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "cli/options.h"
#include "core/time.h"
#include "host/timeline.h"

namespace ev40 {

class Board;
struct ElfImage;

// What the outputs of one run share: open files and the work to do at the end of the run.
struct RunContext {
  RunContext(const RunOptions& o, Board& b, const ElfImage& i, std::vector<std::function<void()>> end = {})
      : opts(o), board(b), image(i), at_end(std::move(end)) {}
  const RunOptions& opts;
  Board& board;
  const ElfImage& image;
  // Finalisers, run in reverse order once the run ends (close files, fix headers, final PNG).
  std::vector<std::function<void()>> at_end;
  // Set when an output could not be written completely; the run then ends with status 2.
  bool output_failed = false;
  // Set when the run goes on from a snapshot taken then: scripted inputs up to it are past.
  std::optional<Picos> resumed_at;
  // The time limit when --until is not given (a replay ends where its recording did).
  std::optional<Picos> default_until;
  // The WAV's position in frames of the whole run's sound: where this run's file starts (a run
  // continued from a snapshot) and, while --wav writes, where it is now.
  uint64_t wav_offset = 0;
  std::function<uint64_t()> wav_position;
  // The outputs that go back with the board when a view jumps in time (the files), for the
  // history once it is kept.
  std::vector<Timeline::Output> rewindable;

  // The board's console: one byte as UART0 sent it (ISO-8859-1), shown on stdout as UTF-8
  // (unchanged with --raw-console) unless --quiet.
  void console(uint8_t byte);
  // Bytes for stdout (the console, semihosting's output), flushed when asked; a stdout that can
  // no longer be written ends there (see stdout_failed).
  void write_stdout(const uint8_t* p, size_t n, bool flush);
  void stdout_failed(int err);
  // Before a line of the simulator's own on stderr: flushes stdout and, when stderr shows where
  // stdout does (one terminal, one file, one pipe) and the console's last line is not ended,
  // ends it there, so that the two lines do not run together.
  void end_console_line();
  bool stdout_ended = false;
  bool console_mid_line = false;
  // Opens an output file for writing; throws InputError naming the option and file.
  FILE* open_output(const char* option, const std::string& path, const char* mode = "wb");
  // Reports an output that could not be written ("--wav x.wav: write failed: ..."): one line on
  // stderr, and the run's status becomes 2.
  void output_error(const std::string& what);
};

// Runs the command; returns the process exit status. Throws InputError for bad input.
int run_command(const RunOptions& opts);

}  // namespace ev40
