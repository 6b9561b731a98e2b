// `make board-load`, the way onto a real S3CEV40, run end to end against the simulated board held
// as JTAG holds a real one: an empty board (`ev40sim run --gdb`, boot ROM only, halted), the very
// same make target pointed at it, and then the product booting as it does on its own — the same
// pictures one after the other and the same console, a scripted key's log line included.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gdb_session.h"
#include "harness.h"

namespace {

using gdbtest::TempDir;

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

// A load that fails part-way starts nothing: the script says why and fails, and the board,
// reset and let go, comes up from its boot ROM alone.
TEST(BoardLoad, AFailedLoadStartsNothing) {
  TempDir dir;
  {
    std::ofstream f(dir / "manifest.txt");
    f << "0x0C220000 missing.bmp\n";
  }
  gdbtest::Board board(dir, {"--until", "1", "--events", (dir / "board.jsonl").string(), "--quiet"});
  const std::vector<std::string> make = {"make", "-s", "-C", harness::source_path(""), "board-load",
                                         "BUILD=" + harness::build_path(""), "JOBS=2",
                                         "BOARD_GDB=127.0.0.1:" + std::to_string(board.port()),
                                         "BOARD_ASSETS=" + dir.path().string()};
  const int status = gdbtest::wait_for(gdbtest::spawn(make, dir / "make.out", dir / "make.out"), 120);
  const std::string out = gdbtest::slurp(dir / "make.out");
  EXPECT_NE(status, 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("board-load: .*missing\\.bmp.*; nothing started"))) << out;
  EXPECT_EQ(board.wait(30), 0) << board.err();
  const std::string events = gdbtest::slurp(dir / "board.jsonl");
  EXPECT_EQ(events.find("\"dev\":\"uart\""), std::string::npos) << "the image must not have run\n" << events;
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
