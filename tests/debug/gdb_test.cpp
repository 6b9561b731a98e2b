// The GDB remote stub, driven by the debugger its users run: gdb-multiarch in batch mode against
// `ev40sim run --gdb`, on the product image, on a small interworking program and on an empty
// board; and a raw socket for the malformed and hostile packets GDB itself never sends.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "gdb_session.h"
#include "harness.h"
#include "host/manifest.h"

namespace {

using gdbtest::Board;
using gdbtest::GdbRun;
using gdbtest::RawClient;
using gdbtest::TempDir;

const std::string kCajas = harness::build_path("firmware/cajas.elf");
const std::string kAssets = harness::build_path("assets");

std::string framed(const std::string& p) { return RawClient::framed(p); }

bool has(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The product: a breakpoint at main (supervisor mode), one in the keypad's handler reached by
// a scripted key (IRQ mode), and the checkout table as GDB prints it.
TEST(Gdb, BreakpointsRegistersAndVariablesOfTheProduct) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "10", "--keys", "5@6"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"info registers pc cpsr", "break main", "continue", "info registers",
                                     "break keypad_down_isr", "continue", "info registers", "print arraycaja",
                                     "print cajasLibres", "monitor time", "kill"});
  EXPECT_EQ(g.status, 0) << g.out;
  // Halted before the boot ROM's first instruction: reset vector, supervisor, IRQ and FIQ masked.
  EXPECT_TRUE(has(g.out, "pc +0x0 +0x0\\s+cpsr +0xd3 ")) << g.out;
  EXPECT_TRUE(has(g.out, "Breakpoint 1, main \\(\\) at .*cajas.cpp")) << g.out;
  EXPECT_TRUE(has(g.out, "sp +0xc7fff00 ")) << "the boot ROM's supervisor stack\n" << g.out;
  EXPECT_TRUE(has(g.out, "cpsr +0x[0-9a-f]*d3 ")) << "supervisor mode at main\n" << g.out;
  EXPECT_TRUE(has(g.out, "Breakpoint 2, keypad_down_isr \\(\\) at .*eventGenerator.cpp")) << g.out;
  EXPECT_TRUE(has(g.out, "sp +0xc7ef[0-9a-f]{3} ")) << "on the IRQ stack\n" << g.out;
  EXPECT_TRUE(has(g.out, "cpsr +0x[0-9a-f]*d2 ")) << "IRQ mode in the handler\n" << g.out;
  EXPECT_TRUE(has(g.out, "\\$1 = \\{(\\{estado1 = 1, estado2 = 0\\}, ){9}\\{estado1 = 1, estado2 = 0\\}\\}")) << g.out;
  EXPECT_TRUE(has(g.out, "\\$2 = 0")) << g.out;
  EXPECT_TRUE(has(g.out, "t = 6\\.0[0-9]+ s, [0-9]+ cycles")) << "the key went down at 6 s\n" << g.out;
  EXPECT_EQ(board.wait(), 0) << "kill ends the run with status 0\n" << board.err();
}

TEST(Gdb, WatchpointShowsTheValueAKeyPressChanged) {
  TempDir dir;
  // 'a' then '5': checkout 6 opens; '5': it is free; 'e': customers wait, and the free checkout
  // is looked for.
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "10", "--keys", "a@6,5@6.3,5@6.6,e@6.9"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"watch cajasLibres", "continue", "print arraycaja[5]", "monitor time", "rwatch arraycaja[5].estado2",
                                     "continue", "kill"});
  EXPECT_EQ(g.status, 0) << g.out;
  EXPECT_TRUE(has(g.out, "Hardware watchpoint 1: cajasLibres\\s+Old value = 0\\s+New value = 1")) << g.out;
  EXPECT_TRUE(has(g.out, "\\$1 = \\{estado1 = 0, estado2 = 1\\}")) << g.out;
  EXPECT_TRUE(has(g.out, "t = 6\\.6[0-9]+ s")) << g.out;
  EXPECT_TRUE(has(g.out, "Hardware read watchpoint 2: arraycaja\\[5\\].estado2\\s+Value = 1")) << g.out;
  board.wait();
}

