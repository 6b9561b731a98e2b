// `ev40sim run`: builds the board from the options, loads what they name, wires the board's
// outputs to files and the terminal, runs, and reports.
#pragma once
#include <cstdio>
#include <functional>
#include <vector>

#include "cli/options.h"

namespace ev40 {

class Board;
struct ElfImage;

// What the outputs of one run share: open files and the work to do at the end of the run.
struct RunContext {
  const RunOptions& opts;
  Board& board;
  const ElfImage& image;
  // Finalisers, run in reverse order once the run ends (close files, fix headers, final PNG).
  std::vector<std::function<void()>> at_end;
  // Set when an output could not be written completely; the run then ends with status 2.
  bool output_failed = false;

  // The board's console: one byte as UART0 sent it (ISO-8859-1), shown on stdout as UTF-8
  // (unchanged with --raw-console) unless --quiet.
  void console(uint8_t byte);
  // Opens an output file for writing; throws InputError naming the option and file.
  FILE* open_output(const char* option, const std::string& path, const char* mode = "wb");
  // Reports an output that could not be written ("--wav x.wav: write failed: ..."): one line on
  // stderr, and the run's status becomes 2.
  void output_error(const std::string& what);
};

// Runs the command; returns the process exit status. Throws InputError for bad input.
int run_command(const RunOptions& opts);

}  // namespace ev40
