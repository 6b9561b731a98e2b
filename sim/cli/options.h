// The ev40sim command line: one parser for every option, into one RunOptions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/address.h"
#include "host/input_error.h"
#include "host/keyscript.h"

namespace ev40 {

struct RunOptions {
  std::string image;                          // IMAGE.elf (may be empty with --gdb: an empty board)
  std::vector<std::pair<std::string, uint32_t>> loads;  // --load FILE@ADDR, in order
  std::optional<std::string> assets;          // --assets DIR
  bool quiet = false;                         // --quiet: no board console on stdout
  bool raw_console = false;                   // --raw-console: UART0's bytes unchanged on stdout
  std::optional<double> until;                // --until SECONDS of simulated time
  std::optional<uint64_t> max_instructions;   // --max-instructions N
  bool semihosting = false;                   // --semihosting
  bool stats = false;                         // --stats
  std::optional<std::string> profile;         // --profile FILE
  std::vector<ScriptedKey> keys;              // --keys LIST
  std::optional<std::string> uart_out;        // --uart-out FILE
  std::optional<std::string> uart_in;         // --uart-in FILE
  std::optional<std::string> events;          // --events FILE
  std::optional<std::string> lcd_png;         // --lcd-png FILE
  std::optional<std::string> lcd_dir;         // --lcd-dir DIR
  std::optional<std::string> wav;             // --wav FILE
  bool interactive = false;                   // --interactive
  std::optional<std::string> trace;           // --trace FILE
  std::optional<std::string> guard;           // --guard ("report") or --guard=stop
  bool fast_forward = true;                   // --no-fast-forward turns it off
  bool translation = true;                    // --no-translation turns it off
  bool uart_pty = false;                      // --uart-pty
  std::optional<std::string> record;          // --record FILE
  std::optional<std::string> replay;          // --replay FILE
  std::optional<std::string> vcd;             // --vcd FILE
  std::optional<std::string> vcd_signals;     // --vcd-signals LIST
  std::optional<std::pair<std::string, double>> save_state;  // --save-state FILE@T
  std::optional<std::string> load_state;      // --load-state FILE
  std::optional<WebAddress> web;              // --web [HOST:]PORT
  std::optional<std::string> gdb;             // --gdb [HOST:]PORT (checked when parsed)
  std::optional<std::string> control;         // --control - or unix:PATH (checked when parsed)
  std::optional<double> history;              // --history SECONDS: how far back GDB and the views may go (0: none)
};

enum class Command { Help, Version, RunHelp, Run };

struct CommandLine {
  Command command = Command::Help;
  RunOptions run;
};

// Parses argv (argv[0] is the program). Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The help texts, and the one line --version prints.
const char* main_help();
const char* run_help();
std::string version_line();
// An option's entry in a help text: "  USAGE" in a column of 25 (USAGE its names and value),
// then the lines of `help` (each ending in '\n') under each other beside it, or under it when
// USAGE is too wide.
std::string option_help(const std::string& usage, const char* help);

// A command's exit status once what it wrote to stdout is out: output that could not be written
// (`> /dev/full`) makes it a failure (one line on stderr, status 2), whatever `status` was.
int with_stdout(int status);
// The known option nearest to a mistyped one ("--untl" -> "--until"), or "" when none is close.
std::string nearest_option(const std::string& typed);

}  // namespace ev40