// x/ of the frame buffer shows what the board holds: the same bytes as the simulated board run
// in this process to the same instant (the five-second pause after the welcome picture).
TEST(Gdb, FrameBufferReadsAsTheBoardHoldsIt) {
  harness::Sim sim(kCajas);
  ev40::load_assets(sim.board(), kAssets, &sim.image());
  ASSERT_TRUE(sim.run_until_pc("sw_delay_s", 2'000'000'000));
  const uint32_t at = sim.sym("lcd_buffer") + 120 * 160;  // the middle row
  const std::vector<uint8_t> want = sim.bytes(at, 16);
  std::string expected;
  for (uint8_t b : want) {
    char s[8];
    std::snprintf(s, sizeof s, "\t0x%02x", b);
    expected += s;
  }

  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "10"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"break sw_delay_s", "continue", "x/16xb (char *)lcd_buffer + 19200", "kill"});
  char addr[16];
  std::snprintf(addr, sizeof addr, "0x%x", at);
  const size_t line = g.out.find(addr);
  ASSERT_NE(line, std::string::npos) << g.out;
  // Two lines of eight bytes each: join them.
  std::string got;
  const std::regex byte("\t0x[0-9a-f]{2}");
  const std::string tail = g.out.substr(line);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), byte); it != std::sregex_iterator() && got.size() < expected.size(); ++it)
    got += it->str();
  EXPECT_EQ(got, expected) << g.out;
  bool any = false;
  for (uint8_t b : want) any |= b != 0;
  EXPECT_TRUE(any) << "the welcome picture should have drawn something there";
}

// stepi through ARM code, into Thumb with BX, back with BX PC, and into the SWI handler.
TEST(Gdb, StepiAcrossInterworkingAndIntoAnExceptionHandler) {
  const std::string elf = harness::build_path("tests/arm/interwork.elf");
  TempDir dir;
  Board board(dir, {elf, "--quiet", "--until", "1"});
  std::vector<std::string> cmds = {"break main", "continue"};
  for (int i = 0; i < 8; ++i) {
    cmds.push_back("stepi");
    cmds.push_back("printf \"at %#x thumb %d mode %#x r0 %d\\n\", $pc, ($cpsr >> 5) & 1, $cpsr & 0x1f, $r0");
  }
  cmds.push_back("kill");
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), elf, cmds);
  EXPECT_EQ(g.status, 0) << g.out;
  const std::vector<std::string> want = {
      "at 0xc100004 thumb 0 mode 0x13 r0 1", "at 0xc100008 thumb 0 mode 0x13 r0 1",
      "at 0xc10000c thumb 1 mode 0x13 r0 1", "at 0xc10000e thumb 1 mode 0x13 r0 2",
      "at 0xc100010 thumb 1 mode 0x13 r0 5", "at 0xc100014 thumb 0 mode 0x13 r0 5",
      "at 0xc100018 thumb 0 mode 0x13 r0 5", "at 0x8 thumb 0 mode 0x13 r0 5",
  };
  std::vector<std::string> got;
  const std::regex line("at 0x[0-9a-f]+ thumb [01] mode 0x[0-9a-f]+ r0 [0-9]+");
  for (auto it = std::sregex_iterator(g.out.begin(), g.out.end(), line); it != std::sregex_iterator(); ++it)
    got.push_back(it->str());
  EXPECT_EQ(got, want) << g.out;
}

// A key pressed between two steps: the next stepi takes the keypad's interrupt and stops at
// the IRQ vector, in IRQ mode, before the handler's first instruction has run.
TEST(Gdb, StepiStopsAtTheVectorOfAnInterruptTaken) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "10"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"break any_event", "continue", "delete", "monitor keys 5@0", "stepi",
                                     "printf \"at %#x mode %#x\\n\", $pc, $cpsr & 0x1f", "kill"});
  EXPECT_TRUE(has(g.out, "at 0x18 mode 0x12")) << g.out;
}

// x/ of UART0's registers while bytes wait in its receive FIFO shows the same both times: the
// debugger's read takes no byte and clears no flag.
TEST(Gdb, ExaminingDeviceRegistersLeavesThemAsTheyWere) {
  TempDir dir;
  std::ofstream(dir / "typed.txt") << "typed";
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "10", "--uart-in", (dir / "typed.txt").string()});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"break sw_delay_s", "continue", "x/11xw 0x01D00000", "x/11xw 0x01D00000", "kill"});
  std::vector<std::string> lines;
  const std::regex dump("0x1d000[0-9a-f]{2}:[^\n]*");
  for (auto it = std::sregex_iterator(g.out.begin(), g.out.end(), dump); it != std::sregex_iterator(); ++it)
    lines.push_back(it->str());
  ASSERT_EQ(lines.size(), 6u) << g.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), std::vector<std::string>(lines.begin() + 3, lines.end()));
  EXPECT_TRUE(has(lines[2], "^0x1d00020:\\s+0x[0-9a-f]{8}\\s+0x00000074")) << "URXH: 't', the first byte\n" << g.out;
  EXPECT_TRUE(has(lines[1], "^0x1d00010:\\s+0x0000000[1357]")) << "UTRSTAT: data waiting\n" << g.out;
}

