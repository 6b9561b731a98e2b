// The soak runner under fast-forward: its key script from one seed, run with fast-forward and
// with every instruction executed, gives the same summary — presses, events handled (each one
// checked as it is taken), assignments, closings, guard findings and findings. A checker that
// missed an event in a skipped pass, or counted one twice, would differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"

namespace {

// The soak's summary line and its exit status.
std::pair<std::string, int> summary(const std::string& args) {
  const std::string cmd = harness::build_path("bin/soak") + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {"cannot run " + cmd, -1};
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int st = ::pclose(p);
  const size_t at = out.find("soak: seed ");
  return {at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at), WEXITSTATUS(st)};
}

TEST(Soak, SummaryIsTheSameWithoutFastForward) {
  const auto on = summary("--seed 2 --minutes 0.75");
  const auto off = summary("--seed 2 --minutes 0.75 --no-fast-forward");
  EXPECT_EQ(on.second, 0) << on.first;
  EXPECT_EQ(on, off);
  EXPECT_NE(on.first.find(" 0 guard findings, 0 findings"), std::string::npos) << on.first;
  EXPECT_EQ(on.first.find(" 0 events handled"), std::string::npos) << on.first;
  EXPECT_EQ(on.first.find(" 0 assignments"), std::string::npos) << on.first;
}

}  // namespace
