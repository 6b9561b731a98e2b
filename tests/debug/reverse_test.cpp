// Going backwards with gdb-multiarch: reverse-stepi, reverse-finish and reverse-continue on the
// product, each checked against a forward run of the same image stopped at the same instruction
// count with --max-instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "gdb_session.h"
#include "cli/options.h"
#include "harness.h"
#include "host/keyscript.h"
#include "host/manifest.h"

namespace {

using gdbtest::Board;
using gdbtest::GdbRun;
using gdbtest::TempDir;

const std::string kCajas = harness::build_path("firmware/cajas.elf");
const std::string kAssets = harness::build_path("assets");

bool has(const std::string& text, const std::string& pattern) { return std::regex_search(text, std::regex(pattern)); }

// A program the tests debug, as ev40sim runs it.
struct Program {
  std::string elf;
  std::string keys;      // --keys LIST, or none
  bool product = false;  // the product: its assets, and its checkout table shown
};

const Program kProduct{kCajas, "", true};

// What the tests compare: registers (and the product's checkout table) on one line.
std::string state_printf(const Program& p) {
  std::string s = "printf \"STATE n=%lld pc=%#x cpsr=%#x sp=%#x lr=%#x r0=%#x r1=%#x r2=%#x r3=%#x";
  if (p.product) s += " table=%#x,%#x,%#x";
  s += "\\n\", $n, $pc, $cpsr, $sp, $lr, $r0, $r1, $r2, $r3";
  if (p.product) s += ", *(unsigned*)&arraycaja[0], *(unsigned*)&arraycaja[5], cajasLibres";
  return s;
}

struct State {
  std::string n, rest;
};

// Every STATE line of a session.
std::vector<State> states(const std::string& out) {
  std::vector<State> v;
  const std::regex line("STATE n=(\\d+) (.*)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    v.push_back({(*it)[1].str(), (*it)[2].str()});
  return v;
}

// The same state from a forward run stopped at instruction count `n` with --max-instructions'
// limit, formatted as state_printf prints it. An exception entry is a moment of its own at the
// count of the instruction before it: one step more.
std::string forward_state(const Program& p, const std::string& n, bool at_vector) {
  harness::Sim sim(p.elf);
  if (p.product) ev40::load_assets(sim.board(), kAssets, &sim.image());
  ev40::Board& board = sim.board();
  ev40::KeyScript script(board.scheduler(), [&board](int key, bool down) {
    if (down) board.keypad().press(key);
    else board.keypad().release(key);
  });
  std::vector<ev40::KeyPress> presses;
  if (!p.keys.empty())
    for (const ev40::ScriptedKey& k : ev40::parse_key_list(p.keys)) presses.push_back(ev40::key_press(k.key, k.t_down, k.hold));
  script.load(presses);
  ev40::RunLimits lim;
  lim.max_instructions = std::stoull(n);
  board.run(lim);
  if (at_vector) {
    sim.cpu().step(1);
    board.run(ev40::RunLimits{});
  }
  const ev40::Arm7tdmi& c = sim.cpu();
  char buf[256];
  std::snprintf(buf, sizeof buf, "pc=%#x cpsr=%#x sp=%#x lr=%#x r0=%#x r1=%#x r2=%#x r3=%#x", c.r(15), c.cpsr(),
                c.r(13), c.r(14), c.r(0), c.r(1), c.r(2), c.r(3));
  std::string out = buf;
  if (p.product) {
    const uint32_t table = sim.sym("arraycaja");
    std::snprintf(buf, sizeof buf, " table=%#x,%#x,%#x", sim.u32(table),
                  sim.u32(table + 5 * (sim.sym_size("arraycaja") / 10)), sim.u32("cajasLibres"));
    out += buf;
  }
  // GDB prints 0 as "0" with %#x.
  return std::regex_replace(out, std::regex("0x0\\b"), "0");
}

// Runs `commands` on `p` (the board's state shown where one says "SHOW"), then checks every
// state shown against a forward run to its count.
std::vector<State> session_checked(const Program& p, const std::vector<std::string>& commands, std::string* out) {
  TempDir dir;
  std::vector<std::string> args = {p.elf, "--quiet", "--until", "20"};
  if (p.product) args.insert(args.end(), {"--assets", kAssets});
  if (!p.keys.empty()) args.insert(args.end(), {"--keys", p.keys});
  Board board(dir, args);
  std::vector<std::string> cmds;
  for (const std::string& c : commands) {
    if (c != "SHOW") {
      cmds.push_back(c);
      continue;
    }
    cmds.push_back("python gdb.set_convenience_variable('n', int(gdb.execute('monitor time', to_string=True).split()[6]))");
    cmds.push_back(state_printf(p));
  }
  cmds.push_back("kill");
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), p.elf, cmds);
  *out = g.out;
  const std::vector<State> got = states(g.out);
  for (const State& s : got)
    EXPECT_EQ(s.rest, forward_state(p, s.n, has(s.rest, "^pc=0x(18|1c) "))) << "at instruction " << s.n << "\n" << g.out;
  return got;
}