// An empty board (boot ROM only, halted): GDB loads a program, restores a raw file, runs it.
TEST(Gdb, LoadAndRunAnImageOnAnEmptyBoard) {
  const std::string elf = harness::build_path("tests/arm/semihello_arm.elf");
  TempDir dir;
  {
    std::ofstream f(dir / "raw.bin", std::ios::binary);
    f << "raw bytes restored";
  }
  Board board(dir, {"--semihosting"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), elf,
                                    {"x/2xw 0x0c100000", "load",
                                     "restore " + (dir / "raw.bin").string() + " binary 0x0c600000",
                                     "x/s 0x0c600000", "compare-sections", "continue"});
  EXPECT_TRUE(has(g.out, "0xc100000( <[^>]+>)?:\\s+0x00000000\\s+0x00000000")) << "nothing loaded yet\n" << g.out;
  EXPECT_TRUE(has(g.out, "Start address 0x0*c1[0-9a-f]{5}, load size [0-9]+")) << g.out;
  EXPECT_TRUE(has(g.out, "0xc600000:\\s+\"raw bytes restored\"")) << g.out;
  EXPECT_TRUE(has(g.out, "Section \\.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched")) << g.out;
  EXPECT_FALSE(has(g.out, "MIS-MATCHED")) << g.out;
  EXPECT_TRUE(has(g.out, "exited with code 07")) << g.out;
  EXPECT_EQ(board.wait(), 7);
  EXPECT_TRUE(has(board.out(), "hello from the board")) << board.out();
}

// An image put on with GDB's `load` runs as the boot ROM starts any image — its stacks set up,
// in supervisor mode — whether the board was empty or started with another image, and in each
// order OpenOCD's users write a reset and a load. The product needs the boot ROM's stacks and
// prints its banner; the image the board was started with prints nothing.
TEST(Gdb, AnImageLoadedByGdbRunsOnContinueAndAfterAReset) {
  const std::string other = harness::build_path("tests/arm/interwork.elf");
  struct Case {
    const char* what;
    bool empty_board;
    std::vector<std::string> before;  // then: break main, continue, sp, continue
  };
  const std::vector<Case> cases = {
      {"empty board: load, continue", true, {"load"}},
      {"empty board: load, reset", true, {"load", "monitor reset"}},
      {"another image: load, continue", false, {"load"}},
      {"another image: reset halt, load", false, {"monitor reset halt", "load"}},
      {"another image: load, reset halt", false, {"load", "monitor reset halt"}},
      {"another image run first: break, load, reset", false,
       {"break *0xc100008", "continue", "delete", "load", "monitor reset halt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"--until", "2"};
    if (!c.empty_board) args.insert(args.begin(), other);
    Board board(dir, args);
    std::vector<std::string> cmds = c.before;
    for (const char* more : {"maintenance flush register-cache", "break main", "continue",
                             "printf \"at main: sp %#x mode %#x\\n\", $sp, $cpsr & 0x1f", "continue"})
      cmds.push_back(more);
    const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas, cmds);
    EXPECT_TRUE(has(g.out, "Breakpoint [0-9]+, main \\(\\)")) << c.what << "\n" << g.out;
    EXPECT_TRUE(has(g.out, "at main: sp 0xc7fff00 mode 0x13")) << c.what << "\n" << g.out;
    EXPECT_TRUE(has(g.out, "exited normally")) << c.what << "\n" << g.out;
    EXPECT_EQ(board.wait(), 0) << c.what;
    EXPECT_TRUE(has(board.out(), "Gestor de colas de cajas")) << c.what << "\n" << board.out();
    EXPECT_FALSE(has(board.err(), "data abort|watchdog")) << c.what << "\n" << board.err();
  }
}

// A step right after the load steps the image's first instruction, on the boot ROM's
// supervisor stack: the boot ROM's part of the start is not what the step stops in.
TEST(Gdb, AStepAfterALoadStepsTheImagesFirstInstruction) {
  TempDir dir;
  Board board(dir, {"--until", "2"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"load", "set $entry = $pc", "stepi",
                                     "printf \"next %d, sp %#x, mode %#x\\n\", $pc == $entry + 4, $sp, $cpsr & 0x1f", "kill"});
  EXPECT_TRUE(has(g.out, "next 1, sp 0xc7ff[ef][0-9a-f]{2}, mode 0x13")) << g.out;
}

// monitor commands: reset halts at the reset vector (GDB keeps the registers it read until told
// to forget them) and the product boots again to main; keys presses a key relative to now;
// unknown ones say so.
TEST(Gdb, MonitorCommands) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "20"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"monitor help", "break main", "continue", "monitor reset",
                                     "maintenance flush register-cache", "info registers pc cpsr", "continue", "monitor time", "delete",
                                     "break keypad_down_isr", "monitor keys 3@6", "continue", "monitor time",
                                     "monitor frobnicate", "monitor keys", "monitor keys 5@x", "kill"});
  EXPECT_TRUE(has(g.out, "reset \\[halt\\|run\\] +reset the board")) << g.out;
  EXPECT_TRUE(has(g.out, "pc +0x0 +0x0\\s+cpsr +0xd3 ")) << g.out;
  EXPECT_TRUE(has(g.out, "Breakpoint 1, main \\(\\)(.|\\n)*Breakpoint 1, main \\(\\)")) << g.out;
  const std::regex time("t = ([0-9.]+) s");
  std::vector<double> times;
  for (auto it = std::sregex_iterator(g.out.begin(), g.out.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stod((*it)[1]));
  ASSERT_EQ(times.size(), 2u) << g.out;
  EXPECT_GT(times[1] - times[0], 6.0) << "the key came six seconds after it was asked for";
  EXPECT_LT(times[1] - times[0], 6.02);
  EXPECT_TRUE(has(g.out, "Breakpoint 2, keypad_down_isr")) << g.out;
  EXPECT_TRUE(has(g.out, "unknown monitor command 'frobnicate'")) << g.out;
  EXPECT_TRUE(has(g.out, "\nkeys: expected a list of KEY@T\\[:HOLD\\]")) << g.out;
  EXPECT_TRUE(has(g.out, "\nkeys: bad item '5@x': the time must be a number of seconds\n")) << g.out;
}

