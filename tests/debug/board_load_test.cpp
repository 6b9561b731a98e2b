// `make board-load`, the way onto a real S3CEV40, run end to end against the simulated board held
// as JTAG holds a real one: an empty board (`ev40sim run --gdb`, boot ROM only, halted), the very
// same make target pointed at it, and then the product booting as it does on its own — the same
// pictures one after the other and the same console, a scripted key's log line included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gdb_session.h"
#include "harness.h"

namespace {

using gdbtest::TempDir;
namespace fs = std::filesystem;

// The "lcd" pictures' hashes in the order shown, and the console's bytes, of an event log.
struct Shown {
  std::vector<std::string> pictures;
  std::string console;
};

Shown shown(const std::string& events) {
  Shown s;
  const std::regex lcd("\"dev\":\"lcd\",\"on\":true,\"hash\":\"([0-9a-f]+)\"");
  const std::regex uart("\"dev\":\"uart\",\"byte\":([0-9]+)");
  size_t pos = 0;
  while (pos < events.size()) {
    const size_t eol = events.find('\n', pos);
    const std::string line = events.substr(pos, eol - pos);
    pos = eol == std::string::npos ? events.size() : eol + 1;
    std::smatch m;
    if (std::regex_search(line, m, lcd) && (s.pictures.empty() || s.pictures.back() != m[1])) s.pictures.push_back(m[1]);
    else if (std::regex_search(line, m, uart)) s.console.push_back(char(std::stoi(m[1])));
  }
  return s;
}

TEST(BoardLoad, MakeBoardLoadBootsTheProductOnAnEmptyBoard) {
  TempDir dir;
  const std::vector<std::string> run = {"--until", "7", "--keys", "a@6,5@6.3", "--quiet"};

  // The product as the simulator's own loader starts it, for comparison.
  std::vector<std::string> plain = {harness::build_path("bin/ev40sim"), "run", harness::build_path("firmware/cajas.elf"),
                                    "--assets", harness::build_path("assets"), "--events", (dir / "plain.jsonl").string()};
  plain.insert(plain.end(), run.begin(), run.end());
  ASSERT_EQ(gdbtest::wait_for(gdbtest::spawn(plain, dir / "plain.out", dir / "plain.err"), 30), 0);

  std::vector<std::string> args = {"--events", (dir / "board.jsonl").string()};
  args.insert(args.end(), run.begin(), run.end());
  gdbtest::Board board(dir, args);
  const std::vector<std::string> make = {"make", "-s", "-C", harness::source_path(""), "board-load",
                                         "BUILD=" + harness::build_path(""), "JOBS=2",
                                         "BOARD_GDB=127.0.0.1:" + std::to_string(board.port())};
  const int status = gdbtest::wait_for(gdbtest::spawn(make, dir / "make.out", dir / "make.out"), 120);
  const std::string out = gdbtest::slurp(dir / "make.out");
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Loaded and checked [0-9]+ assets"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Section \\.text, range .*: matched"))) << out;
  EXPECT_EQ(board.wait(30), 0) << board.err();

  const Shown want = shown(gdbtest::slurp(dir / "plain.jsonl"));
  const Shown got = shown(gdbtest::slurp(dir / "board.jsonl"));
  ASSERT_GE(want.pictures.size(), 2u) << "the welcome picture, then the wait picture";
  EXPECT_EQ(got.pictures, want.pictures);
  EXPECT_NE(want.console.find(" Abre la caja n\xFAmero 6"), std::string::npos) << want.console;
  EXPECT_EQ(got.console, want.console);
}

// `make board-load` against `gdb_address` with the assets of `assets`: its status (-1 if it
// took more than `seconds`) and output.
std::pair<int, std::string> board_load(const TempDir& dir, const std::string& gdb_address, const std::string& assets,
                                       double seconds = 120) {
  const std::vector<std::string> make = {"make", "-s", "-C", harness::source_path(""), "board-load",
                                         "BUILD=" + harness::build_path(""), "JOBS=2",
                                         "BOARD_GDB=" + gdb_address, "BOARD_ASSETS=" + assets};
  const int status = gdbtest::wait_for(gdbtest::spawn(make, dir / "make.out", dir / "make.out"), seconds);
  return {status, gdbtest::slurp(dir / "make.out")};
}


// A load that fails part-way (an asset where nothing answers) starts nothing: the script says
// why and fails, and the board, reset and let go, comes up from its boot ROM alone.
TEST(BoardLoad, AFailedLoadStartsNothing) {
  TempDir dir;
  {
    std::ofstream(dir / "manifest.txt") << "0xF0000000 picture.bin\n";
    std::ofstream(dir / "picture.bin") << "pixels";
  }
  gdbtest::Board board(dir, {"--until", "1", "--events", (dir / "board.jsonl").string(), "--quiet"});
  const auto [status, out] = board_load(dir, "127.0.0.1:" + std::to_string(board.port()), dir.path().string());
  EXPECT_NE(status, 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("board-load: .*0xf0000000.*; nothing started"))) << out;
  EXPECT_EQ(board.wait(30), 0) << board.err();
  const std::string events = gdbtest::slurp(dir / "board.jsonl");
  EXPECT_EQ(events.find("\"dev\":\"uart\""), std::string::npos) << "the image must not have run\n" << events;
}