// Into an interrupt and back out of it: reverse-stepi from the vector returns to the
// interrupted instruction, and from the first instruction after the handler's return to that
// return; forwards again each time to the same state. In ARM state (the product, interrupted by
// the keypad) and in Thumb state (a Thumb loop interrupted by a timer).
TEST(Reverse, StepiBackOverAnInterruptEntryAndItsReturn) {
  struct Case {
    Program program;
    std::string handler_return;  // where the handler returns from
    std::string interrupted;     // the interrupted code's CPSR, as a pattern (0x20: Thumb)
  };
  const Case cases[] = {
      {{kCajas, "5@6", true}, "", "cpsr=0x[0-9a-f]*53 "},
      {{harness::build_path("tests/arm/thumbirq.elf"), "", false}, "handler_return", "cpsr=0x[0-9a-f]*73 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.elf);
    std::vector<std::string> cmds = {"break *0x18", "continue", "SHOW", "delete", "reverse-stepi", "SHOW",
                                     "stepi", "SHOW"};
    if (!c.handler_return.empty())
      cmds.insert(cmds.end(), {"break *" + c.handler_return, "continue", "delete", "stepi", "SHOW", "reverse-stepi",
                               "SHOW", "stepi", "SHOW"});
    std::string out;
    const std::vector<State> s = session_checked(c.program, cmds, &out);
    ASSERT_EQ(s.size(), c.handler_return.empty() ? 3u : 6u) << out;
    EXPECT_TRUE(has(s[0].rest, "^pc=0x18 cpsr=0x[0-9a-f]*d2 ")) << "at the IRQ vector\n" << out;
    EXPECT_TRUE(has(s[1].rest, c.interrupted)) << "back in the interrupted code\n" << out;
    EXPECT_EQ(s[2].rest, s[0].rest) << out;
    if (c.handler_return.empty()) continue;
    EXPECT_TRUE(has(s[3].rest, c.interrupted)) << "returned from the handler\n" << out;
    EXPECT_TRUE(has(s[4].rest, "cpsr=0x[0-9a-f]*d2 ")) << "back at the handler's return\n" << out;
    EXPECT_EQ(s[5].rest, s[3].rest) << out;
  }
}

// reverse-next, reverse-step into the function called before, reverse-finish out of it,
// reverse-nexti back over it and reverse-finish out of the keypad's handler; reverse-continue to the last write of a checkout table's variable, to
// a breakpoint and to the start of history.
TEST(Reverse, StepFinishAndContinueBackToBreakpointsWatchpointsAndTheStart) {
  std::string out;
  const std::vector<State> s = session_checked(
      {kCajas, "a@6,5@6.3,5@6.6", true},
      {"break keypad_down_isr", "continue", "next", "next", "reverse-next", "SHOW", "reverse-step", "SHOW",
       "reverse-finish", "SHOW", "nexti", "reverse-nexti", "SHOW", "reverse-finish", "SHOW", "delete", "watch cajasLibres", "continue", "SHOW",
       "delete", "stepi", "stepi", "watch cajasLibres", "reverse-continue", "SHOW", "delete", "break main",
       "reverse-continue", "SHOW", "delete", "reverse-continue", "SHOW"},
      &out);
  ASSERT_EQ(s.size(), 9u) << out;
  EXPECT_TRUE(has(out, "\n0x[0-9a-f]+\t115\t  INTMSK")) << "reverse-next: back to line 115\n" << out;
  EXPECT_TRUE(has(out, "in timer0_open_ms .*\n193\t\\}")) << "reverse-step: into the end of the call\n" << out;
  EXPECT_TRUE(has(s[2].rest, "^pc=0xc1006cc ")) << "reverse-finish: at the call\n" << out;
  EXPECT_EQ(s[3].rest, s[2].rest) << "reverse-nexti: back over the whole call\n" << out;
  EXPECT_TRUE(has(s[4].rest, "^pc=0xc1006b8 ")) << "reverse-finish: at the handler's entry\n" << out;
  EXPECT_TRUE(has(s[5].rest, ",0x1$")) << "the watchpoint stopped after the write\n" << out;
  EXPECT_TRUE(has(s[6].rest, ",0$")) << "back at the writing instruction the old value shows\n" << out;
  EXPECT_TRUE(has(out, "Old value = 1\nNew value = 0\n0x[0-9a-f]+ in manejarEvento")) << out;
  EXPECT_TRUE(has(s[7].rest, "^pc=0xc100234 ")) << "at main\n" << out;
  EXPECT_TRUE(has(out, "No more reverse-execution history")) << out;
  EXPECT_TRUE(has(s[8].rest, "pc=0 ")) << "the board's reset\n" << out;
}

// A write in the past discards the future (the key pressed later in it included); going back
// over the write and forwards again makes it again, at the moment it was made.
TEST(Reverse, AWriteInThePastStartsANewFuture) {
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "9", "--keys", "a@6,5@6.3,5@6.6"});
  const GdbRun g = gdbtest::run_gdb(
      dir, board.port(), kCajas,
      {"break keypad_down_isr", "continue", "continue", "continue", "reverse-continue", "set var cajasLibres = 7",
       "monitor history", "stepi", "stepi", "reverse-stepi", "reverse-stepi", "reverse-stepi", "print cajasLibres",
       "stepi", "print cajasLibres", "continue"});
  EXPECT_TRUE(has(g.out, "to t=([0-9.]+) s \\([0-9]+ instructions\\); now at t=\\1 s")) << "the future is gone\n" << g.out;
  EXPECT_TRUE(has(g.out, "\\$1 = 0\\b")) << "before the write\n" << g.out;
  EXPECT_TRUE(has(g.out, "\\$2 = 7\\s+\\[Inferior 1 \\(Remote target\\) exited normally\\]"))
      << "the key of the discarded future pressed nothing\n" << g.out;
}

