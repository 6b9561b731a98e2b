// `ev40sim test`: scenario files checked, run (several at once), reported on the terminal and
// as JUnit XML.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace ev40 {

struct SuiteOptions {
  std::vector<std::string> files;
  ScenarioDefaults defaults;
  std::optional<std::string> artefacts;  // every scenario's files kept in DIR/NAME/
  std::optional<std::string> junit;      // JUnit XML written here
  unsigned jobs = 1;                     // scenario files run at once
};

// Loads and checks every file first: a bad one throws InputError (one line, FILE:LINE:COLUMN)
// before anything runs. Then runs the scenarios, files in parallel, and prints each file's lines
// on `out` in the order the files were given, as soon as the files before it are done. Returns
// the exit status: 0 when every scenario passed, 1 when any failed.
int run_suite(const SuiteOptions& opts, FILE* out);

struct SuiteCase {  // one scenario's result, for the JUnit writer
  std::string name;
  bool passed;
  std::string message, report, console;
  double host_seconds, sim_seconds;
};
struct SuiteFile {
  std::string path;
  std::vector<SuiteCase> cases;
};
// JUnit XML: one testsuite per file, one testcase per scenario, failures with their message and
// report, the console as system-out.
std::string junit_xml(const std::vector<SuiteFile>& files);

}  // namespace ev40