// What can be known before the board is touched is: every asset file, read and measured first,
// and a debugger port nobody listens on, named within a moment. The board is left as it was:
// halted at its first instruction, no time run.
TEST(BoardLoad, MissingFilesAndAnAbsentDebuggerFailBeforeTheBoardIsTouched) {
  TempDir dir;
  fs::create_directories(dir / "missing-file");
  std::ofstream(dir / "missing-file" / "manifest.txt") << "0x0C220000 picture.bin\n";
  fs::create_directories(dir / "short-file");
  std::ofstream(dir / "short-file" / "manifest.txt") << "0x0C220000 picture.bin 10\n";
  std::ofstream(dir / "short-file" / "picture.bin") << "four";
  // What the board is given comes from the assets folder only.
  std::ofstream(dir / "secret.bin") << "kept";
  const auto assets = [&](const char* name, const std::string& entry) {
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "manifest.txt") << "0x0C220000 " << entry << "\n";
  };
  assets("up", "../secret.bin");
  assets("absolute", (dir / "secret.bin").string());
  assets("link-out", "picture.bin");
  fs::create_symlink(dir / "secret.bin", dir / "link-out" / "picture.bin");
  fs::create_directories(dir / "manifest-link");
  fs::create_symlink(dir / "short-file" / "manifest.txt", dir / "manifest-link" / "manifest.txt");
  gdbtest::Board board(dir, {"--quiet"});
  const std::string listening = "127.0.0.1:" + std::to_string(board.port());
  const std::string nobody = "127.0.0.1:" + std::to_string(gdbtest::free_port());
  struct Case {
    const char* what;
    std::string gdb_address, assets, message;
  };
  const std::vector<Case> cases = {
      {"no assets folder", listening, (dir / "nowhere").string(),
       "board-load: .*/nowhere/manifest\\.txt: No such file or directory; the board was not touched"},
      {"a listed file missing", listening, (dir / "missing-file").string(),
       "board-load: .*/missing-file/picture\\.bin: No such file or directory; the board was not touched"},
      {"a file shorter than listed", listening, (dir / "short-file").string(),
       "board-load: .*manifest\\.txt:1: .*picture\\.bin holds 4 bytes, not 10; the board was not touched"},
      {"an entry up and out", listening, (dir / "up").string(),
       "board-load: .*/up/manifest\\.txt:1: \\.\\./secret\\.bin: outside the assets folder \\(files are named "
       "relative to it, and links may not lead out of it\\); the board was not touched"},
      {"an absolute entry", listening, (dir / "absolute").string(),
       "board-load: .*/absolute/manifest\\.txt:1: /.*/secret\\.bin: outside the assets folder"},
      {"an entry linking out", listening, (dir / "link-out").string(),
       "board-load: .*/link-out/manifest\\.txt:1: picture\\.bin: outside the assets folder"},
      {"a manifest linking out", listening, (dir / "manifest-link").string(),
       "board-load: .*/manifest-link/manifest\\.txt: outside the assets folder \\(links may not lead out of it\\); "
       "the board was not touched"},
      {"nothing listening", nobody, harness::build_path("assets"),
       "board-load: no debugger answers at " + nobody + " \\(.*\\); is OpenOCD running"},
  };
  for (const Case& c : cases) {
    TempDir run;
    // The script as `make board-load` runs it (without make's look at the build, which the
    // test above covers), well inside the 15 s GDB would otherwise keep trying a port nobody
    // listens on.
    const std::vector<std::string> gdb = {"env", "BOARD_GDB=" + c.gdb_address, "BOARD_ASSETS=" + c.assets,
                                          "gdb-multiarch", "-batch", "-nx", "-x",
                                          harness::source_path("tools/board/board-load.gdb"),
                                          harness::build_path("firmware/cajas.elf")};
    const int status = gdbtest::wait_for(gdbtest::spawn(gdb, run / "gdb.out", run / "gdb.out"), 8);
    const std::string out = gdbtest::slurp(run / "gdb.out");
    EXPECT_GT(status, 0) << c.what << " (-1: still waiting after 8 s)\n" << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(c.message))) << c.what << "\n" << out;
  }
  gdbtest::RawClient client(board.port());
  const std::string time = client.monitor("time");
  EXPECT_EQ(time.rfind("t = 0.000000000 s, 0 cycles", 0), 0u) << time;
}

// The OpenOCD configuration is read as OpenOCD reads it, with every adapter the README names.
TEST(BoardLoad, OpenOcdConfigurationParsesForEveryDocumentedAdapter) {
  for (const char* adapter : {"ftdi/olimex-arm-usb-ocd-h", "ftdi/olimex-arm-usb-ocd", "jlink", "parport"}) {
    TempDir dir;
    const std::vector<std::string> cmd = {"openocd", "-c", std::string("set ADAPTER ") + adapter, "-f",
                                          harness::source_path("tools/board/s3cev40.cfg"), "-c", "shutdown"};
    const int status = gdbtest::wait_for(gdbtest::spawn(cmd, dir / "ocd.out", dir / "ocd.out"), 30);
    const std::string out = gdbtest::slurp(dir / "ocd.out");
    EXPECT_EQ(status, 0) << adapter << "\n" << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << adapter << "\n" << out;
  }
}

}  // namespace