// The time-travel monitor commands: goto forwards and back, what history holds, a named
// checkpoint come back to, and the refusals; with --history the start of what is kept.
TEST(Reverse, MonitorCommandsForTimeTravel) {
  {
    TempDir dir;
    Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "20", "--keys", "a@6"});
    const GdbRun g = gdbtest::run_gdb(
        dir, board.port(), kCajas,
        {"monitor goto 7", "monitor checkpoint seven", "monitor goto 2.5", "monitor history", "monitor restore seven",
         "monitor restore eight", "monitor checkpoint", "monitor goto x", "monitor goto 1.5", "break keypad_down_isr",
         "continue", "monitor time", "kill"});
    EXPECT_TRUE(has(g.out, "\nt = 7\\.0000[0-9]+ s\ncheckpoint 'seven' at t=7\\.0000[0-9]+ s\nt = 2\\.5000[0-9]+ s\n"))
        << g.out;
    EXPECT_TRUE(has(g.out, "history from t=0\\.000000000 s \\(0 instructions\\) to t=7\\.0000[0-9]+ s "
                           "\\([0-9]+ instructions\\); now at t=2\\.5000[0-9]+ s\n[0-9]+ checkpoints, [0-9.]+ MiB; "
                           "2 inputs and debugger changes recorded\nnamed: seven\n"))
        << g.out;
    EXPECT_TRUE(has(g.out, "named: seven\nt = 7\\.0000[0-9]+ s\n")) << "restored\n" << g.out;
    EXPECT_TRUE(has(g.out, "restore: no checkpoint named 'eight'")) << g.out;
    EXPECT_TRUE(has(g.out, "checkpoint: expected one NAME")) << g.out;
    EXPECT_TRUE(has(g.out, "goto: expected a time in seconds")) << g.out;
    EXPECT_TRUE(has(g.out, "Breakpoint 1, keypad_down_isr(.|\n)*t = 6\\.0[0-9]+ s")) << "the key comes again\n" << g.out;
  }
  TempDir dir;
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "20", "--history", "1"});
  const GdbRun g =
      gdbtest::run_gdb(dir, board.port(), kCajas, {"monitor goto 7", "monitor goto 2", "monitor goto 25", "monitor time", "kill"});
  EXPECT_TRUE(has(g.out, "goto: t=2 s is before the history kept \\(from t=[56]\\.[0-9]+ s\\)")) << g.out;
  // Past the run's end the board does not go: it stays where it was.
  EXPECT_TRUE(has(g.out, "goto: t=25 s is after the run's end \\(t=20\\.000000000 s\\)\nt = 7\\.0")) << g.out;
}

