// Snapshots through the ev40sim command line: a run continued from --load-state gives, from the
// snapshot's time on, exactly the outputs of the uninterrupted run (events, console, sound, LCD
// pictures), taken in the middle of an announcement and with key presses still in the
// firmware's debounce; damaged, truncated, foreign and mismatched files are refused in one line,
// and so are well-formed files whose times no run can leave and times outside the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <tuple>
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

// A run that has not ended after 30 s of host time has hung: it ends with status 124.
int ev40sim(const std::string& args, const fs::path& err) {
  const std::string cmd =
      "timeout 30 " + harness::build_path("bin/ev40sim") + " run " + args + " 2>" + err.string() + " </dev/null";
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
  // A snapshot time the run turns out not to reach: no file is left behind.
  EXPECT_EQ(ev40sim(product() + " --max-instructions 1000 --quiet --save-state " + (dir_ / "late").string() + "@0.5",
                    dir_ / "err"),
            2);
  EXPECT_NE(slurp(dir_ / "err").find("before 0.5 s: no snapshot written"), std::string::npos)
      << slurp(dir_ / "err");
  EXPECT_FALSE(fs::exists(dir_ / "late"));
}

// Times a run cannot keep are refused before it starts, with no output created; the empty board
// has no image to match a snapshot's.
TEST_F(Snapshot, TimesOutsideTheRunAreRefusedBeforeItStarts) {
  const fs::path good = dir_ / "good.ev40";
  ASSERT_EQ(ev40sim(product() + " --until 0.3 --quiet --save-state " + good.string() + "@0.25", dir_ / "e"), 0)
      << slurp(dir_ / "e");
  const std::string snap = good.string(), saved = (dir_ / "saved.ev40").string(), events = (dir_ / "e.jsonl").string();
  // The snapshot is taken at the first instruction boundary from 0.25 s on: `at` stands for its
  // time, "0.25000..." to the picosecond.
  const std::string at = "0.25000";
  struct Case {
    std::string args, message, after_time;
  } cases[] = {
      {product() + " --until 0.2 --load-state " + snap, "--load-state " + snap + ": taken at t=" + at,
       " s, after --until (0.2 s): the run would have nothing to do"},
      {product() + " --until 0.1 --save-state " + saved + "@0.5",
       "--save-state " + saved + ": 0.5 s is after --until (0.1 s): the run ends before it", ""},
      {product() + " --until 1 --load-state " + snap + " --save-state " + saved + "@0.2",
       "--save-state " + saved + ": 0.2 s is before the snapshot of --load-state " + snap + " (" + at,
       " s), where the run starts"},
      {"--gdb 0 --load-state " + snap,
       "--load-state " + snap + ": taken with an image, and the empty board (--gdb without an image) has none", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ev40sim(c.args + " --quiet --events " + events, dir_ / "err"), 2);
    const std::string err = slurp(dir_ / "err"), end = c.after_time + "\n";
    EXPECT_EQ(err.rfind("ev40sim: " + c.message, 0), 0u) << err;
    EXPECT_TRUE(err.size() >= end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(events));
  }
}

// --stats counts what this run did: a continued run's counts are the uninterrupted run's from
// the snapshot on.
TEST_F(Snapshot, StatsCountTheContinuedRunOnly) {
  const auto stats = [this](const std::string& args) {
    EXPECT_EQ(ev40sim(product() + " --quiet --stats " + args, dir_ / "err"), 0) << slurp(dir_ / "err");
    const std::string err = slurp(dir_ / "err");
    const size_t at = err.find("stats: instructions=");
    EXPECT_NE(at, std::string::npos) << err;
    std::istringstream in(err.substr(at));
    uint64_t instructions = 0, cycles = 0;
    std::string sim;
    in.ignore(20) >> instructions;
    in.ignore(8) >> cycles;
    in.ignore(13) >> sim;
    return std::make_tuple(instructions, cycles, sim);
  };
  const fs::path snap = dir_ / "at.ev40";
  const auto [to_snap, to_snap_cycles, to_snap_sim] = stats("--until 6.25 --keys a@6 --save-state " + snap.string() + "@6.25");
  const auto [whole, whole_cycles, whole_sim] = stats("--until 6.5 --keys a@6");
  const auto [cont, cont_cycles, cont_sim] = stats("--until 6.5 --keys a@6 --load-state " + snap.string());
  EXPECT_EQ(whole_sim, "6.500000");
  EXPECT_EQ(cont_sim, "0.250000");
  EXPECT_GT(cont, 0u);
  EXPECT_EQ(cont, whole - to_snap);
  EXPECT_EQ(cont_cycles, whole_cycles - to_snap_cycles);
}

// A key down at the snapshot's time stays down for good when nothing in the continued run lets
// it go: the run says so.
TEST_F(Snapshot, AKeyHeldAtTheSnapshotWithNoReleaseIsWarnedOf) {
  const fs::path snap = dir_ / "held.ev40";
  ASSERT_EQ(ev40sim(product() + " --quiet --until 6.1 --keys 7@6:0.5 --save-state " + snap.string() + "@6.05", dir_ / "e"), 0)
      << slurp(dir_ / "e");
  const std::regex warning("ev40sim: warning: --load-state " + snap.string() +
                           ": key 7 is held down at t=6\\.05000\\d+ s and nothing in this run releases it: it stays down\n");
  struct Case {
    const char* keys;
    bool warned;
  } cases[] = {
      {"", true},
      {" --keys 3@6.2", true},    // another key
      {" --keys 7@6:0.5", false},  // the press that holds it, released at 6.5 s
      {" --keys 7@7", false},      // a later press, released with it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(ev40sim(product() + " --quiet --until 6.6 --load-state " + snap.string() + c.keys, dir_ / "err"), 0);
    const std::string err = slurp(dir_ / "err");
    EXPECT_EQ(std::regex_match(err, warning), c.warned) << err;
    if (!c.warned) {
      EXPECT_EQ(err, "");
    }
  }
}

