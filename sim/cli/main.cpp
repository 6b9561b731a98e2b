// ev40sim: the simulated S3CEV40 board's command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "cli/test_command.h"

int main(int argc, char** argv) {
  try {
    // The program's name stays at args[0], so the command word is args[1] and the size checks
    // below cover a call without one.
    const std::vector<std::string> args(argv, argv + argc);
    // The scenario commands parse their own options.
    if (args.size() > 1 && args[1] == "test") return ev40::test_command({args.begin() + 1, args.end()});
    // The slice starts at the command word: `ev40sim scenario x` passes on {"scenario", "x"}.
    if (args.size() > 1 && args[1] == "scenario") return ev40::scenario_command({args.begin() + 1, args.end()});
    const ev40::CommandLine cl = ev40::parse_command_line(args);
    switch (cl.command) {
      case ev40::Command::Help: std::fputs(ev40::main_help(), stdout); return ev40::with_stdout(0);
      case ev40::Command::Version: std::printf("%s\n", ev40::version_line().c_str()); return ev40::with_stdout(0);
      case ev40::Command::RunHelp: std::fputs(ev40::run_help(), stdout); return ev40::with_stdout(0);
      case ev40::Command::Run: return ev40::run_command(cl.run);
    }
  } catch (const ev40::InputError& e) {
    // Buffered output goes out first, so it precedes the message when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "ev40sim: %s\n", e.what());
    // Status 2 marks an InputError, 1 any other exception.
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ev40sim: internal error: %s\n", e.what());
    return 1;
  }
  // Reached only when cl.command matches no case, since each case returns.
  return 1;
}