// An image GDB loaded onto an empty board has its history from its first instruction: back to
// it, no further, and on again as before.
TEST(Reverse, AnImageLoadedByGdbGoesBackToItsFirstInstruction) {
  const std::string elf = harness::build_path("tests/arm/interwork.elf");
  TempDir dir;
  Board board(dir, {"--quiet"});
  const std::string at = "printf \"AT pc=%#x r0=%d\\n\", $pc, $r0";
  const GdbRun g = gdbtest::run_gdb(dir, board.port(), elf,
                                    {"load", "stepi", "stepi", at, "reverse-stepi", "reverse-stepi", at,
                                     "reverse-stepi", at, "stepi", "stepi", at, "kill"});
  std::vector<std::string> got;
  const std::regex line("AT pc=0x[0-9a-f]+ r0=[0-9]+");
  for (auto it = std::sregex_iterator(g.out.begin(), g.out.end(), line); it != std::sregex_iterator(); ++it)
    got.push_back(it->str());
  const std::vector<std::string> want = {"AT pc=0xc100008 r0=1", "AT pc=0xc100000 r0=0", "AT pc=0xc100000 r0=0",
                                         "AT pc=0xc100008 r0=1"};
  EXPECT_EQ(got, want) << g.out;
  EXPECT_TRUE(has(g.out, "No more reverse-execution history")) << g.out;
}

// A reverse-continue searching far back for a watchpoint nothing hits ends at the debugger's
// interrupt where it got to, and the stub answers on; qSupported says it can go backwards.
TEST(Reverse, AnInterruptEndsALongSearchBackwards) {
  TempDir dir;
  // Without fast-forward, which would take the search through the idle product's passes in
  // a moment.
  Board board(dir, {kCajas, "--assets", kAssets, "--quiet", "--until", "100", "--no-fast-forward"});
  gdbtest::RawClient c(board.port());
  c.send_raw(gdbtest::RawClient::framed("qSupported"));
  EXPECT_TRUE(has(c.reply().second, ";ReverseStep\\+;ReverseContinue\\+")) << "advertised";
  EXPECT_TRUE(has(c.monitor("goto 80"), "t = 80\\.0")) << "80 s of history to search";
  c.send_raw(gdbtest::RawClient::framed("Z2,0c7d0000,4"));  // memory the product never writes
  EXPECT_EQ(c.reply().second, "OK");
  c.send_raw(gdbtest::RawClient::framed("bc"));
  // No answer yet half a second on: the search takes longer than that (on a slow host the
  // packet's "+" itself may come later, with the answer).
  const auto searching = c.reply(0.5);
  EXPECT_EQ(searching.second, "") << "the search takes longer than that";
  c.send_raw("\x03");
  const auto [ack, stop] = c.reply(5);
  EXPECT_EQ(searching.first + ack, "+");
  EXPECT_EQ(stop, "T02thread:1;") << ack;
  const std::string t = c.monitor("time");
  EXPECT_TRUE(has(t, "^t = [1-7]?[0-9]\\.[0-9]+ s")) << "somewhere back in the history\n" << t;
}

// A session that goes back and then runs on to the end writes what a plain run writes: the
// stretch executed again is not written twice, and what comes after it is written once.
TEST(Reverse, OutputsOfASessionThatWentBackAreThoseOfAPlainRun) {
  TempDir dir;
  const auto args = [&dir](const std::string& tag) {
    std::vector<std::string> a = {kCajas, "--assets", kAssets, "--until", "7", "--keys", "a@6,5@6.3",
                                  "--lcd-dir", (dir / tag).string(), "--vcd", (dir / (tag + ".vcd")).string(),
                                  "--trace", (dir / (tag + ".trace")).string()};
    for (const std::string& o : gdbtest::output_options(dir, tag)) a.push_back(o);
    return a;
  };
  ASSERT_EQ(gdbtest::run_plain(dir, args("plain")), 0);

  Board board(dir, args("gdb"));
  const GdbRun g = gdbtest::run_gdb(
      dir, board.port(), kCajas,
      {"break keypad_down_isr", "continue", "continue", "reverse-stepi", "reverse-continue", "delete",
       "monitor goto 2.5", "continue"});
  EXPECT_TRUE(has(g.out, "exited normally")) << g.out;
  EXPECT_EQ(board.wait(), 0);
  EXPECT_EQ(gdbtest::output_differences(dir, "plain", "gdb"), "");
  for (const char* ext : {".vcd", ".trace"}) {
    const std::string a = gdbtest::slurp(dir / (std::string("plain") + ext));
    EXPECT_FALSE(a.empty()) << ext;
    EXPECT_TRUE(a == gdbtest::slurp(dir / (std::string("gdb") + ext))) << ext << " differs";
  }
  std::vector<std::string> plain_frames, gdb_frames;
  for (const auto& e : gdbtest::fs::directory_iterator(dir / "plain")) plain_frames.push_back(e.path().filename());
  for (const auto& e : gdbtest::fs::directory_iterator(dir / "gdb")) gdb_frames.push_back(e.path().filename());
  std::sort(plain_frames.begin(), plain_frames.end());
  std::sort(gdb_frames.begin(), gdb_frames.end());
  EXPECT_EQ(plain_frames, gdb_frames);
  EXPECT_EQ(board.out(), gdbtest::slurp(dir / "plain.out")) << "the console on stdout";
}

}  // namespace