// OpenOCD's way of letting a board run while GDB keeps its prompt: `monitor reset run` and
// `monitor resume` run it (GDB is told nothing), `monitor halt` stops it, and a `continue`
// afterwards waits for a stop as ever.
TEST(Gdb, OpenOcdsResetRunResumeAndHalt) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet"});
  const GdbRun g = gdbtest::run_gdb(
      dir, board.port(), kCajas,
      {"python",
       "import re",
       "def board_t():",
       "    return float(re.search(r't = ([0-9.]+) s', gdb.execute('monitor time', to_string=True)).group(1))",
       "def runs():",
       "    t = board_t()",
       "    while board_t() == t: pass",
       "    print('board runs')",
       "def stands():",
       "    print('board stands' if board_t() == board_t() else 'board moves')",
       "end",
       "monitor reset run", "python runs()", "monitor halt", "python stands()",
       "monitor resume", "python runs()", "monitor halt", "python stands()",
       "monitor reset stop",
       "break sw_delay_s", "continue", "kill"});
  EXPECT_TRUE(has(g.out, "board runs\nboard stands\nboard runs\nboard stands\n")) << g.out;
  EXPECT_TRUE(has(g.out, "reset: unknown argument 'stop' \\(only 'halt' or 'run'\\)")) << g.out;
  EXPECT_TRUE(has(g.out, "Breakpoint 1, sw_delay_s")) << g.out;
  EXPECT_TRUE(has(board.err(), "board reset at t=[0-9.]+ s, cause: debugger")) << board.err();
}

