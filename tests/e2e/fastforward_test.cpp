// Fast-forward and translated code change nothing anyone can notice: the product's scenarios,
// run through the ev40sim command line with fast-forward and with --no-fast-forward, and with
// every pass executed translated and with --no-translation, give byte-identical event logs,
// console bytes, sound and LCD pictures, and the same instruction and cycle counts; and so do
// they under --guard, which lets fast-forward go on, with no finding either way. A trace of the
// processor mode holds every change, even those inside passes fast-forward would skip.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct Scenario {
  const char* name;
  const char* keys;  // as --keys takes them; "" for none
  double until;
  bool guarded = false;  // both runs under --guard, which lets fast-forward go on
};

const Scenario kScenarios[] = {
    {"IdleAfterTheWelcome", "", 12},
    {"OpenFreeAndCustomersAssign", "a@6,3@6.3,3@6.6,e@6.9", 12},
    {"StatusReportAndClosing", "b@6,a@6.5,2@6.75,c@7.5,2@7.75", 13},
    {"SalesPeriodAssignsEveryCheckout", "e@6,d@6.3", 30},
    {"BounceAndAHeldKey", "7@6:0.001,7@6.006:0.003,7@6.012:0.002,7@6.02:0.15,8@7:1.5", 10},
    {"KeysDuringTheWelcome", "e@1,a@1.25,4@1.5,4@1.75", 12},
    {"GuardedOpenFreeAndCustomersAssign", "a@6,3@6.3,3@6.6,e@6.9", 12, true},
    {"GuardedStatusReportAndClosing", "b@6,a@6.5,2@6.75,c@7.5,2@7.75", 13, true},
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Two ways of running that must not differ: the command line's options for each.
struct Pair {
  const char* name;
  const char* one;
  const char* other;
};
const Pair kPairs[] = {
    {"FastForward", "", " --no-fast-forward"},
    {"Translation", " --no-fast-forward", " --no-fast-forward --no-translation"},
};

// One run's outputs, under `dir`; returns the --stats line without its host figures.
std::string run(const Scenario& s, const fs::path& dir, const char* options) {
  fs::create_directories(dir / "lcd");
  std::string cmd = harness::build_path("bin/ev40sim") + " run " + harness::build_path("firmware/cajas.elf") +
                    " --assets " + harness::build_path("assets") + " --until " + std::to_string(s.until) +
                    " --quiet --stats --events " + (dir / "events.jsonl").string() + " --uart-out " +
                    (dir / "console.bin").string() + " --wav " + (dir / "sound.wav").string() + " --lcd-dir " +
                    (dir / "lcd").string();
  if (*s.keys) cmd += std::string(" --keys ") + s.keys;
  cmd += options;
  if (s.guarded) cmd += " --guard";
  cmd += " 2>" + (dir / "stderr.txt").string() + " </dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string err = slurp(dir / "stderr.txt");
  EXPECT_EQ(err.find("guard:"), std::string::npos) << err;
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("instructions=\\d+ cycles=\\d+ sim_seconds=\\S+"))) {
    ADD_FAILURE() << "no --stats line in: " << err;
    return "";
  }
  return m.str();
}

class FastForwardOutputs : public ::testing::TestWithParam<std::tuple<Scenario, Pair>> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ev40-ff-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_P(FastForwardOutputs, AreByteIdenticalWithout) {
  const auto& [scenario, pair] = GetParam();
  const fs::path on = dir_ / "one", off = dir_ / "other";
  EXPECT_EQ(run(scenario, on, pair.one), run(scenario, off, pair.other));
  for (const char* f : {"events.jsonl", "console.bin", "sound.wav"}) {
    const std::string a = slurp(on / f), b = slurp(off / f);
    EXPECT_FALSE(b.empty()) << f;
    EXPECT_TRUE(a == b) << f << " differs (" << a.size() << " against " << b.size() << " bytes); kept in " << dir_;
  }
  std::vector<std::string> pictures;
  for (const auto& e : fs::directory_iterator(off / "lcd")) pictures.push_back(e.path().filename().string());
  EXPECT_FALSE(pictures.empty());
  size_t on_count = 0;
  for (const auto& e : fs::directory_iterator(on / "lcd")) ++on_count, (void)e;
  EXPECT_EQ(on_count, pictures.size());
  for (const std::string& p : pictures)
    EXPECT_TRUE(slurp(on / "lcd" / p) == slurp(off / "lcd" / p)) << "LCD picture " << p;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FastForwardOutputs,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::ValuesIn(kPairs)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
                         });

// A loop whose passes repeat exactly but switch mode twice each: with cpu_mode traced, the trace
// is the one every executed instruction gives.
TEST(FastForwardTrace, ModeChangesInRepeatingPassesAreAllTraced) {
  harness::TempDir tmp;
  const auto trace = [&](const std::string& name, const char* options) {
    const fs::path vcd = fs::path(tmp.path()) / name;
    const std::string cmd = harness::build_path("bin/ev40sim") + " run " +
                            harness::build_path("tests/arm/modeswitch.elf") + " --quiet --until 0.001 --vcd " +
                            vcd.string() + " --vcd-signals cpu_mode" + options + " </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return slurp(vcd);
  };
  const std::string all = trace("all.vcd", " --no-fast-forward"), traced = trace("ff.vcd", "");
  // Three instructions a pass at 64 MHz: thousands of changes in a millisecond.
  const auto changes = std::count(all.begin(), all.end(), '#');
  EXPECT_GT(changes, 10000);
  EXPECT_EQ(std::count(traced.begin(), traced.end(), '#'), changes);
  EXPECT_TRUE(traced == all) << "the traces differ";
}

}  // namespace