// A snapshot file's state, unpacked to be changed and packed again with a correct checksum, so
// that only the loader's reading of the state can refuse it.
class State {
 public:
  explicit State(const std::string& file) {
    auto get = [&file](size_t at, int n) {
      uint64_t v = 0;
      for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(file[at + i])) << 8 * i;
      return v;
    };
    bytes_.resize(get(16, 8));
    uLongf len = bytes_.size();
    if (uncompress(bytes_.data(), &len, reinterpret_cast<const Bytef*>(file.data() + 40), uLong(file.size() - 40)) != Z_OK)
      throw std::runtime_error("the snapshot does not unpack");
  }
  // Where the fields of the part `name` start.
  size_t part(const std::string& name) const {
    std::string marker(8, '\0');
    marker[0] = char(name.size());
    marker += name;
    const auto it = std::search(bytes_.begin(), bytes_.end(), marker.begin(), marker.end());
    if (it == bytes_.end()) throw std::runtime_error("no part " + name);
    return size_t(it - bytes_.begin()) + marker.size();
  }
  template <class T>
  T get(size_t at) const {
    T v;
    std::memcpy(&v, &bytes_[at], sizeof v);
    return v;
  }
  template <class T>
  void set(size_t at, T v) {
    std::memcpy(&bytes_[at], &v, sizeof v);
  }
  std::string file() const {
    uLongf len = compressBound(uLong(bytes_.size()));
    std::string out(40 + len, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[40]), &len, bytes_.data(), uLong(bytes_.size()), 1);
    out.resize(40 + len);
    const uint64_t head[] = {0x50414e5330345645ull /* EV40SNAP */, 1, bytes_.size(), len,
                             crc32(0, bytes_.data(), uInt(bytes_.size()))};
    std::memcpy(&out[0], head, sizeof head);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// States that are well formed as bytes but come from no run: the clock moved far on with every
// event left behind (the board would catch up on them for days of host time), a timer counting
// with a period of zero (its zero would come round at one instant for ever), the second of the
// real-time clock starting after now (counted round the whole time line), a clock cycle that is
// not the rate's, a watchdog counting at a length its settings do not give, a flag that is
// neither 0 nor 1 (no value of a bool).
TEST_F(Snapshot, StatesNoRunCanLeaveAreRefusedInOneLine) {
  const fs::path good = dir_ / "good.ev40";
  ASSERT_EQ(ev40sim(product() + " --until 0.3 --quiet --save-state " + good.string() + "@0.25", dir_ / "e"), 0)
      << slurp(dir_ / "e");
  const State saved(slurp(good));
  constexpr uint64_t kDays100 = 100ull * 86400 * 1'000'000'000'000ull;
  // Fields after their part's name: the run's time; the board clock's base, its base cycle, rate
  // and cycle, then the board's idle flag; each timer's count fields and zero event (its counting flag and period at 11 and
  // 20 of 45 bytes); the RTC's second start; the watchdog's count length.
  const size_t t = saved.part("snapshot"), clock = saved.part("board"), timers = saved.part("timers") + 18;
  int counting = -1;
  for (int n = 0; n < 6 && counting < 0; ++n)
    if (saved.get<uint8_t>(timers + 45 * n + 11)) counting = n;
  ASSERT_GE(counting, 0) << "the product runs a timer";
  struct Case {
    const char* what;
    std::function<void(State&)> change;
    const char* message;
  } cases[] = {
      {"clock 100 days on",
       [&](State& s) {
         s.set(t, s.get<uint64_t>(t) + kDays100);
         s.set(clock, s.get<uint64_t>(clock) + kDays100);
       },
       "s before the board's clock"},
      {"timer period 0", [&](State& s) { s.set<uint64_t>(timers + 45 * counting + 20, 0); },
       "counting at times no run gives"},
      {"RTC second after now",
       [&](State& s) { s.set(saved.part("rtc") + 13, s.get<uint64_t>(t) + 1'000'000'000); },
       "a clock second that starts after now"},
      {"cycle not the rate's", [&](State& s) { s.set(clock + 20, s.get<uint64_t>(clock + 20) + 1); }, "a clock of "},
      {"watchdog count length", [&](State& s) { s.set<uint64_t>(saved.part("watchdog") + 20, 1); },
       "a watchdog counting at times no run gives"},
      {"flag of 2", [&](State& s) { s.set<uint8_t>(clock + 28, 2); }, "a flag of 'board' that is neither 0 nor 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State s = saved;
    c.change(s);
    const fs::path bad = dir_ / "bad.ev40";
    std::ofstream(bad, std::ios::binary) << s.file();
    // Run to beyond the moved clock: a board that took the state would be busy far longer than
    // the time limit.
    EXPECT_EQ(ev40sim(product() + " --until 9000000 --quiet --load-state " + bad.string(), dir_ / "err"), 2);
    const std::string err = slurp(dir_ / "err");
    EXPECT_NE(err.find(bad.string() + ": corrupt ("), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