// The memory map GDB reads from the board: `info mem` shows the ROM (read-only), the device
// register blocks and the SDRAM; GDB refuses a write to the ROM and turns a breakpoint there
// into a hardware one (here at the keypad's entry, where the vectored interrupt controller
// sends its interrupt), and refuses addresses where nothing answers.
TEST(Gdb, TheMemoryMapShowsTheRegionsAndKeepsTheRomReadOnly) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "10", "--keys", "5@6"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"info mem", "python",
                                     "for c in ['set *(int *) 0x20 = 5', 'x/xw 0xf0000000']:",
                                     "    try: gdb.execute(c)",
                                     "    except gdb.error as e: print(e)",
                                     "end",
                                     "x/xw 0x20", "break *0x400", "continue", "monitor time", "kill"});
  EXPECT_TRUE(has(g.out, "0x00000000 0x00200000 ro ")) << g.out;
  EXPECT_TRUE(has(g.out, "0x01d00000 0x01d0002c rw ")) << "UART0\n" << g.out;
  EXPECT_TRUE(has(g.out, "0x06000000 0x06000100 rw ")) << "the keypad\n" << g.out;
  EXPECT_TRUE(has(g.out, "0x0c000000 0x0c800000 rw ")) << g.out;
  EXPECT_TRUE(has(g.out, "Cannot access memory at address 0x20\n")) << g.out;
  EXPECT_TRUE(has(g.out, "Cannot access memory at address 0xf0000000\n")) << g.out;
  EXPECT_TRUE(has(g.out, "0x20:\\s+0x0c1[0-9a-f]{5}\n")) << "the entry word unchanged\n" << g.out;
  EXPECT_TRUE(has(g.out, "automatically using hardware breakpoints")) << g.out;
  EXPECT_TRUE(has(g.out, "Breakpoint 1, 0x00000400 in(.|\n)*t = 6\\.0")) << "the key's interrupt at 6 s\n" << g.out;
}

// `--gdb :PORT` listens on 127.0.0.1, as `target remote :PORT` connects; an IPv6 address is
// written, and printed, in brackets.
TEST(Gdb, ListeningAddressesAsWrittenAndPrinted) {
  const struct {
    const char* spec;
    const char* printed;
  } cases[] = {{":0", "^127\\.0\\.0\\.1:[0-9]+$"}, {"[::1]:0", "^\\[::1\\]:[0-9]+$"}};
  for (const auto& c : cases) {
    TempDir dir;
    Board board(dir, {kCajas, "--quiet"}, c.spec);
    EXPECT_TRUE(has(board.printed(), c.printed)) << c.spec << ": " << board.printed();
    const GdbRun g = gdbtest::run_gdb(dir, board.printed(), "", {"monitor time", "kill"});
    EXPECT_TRUE(has(g.out, "t = 0\\.0+ s")) << c.spec << "\n" << g.out;
  }
}

// Ctrl-C at GDB's terminal while the board runs: the stub stops it where it is, a board kept
// to the host's clock as well as a batch run that fast-forward takes through days of board time
// a second (some 20 s of host time to its end: the stop must not wait for it).
TEST(Gdb, InterruptingARunningBoard) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    double end;  // board seconds
  } runs[] = {{"paced", {}, 1e300}, {"batch run with fast-forward", {"--until", "10000000"}, 1e7}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    std::vector<std::string> args = {kCajas, "--assets", kAssets, "--quiet"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    Board board(dir, args);
    // GDB's own SIGINT, a second after it resumes the board, as Ctrl-C at its terminal sends.
    const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                      {"shell (sleep 1; kill -INT $PPID) &", "continue", "monitor time", "kill"});
    EXPECT_TRUE(has(g.out, "received signal SIGINT")) << g.out;
    std::smatch t;
    ASSERT_TRUE(std::regex_search(g.out, t, std::regex("t = ([0-9.]+) s, [1-9][0-9]* cycles"))) << g.out;
    EXPECT_LT(std::stod(t[1].str()), 0.9 * run.end) << "stopped where the Ctrl-C came, not near the end";
    EXPECT_EQ(board.wait(), 0) << board.err();
  }
}

