// --profile: a device-polling program's report names the functions the time went to, accounts
// for every instruction, and shows its device accesses as hand-overs at the driver's loads and
// stores; and the profile changes nothing the program shows, nor its instructions and cycles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "harness/harness.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome ev40sim(const std::string& args) {
  const std::string base = "/tmp/ev40-profile-" + std::to_string(::getpid());
  const std::string cmd = harness::build_path("bin/ev40sim") + " " + args + " >" + base + ".out 2>" + base + ".err";
  const int st = std::system(cmd.c_str());
  Outcome r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(base + ".out"), slurp(base + ".err")};
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

uint64_t field(const std::string& text, const std::string& re) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(re))) return 0;
  return std::stoull(m[1]);
}

TEST(Profile, ShowsFunctionsAndDeviceHandOversAndChangesNothing) {
  for (const char* state : {"arm", "thumb"}) {
    SCOPED_TRACE(state);
    const std::string elf = harness::build_path(std::string("bench/workloads/poll_") + state + "_ev40.elf");
    const std::string path = "/tmp/ev40-profile-" + std::to_string(::getpid()) + ".txt";
    const std::string args = "run " + elf + " --semihosting --quiet --stats --max-instructions 3000000";
    const Outcome plain = ev40sim(args);
    const Outcome profiled = ev40sim(args + " --profile " + path);
    const std::string report = slurp(path);
    std::remove(path.c_str());
    ASSERT_EQ(profiled.status, 0) << profiled.err;
    EXPECT_EQ(profiled.out, plain.out);
    // The same run: the samples end slices (so the translator's figures differ), nothing else.
    const std::regex counts("instructions=\\d+ cycles=\\d+ sim_seconds=\\S+");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_search(profiled.err, a, counts)) << profiled.err;
    ASSERT_TRUE(std::regex_search(plain.err, b, counts)) << plain.err;
    EXPECT_EQ(a.str(), b.str());

    // Every instruction goes to some function; the driver's three functions are there.
    const uint64_t total = field(report, "profile of .*: (\\d+) instructions");
    EXPECT_EQ(total, field(plain.err, "instructions=(\\d+)"));
    uint64_t sum = 0;
    std::istringstream lines(report.substr(report.find("instructions   ")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
      std::istringstream cols(line);
      uint64_t n;
      cols >> n;
      sum += n;
    }
    EXPECT_EQ(sum, total);
    for (const char* f : {"workload", "board_device_ready", "board_device_write", "board_device_read"})
      EXPECT_NE(report.find("%  " + std::string(f) + "\n"), std::string::npos) << f << "\n" << report;

    // The device accesses: most hand-overs, at instructions inside the driver's functions, and
    // as many as --stats counts.
    const size_t dev = report.find("a load or store outside memory");
    ASSERT_NE(dev, std::string::npos) << report;
    EXPECT_NE(report.find("board_device_ready+0x", dev), std::string::npos) << report;
    EXPECT_EQ(field(report, "hand-overs from translated code to the decoded ops: (\\d+)"),
              field(profiled.err, "hand_overs=(\\d+)"));
    EXPECT_GT(field(report.substr(dev), "\\) +(\\d+)"), field(report, "hand-overs [^:]*: (\\d+)") / 2) << report;
  }
}

TEST(Profile, AnUnwritableFileIsRefusedBeforeTheRun) {
  const Outcome r = ev40sim("run " + harness::build_path("bench/workloads/empty_arm.elf") +
                        " --semihosting --quiet --profile /nonexistent/dir/p.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--profile /nonexistent/dir/p.txt: cannot open for writing"), std::string::npos) << r.err;
}

}  // namespace
