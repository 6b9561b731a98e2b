// Snapshots through the ev40sim command line: a run continued from --load-state gives, from the
// snapshot's time on, exactly the outputs of the uninterrupted run (events, console, sound, LCD
// pictures), taken in the middle of an announcement and with key presses still in the
// firmware's debounce; damaged, truncated, foreign and mismatched files are refused in one line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Open checkout 4, report it free, customers arrive (its announcement plays from 6.95 s to
// 8.02 s), key 1 and the status report while it plays.
constexpr const char* kKeys = "a@6,3@6.3,3@6.6,e@6.9,1@7.5,b@8";
constexpr double kUntil = 9;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int ev40sim(const std::string& args, const fs::path& err) {
  const std::string cmd = harness::build_path("bin/ev40sim") + " run " + args + " 2>" + err.string() + " </dev/null";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string product() {
  return harness::build_path("firmware/cajas.elf") + " --assets " + harness::build_path("assets");
}

// The outputs of a run into `dir`, plus `extra` options.
int run(const fs::path& dir, const std::string& extra) {
  fs::create_directories(dir / "lcd");
  return ev40sim(product() + " --until " + std::to_string(kUntil) + " --keys " + kKeys + " --quiet --events " +
                     (dir / "events.jsonl").string() + " --uart-out " + (dir / "console.bin").string() +
                     " --wav " + (dir / "sound.wav").string() + " --lcd-dir " + (dir / "lcd").string() + " " + extra,
                 dir / "stderr.txt");
}

double time_of(const std::string& line) { return std::stod(line.substr(line.find("\"t\":") + 4)); }

// The entries at or after `t`, without the log's own header entry (dev "log").
std::vector<std::string> lines_from(const std::string& text, double t) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.find("\"t\":") != std::string::npos && line.find("\"dev\":\"log\"") == std::string::npos &&
        time_of(line) >= t)
      out.push_back(line);
  }
  return out;
}

class Snapshot : public ::testing::Test {
 protected:
  harness::TempDir tmp_;
  fs::path dir_{tmp_.path()};
};

TEST_F(Snapshot, ContinuedRunGivesTheUninterruptedOutputsFromItsTimeOn) {
  struct Case {
    double t;
    const char* why;
  } cases[] = {
      {7.02, "during the announcement"},
      {7.51, "during the announcement, key 1 down 10 ms and not yet taken by the debounce"},
      {8.005, "as the announcement ends, the status key still in the debounce"},
  };
  const fs::path whole = dir_ / "whole";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path snap = dir_ / ("at" + std::to_string(c.t) + ".ev40");
    ASSERT_EQ(run(whole, "--save-state " + snap.string() + "@" + std::to_string(c.t)), 0) << slurp(whole / "stderr.txt");
    const fs::path cont = dir_ / ("from" + std::to_string(c.t));
    ASSERT_EQ(run(cont, "--load-state " + snap.string()), 0) << slurp(cont / "stderr.txt");

    const std::string events = slurp(whole / "events.jsonl");
    const auto want = lines_from(events, c.t), got = lines_from(slurp(cont / "events.jsonl"), 0);
    EXPECT_EQ(got, want);
    ASSERT_NE(events.find("\"audio\",\"start\""), std::string::npos);
    EXPECT_LT(time_of(events.substr(events.find("\"audio\",\"start\"") - 20)), c.t) << "no announcement before";
    EXPECT_FALSE(lines_from(events.substr(events.find("\"audio\",\"stop\"") - 20), c.t).empty()) << "nor after";

    const std::string console = slurp(whole / "console.bin"), tail = slurp(cont / "console.bin");
    EXPECT_FALSE(tail.empty());
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), tail.size())), tail);

    // The sound after the 44-byte header: the continued file is the whole one's end.
    const std::string wav = slurp(whole / "sound.wav").substr(44), wav_tail = slurp(cont / "sound.wav").substr(44);
    EXPECT_GT(wav_tail.size(), 0u);
    EXPECT_LT(wav_tail.size(), wav.size());
    EXPECT_TRUE(wav.size() >= wav_tail.size() && wav.compare(wav.size() - wav_tail.size(), wav_tail.size(), wav_tail) == 0)
        << "the continued sound is not the end of the whole one";

    // Pictures are named by their time: those from the snapshot on, byte for byte.
    std::vector<std::string> later;
    for (const auto& e : fs::directory_iterator(whole / "lcd"))
      if (std::stod(e.path().stem().string().substr(e.path().stem().string().find_first_of("0123456789"))) >= c.t)
        later.push_back(e.path().filename().string());
    std::vector<std::string> continued;
    for (const auto& e : fs::directory_iterator(cont / "lcd")) continued.push_back(e.path().filename().string());
    std::sort(later.begin(), later.end());
    std::sort(continued.begin(), continued.end());
    EXPECT_EQ(continued, later);
    for (const std::string& name : continued) EXPECT_EQ(slurp(cont / "lcd" / name), slurp(whole / "lcd" / name)) << name;
    fs::remove_all(whole);
  }
}

TEST_F(Snapshot, BadFilesAreRefusedInOneLine) {
  const fs::path good = dir_ / "good.ev40";
  ASSERT_EQ(ev40sim(product() + " --until 0.3 --quiet --save-state " + good.string() + "@0.2", dir_ / "e"), 0)
      << slurp(dir_ / "e");
  const std::string bytes = slurp(good);
  ASSERT_GT(bytes.size(), 100u);
  const auto write = [this](const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  };
  std::string flipped = bytes, version = bytes;
  flipped[bytes.size() / 2] ^= 0x40;
  version[8] = 2;
  struct Case {
    std::string file, message, image;
  } cases[] = {
      {write("empty", ""), "not an ev40sim snapshot", ""},
      {write("elf", slurp(harness::build_path("firmware/cajas.elf"))), "not an ev40sim snapshot", ""},
      {write("header", bytes.substr(0, 20)), "truncated (20 bytes, shorter than the header)", ""},
      {write("cut", bytes.substr(0, bytes.size() - 7)), "truncated (", ""},
      {write("long", bytes + "x"), "corrupt (bytes after the end of the state)", ""},
      {write("flipped", flipped), "corrupt (", ""},
      {write("version", version), "snapshot format version 2; this ev40sim reads version 1", ""},
      {good.string(), "taken with another image", harness::build_path("firmware/testimage.elf")},
      {(dir_ / "missing").string(), "--load-state: ", ""},
  };
  for (const Case& c : cases) {
    const std::string image = c.image.empty() ? product() : c.image;
    EXPECT_EQ(ev40sim(image + " --until 1 --quiet --load-state " + c.file, dir_ / "err"), 2) << c.message;
    const std::string err = slurp(dir_ / "err");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // A snapshot time the run never reaches.
  EXPECT_EQ(ev40sim(product() + " --until 0.1 --quiet --save-state " + (dir_ / "late").string() + "@0.5", dir_ / "err"), 2);
  EXPECT_NE(slurp(dir_ / "err").find("before 0.500000000000 s: no snapshot written"), std::string::npos)
      << slurp(dir_ / "err");
}

}  // namespace