// `make debug` as a person uses it, at a terminal (a pseudo-terminal here, its line discipline
// turning ^C into SIGINT for the terminal's foreground process group): GDB stops at main, they
// continue and press Ctrl-C. GDB stops the board; the board must not take the signal and end,
// nor may make: quitting GDB afterwards ends `make debug` with status 0, so that the shell goes
// on with the next command.
TEST(Gdb, CtrlCInMakeDebugStopsTheBoardInsteadOfEndingIt) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const std::vector<std::string> make = {"make", "-s", "-C", harness::source_path(""), "debug",
                                         "BUILD=" + harness::build_path(""), "JOBS=2",
                                         "GDB_PORT=" + std::to_string(gdbtest::free_port()),
                                         // An end, so that a board whose debugger is lost stops,
                                         // far enough that the batch run is still running when
                                         // the Ctrl-C comes (without fast-forward, which takes
                                         // the idle product through hours in a second).
                                         "DEBUG_RUN=--until 1000 --no-fast-forward"};
  std::vector<char*> args;
  for (const std::string& a : make) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A session whose controlling terminal is the pseudo-terminal, as a login shell's is.
    setsid();
    setenv("TERM", "dumb", 1);  // GDB's output plain, without colours
    const int tty = open(terminal.c_str(), O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
    close(master);
    execvp(args[0], args.data());
    _exit(127);
  }
  // A failed step leaves no make behind (GDB goes with the terminal once make has).
  struct Reap {
    pid_t pid;
    bool done = false;
    ~Reap() {
      if (!done) {
        kill(-pid, SIGKILL);
        gdbtest::wait_for(pid, 10);
      }
    }
  } reap{pid};
  std::string out;  // with CRLF line ends, as a terminal shows them
  // Reads what the terminal shows until `pattern` is in it (or the line closes, or 90 s pass).
  const auto until = [&](const std::string& pattern) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!has(out, pattern) && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return has(out, pattern);
  };
  const auto type = [&](const std::string& line) { ASSERT_EQ(write(master, line.data(), line.size()), ssize_t(line.size())); };
  ASSERT_TRUE(until("Breakpoint 1, main \\(\\)[\\s\\S]*\\(gdb\\) ")) << out;
  type("set confirm off\nset pagination off\ncontinue\n");
  // A second after GDB has let the board run again, the person presses Ctrl-C.
  ASSERT_TRUE(until("main \\(\\)[\\s\\S]*Continuing\\.")) << out;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  type("\x03");
  ASSERT_TRUE(until("received signal SIGINT[\\s\\S]*\\(gdb\\) ")) << out;
  type("monitor time\n");
  ASSERT_TRUE(until("t = [0-9.]+ s, [0-9]+ cycles")) << out;
  type("kill\nquit\n");
  until("$^");  // all the terminal shows, up to make's end
  close(master);
  reap.done = true;
  EXPECT_EQ(gdbtest::wait_for(pid, 60), 0) << "make's status after quit\n" << out;
  EXPECT_FALSE(has(out, "Remote (communication error|connection closed)")) << out;
}

double board_seconds(const std::string& text) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("t = ([0-9.]+) s"))) return -1;
  return std::stod(m[1]);
}

// Let run by the debugger (continue, then a detach) the board keeps the host's pace, as the
// views do; a run with an end (--until) is a batch run and goes as fast as it can.
TEST(Gdb, ALetRunBoardKeepsTheHostsPaceUnlessTheRunHasAnEnd) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet"});
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"shell (sleep 1; kill -INT $PPID) &", "continue", "monitor time", "detach"});
  const auto detached = std::chrono::steady_clock::now();
  const double at_interrupt = board_seconds(g.out);
  EXPECT_GT(at_interrupt, 0.5) << g.out;
  EXPECT_LT(at_interrupt, 2.5) << "a second of the host's clock\n" << g.out;
  RawClient again(board.port());
  const std::string reply = again.monitor("time");
  // The host's time up to the answer: the board runs on while a loaded host is slow to answer.
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - detached).count();
  const double after_detach = board_seconds(reply);
  EXPECT_GE(after_detach, at_interrupt) << reply;
  EXPECT_LT(after_detach - at_interrupt, host + 0.25) << "the board ran on at its own pace after the detach\n" << reply;

  TempDir batch_dir;
  Board batch(batch_dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "60"});
  const GdbRun b = gdbtest::run_gdb(batch_dir, batch.port(), kCajas, {"continue"});
  EXPECT_TRUE(has(b.out, "exited normally")) << "60 s of board time well within GDB's 30 s\n" << b.out;
}

// With the console on a pseudo-terminal the debugger's port opens at once, before any terminal
// program opens the line; one opened before GDB lets the board run sees the console.
TEST(Gdb, WithTheConsoleOnAPseudoTerminalThePortOpensAtOnce) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--uart-pty"});
  std::smatch m;
  const std::string err = board.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("UART0 on (/dev/pts/[0-9]+)"))) << err;
  const int line = open(m[1].str().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(line, 0);
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas,
                                    {"shell (sleep 1; kill -INT $PPID) &", "continue", "detach"});
  EXPECT_TRUE(has(g.out, "received signal SIGINT")) << g.out;
  std::string console;
  char buf[4096];
  for (ssize_t n; (n = read(line, buf, sizeof buf)) > 0;) console.append(buf, size_t(n));
  close(line);
  EXPECT_TRUE(has(console, "Gestor de colas de cajas")) << console;
}

