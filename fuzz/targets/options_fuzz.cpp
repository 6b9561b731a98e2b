// The ev40sim command line on arbitrary argument vectors (NUL-separated in the input): a
// UsageError or InputError naming the problem, or options that hold together.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"ev40sim"};
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += char(data[i]);
    }
  }
  args.push_back(cur);
  try {
    const ev40::CommandLine cl = ev40::parse_command_line(args);
    if (cl.command == ev40::Command::Run) {
      if (cl.run.image.empty() && !cl.run.gdb) __builtin_trap();  // only a debugger may load the image later
      if (cl.run.until && !(*cl.run.until >= 0)) __builtin_trap();
    }
  } catch (const ev40::InputError& e) {
    if (std::string(e.what()).empty()) __builtin_trap();
  }
  return 0;
}
