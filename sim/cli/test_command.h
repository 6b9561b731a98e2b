// `ev40sim test` and `ev40sim scenario`: their options, their help texts, and the calls into
// the scenario runner (sim/scenario/).
#pragma once
#include <string>
#include <vector>

namespace ev40 {

// argv from the command's name on ("test", ...). Return the exit status; throw UsageError or
// InputError for bad input.
int test_command(const std::vector<std::string>& args);
int scenario_command(const std::vector<std::string>& args);

const char* test_help();
const char* scenario_help();

}  // namespace ev40