// A session that only continues leaves every output byte for byte as a run without --gdb.
TEST(Gdb, ContinueOnlySessionGivesTheOutputsOfAPlainRun) {
  TempDir dir;
  const auto args = [&dir](const std::string& tag) {
    std::vector<std::string> a = {kCajas, "--assets", kAssets, "--until", "7", "--keys", "a@6,5@6.3"};
    for (const std::string& o : gdbtest::output_options(dir, tag)) a.push_back(o);
    return a;
  };
  ASSERT_EQ(gdbtest::run_plain(dir, args("plain")), 0);

  Board board(dir, args("gdb"));
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), kCajas, {"continue"});
  EXPECT_TRUE(has(g.out, "exited normally")) << g.out;
  EXPECT_EQ(board.wait(), 0);
  EXPECT_EQ(gdbtest::output_differences(dir, "plain", "gdb"), "");
  EXPECT_EQ(board.out(), gdbtest::slurp(dir / "plain.out")) << "the console on stdout";
}

// One debugger at a time: a second connection is turned away; a dropped connection lets the
// board run on to its end.
TEST(Gdb, SecondConnectionRefusedAndADroppedOneLetsTheBoardRunOn) {
  TempDir dir;
  Board board(dir, {kCajas, "--quiet", "--until", "1"});
  auto first = std::make_unique<RawClient>(board.port());
  first->send_raw(framed("?"));
  EXPECT_EQ(first->reply().second, "S05") << "halted before the first instruction";
  {
    RawClient second(board.port());
    second.send_raw(framed("?"));
    EXPECT_EQ(second.reply(2).first, "") << "the second connection is closed unanswered";
  }
  first.reset();  // dropped without a detach
  EXPECT_EQ(board.wait(20), 0) << board.err();
  EXPECT_TRUE(has(board.err(), "a second connection refused")) << board.err();
  EXPECT_TRUE(has(board.err(), "connection closed by the debugger; the board runs on")) << board.err();
}

// A client that asks and then stops reading the answers is dropped once a reply has waited for
// it a moment, and the board runs on to its end as after any dropped connection — instead of
// the board (and a browser view with it) standing still for as long as the client likes.
TEST(Gdb, AClientThatStopsReadingIsDroppedAndTheBoardRunsOn) {
  TempDir dir;
  Board board(dir, {kCajas, "--quiet", "--until", "1"});
  RawClient client(board.port(), 4096);
  std::string requests;
  for (int i = 0; i < 2000; ++i) requests += framed("m0c000000,2000");  // 32 MB of answers
  client.send_raw(requests);
  EXPECT_EQ(board.wait(8), 0) << "-1: still held after 8 s\n" << board.err();
  EXPECT_TRUE(has(board.err(), "connection not reading what it is sent; the board runs on")) << board.err();
}

// Where it cannot listen, and where it listens beyond this machine, it says so in one line.
TEST(Gdb, AddressInUseAndNonLoopbackAddressesAreReported) {
  TempDir dir;
  Board board(dir, {kCajas, "--quiet"});
  const std::string taken = "127.0.0.1:" + std::to_string(board.port());
  const pid_t busy = gdbtest::spawn({harness::build_path("bin/ev40sim"), "run", kCajas, "--gdb", taken},
                                    dir / "busy.out", dir / "busy.err");
  EXPECT_EQ(gdbtest::wait_for(busy, 10), 2);
  EXPECT_TRUE(has(gdbtest::slurp(dir / "busy.err"), "^ev40sim: --gdb " + taken + ": cannot listen: Address already in use\n$"))
      << gdbtest::slurp(dir / "busy.err");

  const pid_t open = gdbtest::spawn({harness::build_path("bin/ev40sim"), "run", kCajas, "--gdb", "0.0.0.0:0"},
                                    dir / "open.out", dir / "open.err");
  for (int i = 0; i < 500 && !has(gdbtest::slurp(dir / "open.err"), "waiting for a connection"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(open, SIGTERM);
  gdbtest::wait_for(open, 10);
  EXPECT_TRUE(has(gdbtest::slurp(dir / "open.err"), "warning: --gdb 0\\.0\\.0\\.0: not a loopback address"))
      << gdbtest::slurp(dir / "open.err");
}

// Packets GDB would never send, each answered as the protocol says — '-' for a bad checksum,
// an error or the empty reply for the rest — and the stub serving normally afterwards.
struct BadPacket {
  const char* what;
  std::string sent;   // raw bytes
  std::string ack;    // expected acknowledgement
  std::string reply;  // expected payload ("" is the empty reply)
};

const std::vector<BadPacket> kBadPackets = {
    {"bad checksum", "$g#00", "-", ""},
    {"checksum not hex", "$g#zz", "-", ""},
    {"unknown packet", framed("xyzzy"), "+", ""},
    {"unknown query", framed("qFrobnicate"), "+", ""},
    {"empty packet", framed(""), "+", ""},
    {"m unmapped address", framed("mf0000000,4"), "+", "E14"},
    {"m address not hex", framed("mzz,4"), "+", "E01"},
    {"m no length", framed("m0c000000"), "+", "E01"},
    {"m address over 32 bits", framed("m1000000000,4"), "+", "E01"},
    {"M length mismatch", framed("M0c000000,4:00"), "+", "E01"},
    {"M odd hex", framed("M0c000000,1:0"), "+", "E01"},
    {"M unmapped address", framed("Mf0000000,4:00000000"), "+", "E14"},
    {"M past the end of SDRAM", framed("M0c7ffffe,4:00000000"), "+", "E14"},
    {"M wrapping the address space", framed("Mfffffffe,4:00000000"), "+", "E14"},
    {"X unmapped address", framed("X80000000,2:ab"), "+", "E14"},
    {"X truncated escape", framed("X0c000000,1:}"), "+", "E01"},
    {"X length mismatch", framed("X0c000000,5:ab"), "+", "E01"},
    {"p register out of range", framed("p99"), "+", "E00"},
    {"p register not hex", framed("pxy"), "+", "E01"},
    {"P malformed", framed("P0=12"), "+", "E01"},
    {"G wrong size", framed("G00"), "+", "E01"},
    {"Z0 unknown kind", framed("Z0,0c000000,7"), "+", "E01"},
    {"Z2 zero length", framed("Z2,0c000000,0"), "+", "E01"},
    {"Z2 wrapping range", framed("Z2,ffffffff,2"), "+", "E01"},
    {"Z9 unknown type", framed("Z9,0,4"), "+", ""},
    {"qXfer unknown annex", framed("qXfer:features:read:other.xml:0,100"), "+", "E00"},
    {"qRcmd not hex", framed("qRcmd,zz"), "+", "E01"},
    {"qCRC unmapped", framed("qCRC:f0000000,10"), "+", "E14"},
    {"vCont unknown action", framed("vCont;x"), "+", "E01"},
    {"over-long packet", "$" + std::string(20000, 'a') + "#00", "+", "E01"},
};

TEST(Gdb, MalformedAndHostilePacketsAreAnsweredAndServingGoesOn) {
  TempDir dir;
  Board board(dir, {kCajas, "--quiet"});
  RawClient c(board.port());
  for (const BadPacket& t : kBadPackets) {
    c.send_raw(t.sent);
    const auto [ack, reply] = c.reply();
    EXPECT_EQ(ack, t.ack) << t.what;
    EXPECT_EQ(reply, t.reply) << t.what;
  }
  // An interrupt byte while halted is ignored; a wild length is cut to what one reply holds.
  c.send_raw(std::string("\x03") + framed("m0c000000,ffffffff"));
  auto [ack, data] = c.reply();
  EXPECT_EQ(ack, "+");
  EXPECT_EQ(data.size(), 0x4000u);
  EXPECT_EQ(data.find_first_not_of('0'), std::string::npos);
  // Still serving: registers, a memory write and its read-back.
  c.send_raw(framed("g"));
  EXPECT_EQ(c.reply().second.size(), 17u * 8) << "r0..r15 and cpsr";
  c.send_raw(framed("M0c000000,4:deadbeef"));
  EXPECT_EQ(c.reply().second, "OK");
  c.send_raw(framed("m0c000000,4"));
  EXPECT_EQ(c.reply().second, "deadbeef");
  // A device register through the device: the watchdog's WTCON out of reset, then switched off.
  c.send_raw(framed("m01d30000,4"));
  EXPECT_EQ(c.reply().second, "21800000");
  c.send_raw(framed("M01d30000,4:00000000"));
  EXPECT_EQ(c.reply().second, "OK");
  c.send_raw(framed("m01d30000,4"));
  EXPECT_EQ(c.reply().second, "00000000");
  c.send_raw(framed("k"));
  EXPECT_EQ(board.wait(), 0);
  EXPECT_TRUE(has(board.err(), "gdb: packet with a bad checksum dropped")) << board.err();
}

}  // namespace
