// The command line: the parser's table of good and bad command lines, and the ev40sim binary's
// exit statuses, messages, --stats line and semihosted programs in ARM and Thumb state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <iterator>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "cli/test_command.h"
#include "harness/harness.h"

namespace {

using ev40::CommandLine;
using ev40::RunOptions;

CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ev40sim");
  return ev40::parse_command_line(args);
}

TEST(Options, GoodCommandLines) {
  const struct {
    std::vector<std::string> args;
    std::function<void(const RunOptions&)> check;
  } cases[] = {
      {{"run", "a.elf"}, [](const RunOptions& o) {
         EXPECT_EQ(o.image, "a.elf");
         EXPECT_FALSE(o.quiet || o.semihosting || o.stats || o.interactive);
         EXPECT_FALSE(o.until || o.max_instructions || o.assets);
       }},
      {{"run", "--quiet", "a.elf", "--semihosting", "--stats", "--interactive"}, [](const RunOptions& o) {
         EXPECT_EQ(o.image, "a.elf");
         EXPECT_TRUE(o.quiet && o.semihosting && o.stats && o.interactive);
       }},
      {{"run", "a.elf", "--load", "p.bmp@0x0C220000", "--load=r.raw@4096"}, [](const RunOptions& o) {
         ASSERT_EQ(o.loads.size(), 2u);
         EXPECT_EQ(o.loads[0], std::make_pair(std::string("p.bmp"), uint32_t(0x0C220000)));
         EXPECT_EQ(o.loads[1], std::make_pair(std::string("r.raw"), uint32_t(4096)));
       }},
      {{"run", "a.elf", "--until", "2.5", "--max-instructions=1000"}, [](const RunOptions& o) {
         EXPECT_DOUBLE_EQ(*o.until, 2.5);
         EXPECT_EQ(*o.max_instructions, 1000u);
       }},
      {{"run", "a.elf", "--until", "1e7"}, [](const RunOptions& o) { EXPECT_DOUBLE_EQ(*o.until, 1e7); }},
      {{"run", "--gdb", "1234"}, [](const RunOptions& o) {
         EXPECT_TRUE(o.image.empty()) << "an empty board";
         EXPECT_EQ(*o.gdb, "1234");
       }},
      {{"run", "a.elf", "--gdb=[::1]:0"}, [](const RunOptions& o) { EXPECT_EQ(*o.gdb, "[::1]:0"); }},
      // The views keep history too; 0 keeps none.
      {{"run", "a.elf", "--web", "0", "--history", "0"}, [](const RunOptions& o) { EXPECT_EQ(*o.history, 0.0); }},
      {{"run", "a.elf", "--interactive", "--history", "30"}, [](const RunOptions& o) { EXPECT_EQ(*o.history, 30.0); }},
      // After "--" an argument that looks like an option is the image.
      {{"run", "--quiet", "--", "--odd.elf"}, [](const RunOptions& o) {
         EXPECT_EQ(o.image, "--odd.elf");
         EXPECT_TRUE(o.quiet);
       }},
      {{"run", "a.elf", "--raw-console"}, [](const RunOptions& o) { EXPECT_TRUE(o.raw_console); }},
      {{"run", "a.elf", "--web", "8040", "--gdb", "1234"}, [](const RunOptions& o) {
         ASSERT_TRUE(o.web);
         EXPECT_EQ(o.web->host, "127.0.0.1");
         EXPECT_EQ(o.web->port, 8040);
         EXPECT_TRUE(o.gdb);
       }},
      {{"run", "a.elf", "--max-instructions", "18446744073709551615"},
       [](const RunOptions& o) { EXPECT_EQ(*o.max_instructions, UINT64_MAX); }},
      {{"run", "a.elf", "--keys", "1@0.5,A@1:0.25,f@2.0:0.02"}, [](const RunOptions& o) {
         ASSERT_EQ(o.keys.size(), 3u);
         EXPECT_EQ(o.keys[0].key, 1);
         EXPECT_DOUBLE_EQ(o.keys[0].t_down, 0.5);
         EXPECT_DOUBLE_EQ(o.keys[0].hold, 0.1);
         EXPECT_EQ(o.keys[1].key, 10);
         EXPECT_DOUBLE_EQ(o.keys[1].hold, 0.25);
         EXPECT_EQ(o.keys[2].key, 15);
         EXPECT_DOUBLE_EQ(o.keys[2].t_down, 2.0);
       }},
      {{"run", "a.elf", "--uart-pty", "--record", "r.txt", "--vcd", "t.vcd", "--vcd-signals", "led1,segs",
        "--save-state", "at@7.ev40@7.5", "--load-state", "o.ev40"},
       [](const RunOptions& o) {
         EXPECT_TRUE(o.uart_pty);
         EXPECT_EQ(*o.record, "r.txt");
         EXPECT_EQ(*o.vcd, "t.vcd");
         EXPECT_EQ(*o.vcd_signals, "led1,segs");
         EXPECT_EQ(o.save_state->first, "at@7.ev40");  // the time follows the last '@'
         EXPECT_DOUBLE_EQ(o.save_state->second, 7.5);
         EXPECT_EQ(*o.load_state, "o.ev40");
       }},
      {{"run", "a.elf", "--assets", "build/assets", "--uart-out", "u.bin", "--uart-in", "in.txt", "--events",
        "e.jsonl", "--lcd-png", "l.png", "--lcd-dir", "frames", "--wav", "s.wav", "--trace", "t.txt"},
       [](const RunOptions& o) {
         EXPECT_EQ(*o.assets, "build/assets");
         EXPECT_EQ(*o.uart_out, "u.bin");
         EXPECT_EQ(*o.uart_in, "in.txt");
         EXPECT_EQ(*o.events, "e.jsonl");
         EXPECT_EQ(*o.lcd_png, "l.png");
         EXPECT_EQ(*o.lcd_dir, "frames");
         EXPECT_EQ(*o.wav, "s.wav");
         EXPECT_EQ(*o.trace, "t.txt");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine cl = parse(c.args);
    ASSERT_EQ(cl.command, ev40::Command::Run);
    c.check(cl.run);
  }
  EXPECT_EQ(parse({"--help"}).command, ev40::Command::Help);
  EXPECT_EQ(parse({"--version"}).command, ev40::Command::Version);
  EXPECT_EQ(parse({"-V"}).command, ev40::Command::Version);
  EXPECT_EQ(parse({"run", "--help"}).command, ev40::Command::RunHelp);
  EXPECT_EQ(parse({"run", "a.elf", "--help"}).command, ev40::Command::RunHelp);
}

TEST(Options, BadCommandLinesNameTheProblem) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"go", "a.elf"}, "unknown command 'go'"},
      {{"run"}, "run: no image given"},
      {{"run", "a.elf", "b.elf"}, "unexpected argument 'b.elf'"},
      {{"run", "a.elf", "--fast"}, "unknown option '--fast' (try 'ev40sim run --help')"},
      // A slip of the keyboard gets the option meant.
      {{"run", "a.elf", "--untl", "1"}, "unknown option '--untl' (did you mean '--until'?)"},
      {{"run", "a.elf", "--lcd_png=x.png"}, "unknown option '--lcd_png=x.png' (did you mean '--lcd-png'?)"},
      {{"run", "a.elf", "--semihost"}, "unknown option '--semihost' (did you mean '--semihosting'?)"},
      {{"run", "a.elf", "--qiuet"}, "unknown option '--qiuet' (did you mean '--quiet'?)"},
      // The hint is a name that works, not the help's "--guard[=stop]".
      {{"run", "a.elf", "--guar"}, "unknown option '--guar' (did you mean '--guard'?)"},
      {{"run", "a.elf", "--xyzzy"}, "unknown option '--xyzzy' (try 'ev40sim run --help')"},
      {{"run", "--", "a.elf", "b.elf"}, "unexpected argument 'b.elf'"},
      {{"run", "a.elf", "--until"}, "--until: missing value"},
      // The next option is not taken for a file name (the run would lose its limit and go on for ever).
      {{"run", "a.elf", "--lcd-png", "--until=1"}, "--lcd-png: missing value before '--until=1'"},
      {{"run", "a.elf", "--events", "--quiet"}, "--events: missing value before '--quiet'"},
      {{"run", "a.elf", "--until", "soon"}, "--until: bad number of seconds 'soon'"},
      {{"run", "a.elf", "--until", "-1"}, "--until: bad number of seconds '-1'"},
      {{"run", "a.elf", "--until", "nan"}, "--until: bad number of seconds"},
      {{"run", "a.elf", "--until", "1e300"}, "--until: 1e300 s is past the end of the simulated time line"},
      {{"run", "a.elf", "--until", "2e7"}, "--until: 2e7 s is past the end of the simulated time line"},
      {{"run", "a.elf", "--max-instructions", "0"}, "--max-instructions: bad count '0'"},
      {{"run", "a.elf", "--max-instructions", "1e6"}, "--max-instructions: bad count '1e6'"},
      {{"run", "a.elf", "--max-instructions", "18446744073709551616"}, "--max-instructions: bad count"},
      // Blanks around a number are refused on both sides.
      {{"run", "a.elf", "--until", " 1"}, "--until: bad number of seconds ' 1'"},
      {{"run", "a.elf", "--until", "1 "}, "--until: bad number of seconds '1 '"},
      {{"run", "a.elf", "--keys", "1@ 1"}, "--keys: bad item '1@ 1': the time must be a number of seconds"},
      {{"run", "a.elf", "--keys", "1@1:\t2"}, "--keys: bad item '1@1:\t2': the hold time must be a positive"},
      {{"run", "a.elf", "--quiet=yes"}, "--quiet: takes no value"},
      {{"run", "a.elf", "--load", "x.bin"}, "--load x.bin: expected FILE@ADDR"},
      {{"run", "a.elf", "--keys", "1@0.5,g@1"}, "--keys: bad item 'g@1': the key must be one of 0-9, a-f"},
      {{"run", "a.elf", "--keys", "12@1"}, "--keys: bad item '12@1'"},
      {{"run", "a.elf", "--keys", "1"}, "--keys: bad item '1': expected KEY@T or KEY@T:HOLD"},
      {{"run", "a.elf", "--keys", "1@x"}, "--keys: bad item '1@x': the time must be a number of seconds"},
      {{"run", "a.elf", "--keys", "1@1:0"}, "--keys: bad item '1@1:0': the hold time must be a positive"},
      {{"run", "a.elf", "--keys", "1@1,"}, "--keys: bad item ''"},
      {{"run", "a.elf", "--wav="}, "empty file name"},
      {{"run", "a.elf", "--record="}, "empty file name"},
      {{"run", "a.elf", "--uart-pty=yes"}, "--uart-pty: takes no value"},
      {{"run", "a.elf", "--save-state", "s.ev40"}, "--save-state: expected FILE@SECONDS, got 's.ev40'"},
      {{"run", "a.elf", "--save-state", "@5"}, "--save-state: expected FILE@SECONDS"},
      {{"run", "a.elf", "--save-state", "s@-1"}, "--save-state: expected FILE@SECONDS"},
      {{"run", "a.elf", "--save-state", "s@1e300"}, "--save-state: expected FILE@SECONDS"},
      {{"run", "a.elf", "--replay", "r.txt", "--keys", "1@1"}, "--replay: cannot be combined with --keys"},
      {{"run", "a.elf", "--replay", "r.txt", "--uart-in", "in"}, "--replay: cannot be combined with --uart-in"},
      {{"run", "a.elf", "--replay", "r.txt", "--interactive"}, "--replay: cannot be combined with a view"},
      {{"run", "a.elf", "--vcd-signals", "led1"}, "--vcd-signals: needs --vcd FILE"},
      {{"run", "a.elf", "--web", "http"}, "--web: bad port in 'http'"},
      {{"run", "a.elf", "--gdb", "65536"}, "--gdb 65536: the port must be a number from 0 to 65535"},
      {{"run", "a.elf", "--gdb", "host:"}, "--gdb host:: the port must be"},
      {{"run", "a.elf", "--gdb", "[]:1234"}, "--gdb []:1234: expected [HOST:]PORT"},
      {{"run", "a.elf", "--gdb", "::1:1234"}, "--gdb ::1:1234: an IPv6 address goes in brackets"},
      {{"run", "a.elf", "--gdb", "[::1]"}, "--gdb [::1]: expected [ADDRESS]:PORT, the port after the brackets"},
      {{"run", "a.elf", "--gdb", "[::1]1234"}, "--gdb [::1]1234: expected [ADDRESS]:PORT, the port after the brackets"},
      {{"run", "a.elf", "--gdb", "1", "--gdb", "2"}, "--gdb: given more than once"},
      {{"run", "a.elf", "--gdb", "1", "--history", "-1"}, "--history: bad number of seconds '-1'"},
      {{"run", "a.elf", "--gdb", "1", "--history", "0"}, "--history 0: the debugger's reverse execution needs history"},
      {{"run", "a.elf", "--history", "5"}, "--history: only with --gdb, --web or --interactive"},
      {{"run", "a.elf", "--web", "example.com:80"}, "--web: 'example.com' is not an IP address"},
      // A second value would silently replace the first (and leave one output unwritten).
      {{"run", "a.elf", "--until", "1", "--until=2"}, "--until: given more than once"},
      {{"run", "a.elf", "--events", "a.jsonl", "--events", "b.jsonl"}, "--events: given more than once"},
      {{"run", "a.elf", "--assets", "a", "--assets", "a"}, "--assets: given more than once"},
      {{"run", "a.elf", "--max-instructions", "5", "--max-instructions", "6"}, "--max-instructions: given more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      parse(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const ev40::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// `test` and `scenario` read their options by the same rules as `run`; every case is refused
// before anything runs.
TEST(Options, BadTestAndScenarioCommandLinesNameTheProblem) {
  using Command = int (*)(const std::vector<std::string>&);
  const struct {
    Command command;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {ev40::test_command, {"test", "--junt", "r.xml", "a.yaml"}, "unknown option '--junt' (did you mean '--junit'?)"},
      {ev40::test_command, {"test", "--job=2", "a.yaml"}, "unknown option '--job' (did you mean '--jobs'?)"},
      {ev40::test_command, {"test", "-x", "a.yaml"}, "unknown option '-x' (try 'ev40sim test --help')"},
      {ev40::test_command, {"test", "-j", "0", "a.yaml"}, "-j: bad number of jobs '0' (1 to 1024)"},
      {ev40::test_command, {"test", "--jobs=2x", "a.yaml"}, "--jobs: bad number of jobs '2x' (1 to 1024)"},
      {ev40::test_command, {"test", "--junit", "a.xml", "--junit=b.xml", "a.yaml"}, "--junit: given more than once"},
      {ev40::test_command, {"test", "--firmware", "--junit", "r.xml"}, "--firmware: missing value before '--junit'"},
      {ev40::test_command, {"test", "a.yaml", "--artifacts"}, "--artifacts: missing value"},
      {ev40::test_command, {"test", "--assets=", "a.yaml"}, "--assets: an empty value"},
      {ev40::test_command, {"test", "--allow-outside=yes", "a.yaml"}, "--allow-outside: takes no value"},
      {ev40::test_command, {"test", "--", "--junit"}, "--junit: cannot open"},  // after '--', a file
      {ev40::test_command, {"test", "-j", "2"}, "test: no scenario file given"},
      {ev40::test_command, {"test", "--assets", "fw", "--artifacts", "fw/out", "a.yaml"},
       "--artifacts fw/out: inside --assets fw, which the run reads"},
      {ev40::test_command, {"test", "--junit", "fw/./r.xml", "--assets", "fw/", "a.yaml"},
       "--junit fw/./r.xml: inside --assets fw/, which the run reads"},
      {ev40::scenario_command, {"scenario", "--from-recordng", "s.rec"}, "did you mean '--from-recording'?"},
      {ev40::scenario_command, {"scenario", "--nam", "x"}, "unknown option '--nam' (did you mean '--name'?)"},
      {ev40::scenario_command, {"scenario", "-o"}, "-o: missing value"},
      {ev40::scenario_command, {"scenario", "s.rec"}, "scenario: unexpected argument 's.rec'"},
      {ev40::scenario_command, {"scenario", "-o", "s.yaml"}, "scenario: give --from-recording FILE.rec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      c.command(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const ev40::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

struct Result {
  int status;
  std::string out, err;
};

// Runs the built ev40sim with `args` (shell words), capturing stdout and stderr.
Result ev40sim(const std::string& args) {
  const std::string err_path = "/tmp/ev40-cli-err-" + std::to_string(::getpid());
  const std::string cmd = harness::build_path("bin/ev40sim") + " " + args + " 2>" + err_path + " </dev/null";
  Result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream f(err_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  r.err = ss.str();
  std::remove(err_path.c_str());
  return r;
}

std::string arm(const char* name) { return harness::build_path(std::string("tests/arm/") + name); }

// A loopback port another program listens on, for as long as it lives.
struct BusyPort {
  BusyPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no port to listen on";
    port = ntohs(a.sin_port);
  }
  ~BusyPort() { ::close(fd); }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
};

TEST(Ev40sim, HelpDocumentsEveryOption) {
  const Result top = ev40sim("--help");
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("ev40sim run IMAGE.elf"), std::string::npos);
  const Result run = ev40sim("run --help");
  EXPECT_EQ(run.status, 0);
  for (const char* opt : {"--load", "--assets", "--quiet", "--until", "--max-instructions", "--semihosting", "--stats",
                          "--profile", "--keys", "--uart-out", "--uart-in", "--events", "--lcd-png", "--lcd-dir", "--wav",
                          "--interactive", "--trace", "--raw-console", "UTF-8", "'--' ends the options", "--web"})
    EXPECT_NE(run.out.find(opt), std::string::npos) << opt;
}

TEST(Ev40sim, VersionAndConsoleEncoding) {
  for (const char* v : {"--version", "-V"}) {
    const Result r = ev40sim(v);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(ev40sim \d+\.\d+\.\d+\n)"))) << r.out;
  }
  // The status report names every checkout "Caja número", with ú as the board sends it
  // (ISO-8859-1 0xFA): converted to UTF-8 on stdout by default, unchanged with --raw-console.
  const std::string report = "run " + harness::build_path("firmware/cajas.elf") + " --assets " +
                             harness::build_path("assets") + " --until 6.5 --keys b@6";
  const Result utf8 = ev40sim(report);
  const Result raw = ev40sim(report + " --raw-console");
  EXPECT_NE(utf8.out.find("Caja n\xC3\xBAmero"), std::string::npos);
  EXPECT_EQ(utf8.out.find('\xFA'), std::string::npos);
  EXPECT_NE(raw.out.find("Caja n\xFAmero"), std::string::npos);
  EXPECT_EQ(raw.out.find("\xC3\xBA"), std::string::npos);
}

// `ev40sim run` of the product with `args` in a child process, its stderr to `err` (unless
// empty), to be signalled and waited for.
pid_t spawn_product_run(const std::vector<std::string>& args, const std::string& err = "") {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (!err.empty()) ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
  std::vector<std::string> all = {harness::build_path("bin/ev40sim"), "run", harness::build_path("firmware/cajas.elf"),
                                  "--assets", harness::build_path("assets"), "--quiet"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Ctrl-C for the child `pid` once `ready()` holds (10 s at most): its exit status, or -1 when it
// did not exit (a signal ended it).
int interrupt_when(pid_t pid, const std::function<bool()>& ready) {
  for (int i = 0; i < 500 && !ready(); ++i) ::usleep(20000);
  ::kill(pid, SIGINT);
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// Ctrl-C ends a run with the shell's status for it, 130, once the outputs are complete: the
// event log ends on a whole line and the WAV header counts every byte written.
TEST(Ev40sim, CtrlCEndsTheRunWithCompleteOutputs) {
  const std::string dir = "/tmp/ev40-cli-sigint-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string events = dir + "/e.jsonl", wav = dir + "/s.wav";
  const pid_t pid = spawn_product_run({"--until", "100000", "--keys", "a@6,1@6.3,e@6.6", "--events", events, "--wav", wav});
  ASSERT_GE(pid, 0);
  // Let it write part of the log (the welcome on the console), then interrupt.
  const auto size = [&] {
    std::error_code ec;
    const auto n = std::filesystem::file_size(events, ec);
    return ec ? 0 : n;
  };
  EXPECT_EQ(interrupt_when(pid, [&] { return size() >= 8192; }), 130);

  std::ifstream e(events, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.substr(log.size() - 2), "}\n");
  std::ifstream w(wav, std::ios::binary);
  const std::string sound((std::istreambuf_iterator<char>(w)), std::istreambuf_iterator<char>());
  ASSERT_GE(sound.size(), 44u);
  const auto u32 = [&](size_t o) {
    return uint32_t(uint8_t(sound[o])) | uint32_t(uint8_t(sound[o + 1])) << 8 | uint32_t(uint8_t(sound[o + 2])) << 16 |
           uint32_t(uint8_t(sound[o + 3])) << 24;
  };
  EXPECT_EQ(u32(4), sound.size() - 8);
  EXPECT_EQ(u32(40), sound.size() - 44);
  std::filesystem::remove_all(dir);
}

// Ctrl-C stops a batch run that fast-forward takes through days of the idle product a second
// where it has got to, not once the devices have caught up with one long jump (ten million
// seconds of board time: some 20 s of host time to the end).
TEST(Ev40sim, CtrlCStopsAFastForwardedRunWhereItIs) {
  const std::string dir = "/tmp/ev40-cli-sigint-ff-" + std::to_string(::getpid());
  const std::string pictures = dir + "/lcd", err = dir + "/err.txt";
  std::filesystem::create_directories(pictures);
  const pid_t pid = spawn_product_run({"--until", "10000000", "--stats", "--lcd-dir", pictures}, err);
  ASSERT_GE(pid, 0);
  // Once the product shows its main screen (its fourth picture, at 5.6 s of board time) it
  // idles until a key comes.
  const auto shown = [&] {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator(pictures, ec);
    return ec ? 0 : std::distance(it, std::filesystem::directory_iterator());
  };
  EXPECT_EQ(interrupt_when(pid, [&] { return shown() >= 4; }), 130);
  std::ifstream f(err);
  const std::string stats((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stats, m, std::regex("sim_seconds=([0-9.]+)"))) << stats;
  EXPECT_LT(std::stod(m[1].str()), 9e6) << "stopped near the end, not where the Ctrl-C came";
  std::filesystem::remove_all(dir);
}

// The --events file: the schema line first, then one JSON object per line with "t" and "dev"
// first; a playback stretch names the manifest's file it plays (opening checkout 4 and letting
// customers arrive announces checkout 4: the fourth recording).
TEST(Ev40sim, EventsFileIsJsonLinesAndNamesWhatPlays) {
  const std::string events = "/tmp/ev40-cli-events-" + std::to_string(::getpid()) + ".jsonl";
  const Result r = ev40sim("run " + harness::build_path("firmware/cajas.elf") + " --assets " + harness::build_path("assets") +
                           " --quiet --until 7.2 --keys a@6,3@6.3,3@6.6,e@6.9 --events " + events);
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream f(events);
  std::string line;
  std::vector<nlohmann::json> entries;
  while (std::getline(f, line)) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("{\"t\":", 0), 0u);
    ASSERT_NE(line.find(",\"dev\":\""), std::string::npos);
    entries.push_back(nlohmann::json::parse(line));
  }
  std::remove(events.c_str());
  ASSERT_GT(entries.size(), 2u);
  EXPECT_EQ(entries[0], nlohmann::json::parse(R"({"t":0,"dev":"log","schema":1})"));
  int starts = 0;
  for (const auto& e : entries)
    if (e["dev"] == "audio" && e.contains("start")) {
      ++starts;
      EXPECT_EQ(e.value("file", ""), "grabacion3.raw");
    }
  EXPECT_EQ(starts, 1);
}

TEST(Ev40sim, InputErrorsExitTwoWithOneLine) {
  const std::string bad_elf = "/tmp/ev40-cli-bad-" + std::to_string(::getpid()) + ".elf";
  std::ofstream(bad_elf) << "not an elf at all";
  // Raw files and a manifest whose one asset sits where the first raw file goes.
  const std::string dir = "/tmp/ev40-cli-loads-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/a.raw") << "AAAA";
  std::ofstream(dir + "/b.raw") << "BBBB";
  std::ofstream(dir + "/manifest.txt") << "0x0C400002 b.raw\n";
  const std::string a = dir + "/a.raw", b = dir + "/b.raw";
  // Asset folders whose one entry leads out of the folder, and one whose file is far too large
  // (sparse: it takes no room on the disk).
  const auto assets = [&dir](const std::string& name, const std::string& file) {
    std::filesystem::create_directories(dir + "/" + name);
    std::ofstream(dir + "/" + name + "/manifest.txt") << "0x0C400000 " << file << "\n";
    return dir + "/" + name;
  };
  const std::string up = assets("up", "../a.raw"), abs = assets("abs", "/etc/hostname"),
                    link = assets("link", "out.raw"), deep = assets("deep", "sub/../../a.raw"),
                    big = assets("big", "big.raw");
  std::filesystem::create_symlink("../a.raw", link + "/out.raw");
  // A manifest that is itself a link out of its folder: its lines would show in the messages.
  const std::string linked_manifest = dir + "/linked-manifest";
  std::filesystem::create_directories(linked_manifest);
  std::filesystem::create_symlink("../manifest.txt", linked_manifest + "/manifest.txt");
  std::filesystem::resize_file((std::ofstream(big + "/big.raw"), big + "/big.raw"), (64u << 20) + 1);
  // A named pipe nobody writes to, given as a file and as an assets folder's manifest.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string piped_manifest = dir + "/piped-manifest";
  std::filesystem::create_directories(piped_manifest);
  ASSERT_EQ(::mkfifo((piped_manifest + "/manifest.txt").c_str(), 0600), 0);
  const auto outside = [&](const std::string& folder, const std::string& file) {
    return "ev40sim: " + folder + "/manifest.txt:1: " + file +
           ": outside the assets folder (files are named relative to it, and links may not lead out of it)\n";
  };
  const struct {
    std::string args;
    std::string line;
  } cases[] = {
      {"run", "ev40sim: run: no image given (usage: ev40sim run IMAGE.elf [options], or --gdb PORT for an empty board)\n"},
      {"run x.elf --bogus", "ev40sim: unknown option '--bogus' (try 'ev40sim run --help')\n"},
      {"run /nonexistent.elf", "ev40sim: /nonexistent.elf: cannot open: No such file or directory\n"},
      {"run " + bad_elf, "ev40sim: " + bad_elf + ": not an ELF file\n"},
      {"run " + arm("handover.elf") + " --load /nonexistent.bin@0x0C400000",
       "ev40sim: --load: /nonexistent.bin: cannot open: No such file or directory\n"},
      {"run " + arm("handover.elf") + " --assets /nonexistent",
       "ev40sim: --assets: /nonexistent/manifest.txt: cannot open: No such file or directory\n"},
      {"run " + arm("handover.elf") + " --events /nonexistent/dir/e.jsonl",
       "ev40sim: --events /nonexistent/dir/e.jsonl: cannot open for writing: No such file or directory\n"},
      // Endless or unreadable inputs end with one line, not a hang or an exhausted memory.
      {"run /dev/zero", "ev40sim: /dev/zero: larger than 64 MiB, more than the board could hold\n"},
      {"run " + arm("handover.elf") + " --load /dev/zero@0x0C400000",
       "ev40sim: --load: /dev/zero: larger than 64 MiB, more than the board could hold\n"},
      {"run " + arm("handover.elf") + " --uart-in /dev/zero",
       "ev40sim: --uart-in: /dev/zero: larger than 64 MiB, more than the board could hold\n"},
      {"run /tmp", "ev40sim: /tmp: cannot read: Is a directory\n"},
      {"run " + fifo, "ev40sim: " + fifo + ": not an ELF file\n"},
      {"run " + arm("handover.elf") + " --replay " + fifo, "ev40sim: --replay " + fifo + ": empty: not a recording\n"},
      {"run " + arm("handover.elf") + " --assets " + piped_manifest,
       "ev40sim: --assets: " + piped_manifest + "/manifest.txt: not a regular file\n"},
      // Nothing loaded may overwrite anything else loaded, whichever option brought it.
      {"run " + arm("handover.elf") + " --load " + a + "@0x0C400000 --load " + b + "@0x0C400003 --until 0.01",
       "ev40sim: --load: " + b + ": 4 bytes at 0x0c400003 would overlap --load " + a + "\n"},
      {"run " + arm("handover.elf") + " --load " + a + "@0x0C400000 --assets " + dir + " --until 0.01",
       "ev40sim: " + dir + "/manifest.txt:1: b.raw: 4 bytes at 0x0c400002 would overlap --load " + a + "\n"},
      // What the board holds comes from the assets folder only (the firmware could show it).
      {"run " + arm("handover.elf") + " --until 0.01 --assets " + up, outside(up, "../a.raw")},
      {"run " + arm("handover.elf") + " --until 0.01 --assets " + abs, outside(abs, "/etc/hostname")},
      {"run " + arm("handover.elf") + " --until 0.01 --assets " + link, outside(link, "out.raw")},
      {"run " + arm("handover.elf") + " --until 0.01 --assets " + deep, outside(deep, "sub/../../a.raw")},
      {"run " + arm("handover.elf") + " --until 0.01 --assets " + linked_manifest,
       "ev40sim: --assets: " + linked_manifest + "/manifest.txt: outside the assets folder (links may not lead out of it)\n"},
      {"run " + arm("handover.elf") + " --until 0.01 --assets " + big,
       "ev40sim: " + big + "/manifest.txt:1: " + big + "/big.raw: larger than 64 MiB, more than the board could hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = ev40sim(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
  // A link that stays inside the folder is only another name.
  const std::string inside = assets("inside", "named.raw");
  std::filesystem::create_directories(inside + "/sub");
  std::ofstream(inside + "/sub/real.raw") << "REAL";
  std::filesystem::create_symlink("sub/real.raw", inside + "/named.raw");
  const Result linked = ev40sim("run " + arm("handover.elf") + " --until 0.01 --assets " + inside);
  EXPECT_EQ(linked.status, 0) << linked.err;
  // A pipe among the assets is never opened: its area stays empty, as a missing file's does.
  const std::string piped = assets("piped", "pipe.raw");
  ASSERT_EQ(::mkfifo((piped + "/pipe.raw").c_str(), 0600), 0);
  const Result pipe_asset = ev40sim("run " + arm("handover.elf") + " --until 0.01 --assets " + piped);
  EXPECT_EQ(pipe_asset.status, 0);
  const std::string warning = "ev40sim: --assets: " + piped + "/manifest.txt:1: pipe.raw: not a regular file; its area stays empty\n";
  EXPECT_EQ(pipe_asset.err.substr(0, warning.size()), warning);
  std::remove(bad_elf.c_str());
  std::filesystem::remove_all(dir);
}

// An output that cannot be written to the end (a full disk) is a failed run: one line naming
// the option and the file, exit status 2, even though the board itself ran to its limit.
TEST(Ev40sim, OutputWriteFailuresAreReported) {
  const std::string product = harness::build_path("firmware/cajas.elf") + " --quiet --until 0.1 ";
  for (const char* option : {"--events", "--uart-out", "--trace", "--wav", "--lcd-png"}) {
    SCOPED_TRACE(option);
    const Result r = ev40sim("run " + product + option + " /dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(std::string("ev40sim: ") + option + " /dev/full: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// --web says where the board is in one line, warns when it is reachable beyond this machine,
// runs to a stop condition like any run, and a port it cannot have is bad input.
TEST(Ev40sim, WebViewListensWhereItIsToldAndSaysSo) {
  const std::string image = arm("handover.elf");
  const Result loop = ev40sim("run " + image + " --quiet --web 127.0.0.1:0 --until 0.02");
  EXPECT_EQ(loop.status, 0);
  EXPECT_TRUE(std::regex_search(loop.err, std::regex(R"(^ev40sim: the board is on http://127\.0\.0\.1:[1-9]\d*/\n)")))
      << loop.err;
  EXPECT_EQ(loop.err.find("warning"), std::string::npos);

  const Result all = ev40sim("run " + image + " --quiet --web 0.0.0.0:0 --until 0.02");
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(std::regex_search(all.err, std::regex(R"(ev40sim: warning: --web 0\.0\.0\.0:\d+ is reachable from other machines)")))
      << all.err;

  const BusyPort taken;
  const std::string port = std::to_string(taken.port);
  const Result busy = ev40sim("run " + image + " --web 127.0.0.1:" + port + " --until 0.02");
  EXPECT_EQ(busy.status, 2);
  EXPECT_EQ(busy.err, "ev40sim: --web 127.0.0.1:" + port + ": cannot listen: Address already in use\n");
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// --uart-in's bytes are inputs like any other: the recording holds them, at the moment the
// receiver got them, so its replay gives the board the same bytes and records the same file.
TEST(Ev40sim, RecordingHoldsTheUartInBytes) {
  harness::TempDir tmp;
  const std::string image = arm("handover.elf"), in = tmp / "in.txt", rec = tmp / "r.rec", again = tmp / "again.rec";
  std::ofstream(in) << "12\n";
  const Result r = ev40sim("run " + image + " --quiet --uart-in " + in + " --record " + rec + " --until 0.01");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(rec).find("\n0.000000000000 uart \"12\\n\"\n"), std::string::npos) << slurp(rec);
  const Result replayed = ev40sim("run " + image + " --quiet --replay " + rec + " --record " + again);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(slurp(again), slurp(rec));
}

// A run never writes over a file it reads, nor puts two outputs in one file, however the file is
// named: refused in one line before anything is written. Devices are no such file.
TEST(Ev40sim, AnOutputIsNeverAnInputNorAnotherOutput) {
  harness::TempDir tmp;
  const std::string rec = tmp / "rec.txt", alias = tmp / "alias.txt", hard = tmp / "hard.txt",
                    image = tmp / "image.elf", assets = tmp / "assets", in = tmp / "in.bin", snap = tmp / "s.ev40";
  const std::string recording = "ev40sim-recording 1\n0.010000000000 end\n";
  std::ofstream(rec) << recording;
  std::filesystem::create_symlink(rec, alias);
  std::filesystem::create_hard_link(rec, hard);
  std::filesystem::copy_file(arm("handover.elf"), image);
  std::filesystem::create_directories(assets);
  std::ofstream(assets + "/manifest.txt") << "0x0C400000 a.raw\n";
  std::ofstream(assets + "/a.raw") << "AAAA";
  std::ofstream(in) << "12\n";
  std::ofstream(snap) << "a snapshot";
  std::filesystem::create_symlink("o", tmp / "to-o");  // to a file no run has made yet
  std::filesystem::create_symlink("assets", tmp / "to-assets");
  const std::string run = "run " + image + " --quiet ";
  const auto reads = [](const std::string& out, const std::string& input) {
    return "ev40sim: " + out + ": the same file as " + input + ", which the run reads: it would be overwritten\n";
  };
  const auto both = [](const std::string& one, const std::string& other) {
    return "ev40sim: " + one + ", " + other + ": two outputs on one file; give each its own\n";
  };
  const auto in_assets = [&](const std::string& out) {
    return "ev40sim: " + out + ": inside --assets " + assets + ", which the run reads: give the outputs a folder of their own\n";
  };
  const struct {
    std::string args, line;
  } cases[] = {
      {"--replay " + rec + " --record " + rec, reads("--record " + rec, "--replay " + rec)},
      {"--replay " + rec + " --record " + alias, reads("--record " + alias, "--replay " + rec)},
      {"--replay " + rec + " --events " + hard, reads("--events " + hard, "--replay " + rec)},
      {"--replay " + tmp.path() + "/../" + std::filesystem::path(tmp.path()).filename().string() + "/rec.txt --vcd " + rec,
       reads("--vcd " + rec, "--replay " + tmp.path() + "/../" + std::filesystem::path(tmp.path()).filename().string() +
                                 "/rec.txt")},
      {"--until 1 --load-state " + snap + " --save-state " + snap + "@2",
       reads("--save-state " + snap, "--load-state " + snap)},
      {"--until 1 --uart-in " + in + " --uart-out " + in, reads("--uart-out " + in, "--uart-in " + in)},
      {"--until 1 --wav " + image, reads("--wav " + image, "the image " + image)},
      {"--until 1 --assets " + assets + " --trace " + assets + "/a.raw",
       reads("--trace " + assets + "/a.raw", "--assets " + assets + " (" +
                                                  std::filesystem::canonical(assets + "/a.raw").string() + ")")},
      {"--until 1 --assets " + assets + " --lcd-png " + assets + "/manifest.txt",
       reads("--lcd-png " + assets + "/manifest.txt", "--assets " + assets + " (" + assets + "/manifest.txt)")},
      {"--until 1 --assets " + assets + " --lcd-dir " + assets + "/lcd", in_assets("--lcd-dir " + assets + "/lcd")},
      {"--until 1 --assets " + assets + " --lcd-dir " + assets, in_assets("--lcd-dir " + assets)},
      {"--until 1 --assets " + tmp.path() + "/./assets --events " + assets + "/e.jsonl",
       "ev40sim: --events " + assets + "/e.jsonl: inside --assets " + tmp.path() +
           "/./assets, which the run reads: give the outputs a folder of their own\n"},
      {"--until 1 --assets " + assets + " --wav " + tmp / "to-assets/x.wav", in_assets("--wav " + tmp / "to-assets/x.wav")},
      {"--until 1 --events " + tmp / "o" + " --wav " + tmp / "o", both("--events " + tmp / "o", "--wav " + tmp / "o")},
      {"--until 1 --uart-out " + tmp / "o" + " --record " + tmp.path() + "/./o",
       both("--uart-out " + tmp / "o", "--record " + tmp.path() + "/./o")},
      {"--until 1 --lcd-dir " + tmp / "o" + " --save-state " + tmp / "o@0.5",
       both("--lcd-dir " + tmp / "o", "--save-state " + tmp / "o")},
      {"--until 1 --wav " + tmp / "to-o" + " --events " + tmp / "o", both("--events " + tmp / "o", "--wav " + tmp / "to-o")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = ev40sim(run + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(slurp(rec), recording) << "the recording was written over";
    EXPECT_EQ(slurp(in), "12\n");
    EXPECT_EQ(slurp(snap), "a snapshot");
    EXPECT_EQ(slurp(assets + "/a.raw"), "AAAA");
    EXPECT_FALSE(std::filesystem::exists(tmp / "o"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(assets), {}), 2) << "an output was made in the assets";
  }
  EXPECT_EQ(slurp(image), slurp(arm("handover.elf")));
  // Outputs thrown away, twice over.
  const Result null = ev40sim(run + "--until 0.01 --events /dev/null --wav /dev/null");
  EXPECT_EQ(null.status, 0) << null.err;
  // A folder to be made, written with a slash at the end.
  const Result folder = ev40sim(run + "--until 0.01 --lcd-dir " + tmp / "pictures/");
  EXPECT_EQ(folder.status, 0) << folder.err;
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "pictures"));
}

// A run refused for any reason leaves the outputs it names as they were: none created, none
// truncated.
TEST(Ev40sim, ARefusedRunLeavesItsOutputsAlone) {
  harness::TempDir tmp;
  const std::string kept = tmp / "kept.jsonl", wav = tmp / "new.wav", vcd = tmp / "new.vcd";
  std::ofstream(tmp / "bad.txt") << "not a recording\n";
  std::ofstream(tmp / "bad.ev40") << "not a snapshot";
  const BusyPort taken;
  const struct {
    std::string args, message;
  } cases[] = {
      {"--replay " + tmp / "bad.txt", "not a recording"},
      {"--uart-in " + tmp / "missing", "--uart-in: "},
      {"--vcd " + vcd + " --vcd-signals led1,bogus", "bogus"},
      {"--save-state " + tmp / "late.ev40@2", "the run ends before it"},
      {"--load-state " + tmp / "bad.ev40", "not an ev40sim snapshot"},
      {"--gdb 127.0.0.1:" + std::to_string(taken.port), "Address already in use"},
      {"--web 127.0.0.1:" + std::to_string(taken.port), "Address already in use"},
      // Outputs named after the two that could be opened, which could not.
      {"--trace " + tmp / "missing/t.txt", "--trace " + tmp / "missing/t.txt: cannot open for writing: No such file or directory"},
      {"--vcd " + tmp.path(), "--vcd " + tmp.path() + ": cannot open for writing: Is a directory"},
      {"--lcd-dir " + tmp / "bad.txt", "--lcd-dir " + tmp / "bad.txt: not a directory"},
      {"--lcd-dir " + tmp / "missing/lcd", "--lcd-dir " + tmp / "missing/lcd: cannot create the directory: No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::ofstream(kept) << "kept\n";
    const Result r = ev40sim("run " + harness::build_path("firmware/cajas.elf") + " --quiet --until 1 --events " + kept +
                             " --wav " + wav + " " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(slurp(kept), "kept\n");
    for (const std::string& f : {wav, vcd, tmp / "late.ev40"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  }
}

// A stdout that cannot be written is a failed output, in one line; a reader that leaves (`| head`)
// ends only the console: the run's other outputs are those of a run read to the end, and a run
// with nothing but its console ends there, as Ctrl-C would end it.
TEST(Ev40sim, AStdoutNoOneCanWriteToEndsOnlyTheConsole) {
  const std::string product = "run " + harness::build_path("firmware/cajas.elf") + " --assets " +
                              harness::build_path("assets") + " --until 6.5 --keys b@6";
  for (const std::string& command : {product, std::string("run --help"), std::string("--version")})
    for (const auto& [redirect, why] : {std::pair{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}}) {
      SCOPED_TRACE(command + " " + redirect);
      const Result r = ev40sim(command + " " + redirect);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("ev40sim: stdout: write failed: ") + why + "\n");
    }
  // A closed stdout is not taken by the first file the run opens: the console goes nowhere.
  harness::TempDir files;
  EXPECT_EQ(ev40sim(product + " --events " + files / "e.jsonl" + " >&-").status, 2);
  EXPECT_EQ(slurp(files / "e.jsonl").find("Zuvo"), std::string::npos) << "the console went into the event log";

  harness::TempDir tmp;
  const auto piped = [&](const std::string& args, const std::string& reader) {
    const std::string cmd = "bash -c '" + harness::build_path("bin/ev40sim") + " " + args + " 2>" + tmp / "err" +
                            " </dev/null | " + reader + " >/dev/null; echo ${PIPESTATUS[0]} >" + tmp / "status" + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return std::stoi(slurp(tmp / "status"));
  };
  const std::string outputs = " --events " + tmp / "e.jsonl" + " --wav " + tmp / "s.wav";
  ASSERT_EQ(piped(product + outputs, "cat"), 0);
  const std::string events = slurp(tmp / "e.jsonl"), sound = slurp(tmp / "s.wav");
  EXPECT_EQ(piped(product + outputs, "head -c 100"), 0) << slurp(tmp / "err");
  EXPECT_EQ(slurp(tmp / "err"), "");
  EXPECT_TRUE(slurp(tmp / "e.jsonl") == events) << "the event log differs from the one read to the end";
  EXPECT_TRUE(slurp(tmp / "s.wav") == sound) << "the sound differs from the one read to the end";
  // Only the console: the status report's lines are written after the reader has left.
  EXPECT_EQ(piped("run " + harness::build_path("firmware/cajas.elf") + " --until 100000 --keys b@6", "head -c 100"),
            128 + SIGPIPE);
  EXPECT_EQ(slurp(tmp / "err"), "");
}

// Where stderr shows with the console (one terminal, or `2>&1`), the simulator's own lines start
// on a line of their own even when the console's last line is not ended; the console's bytes are
// left as they were sent.
TEST(Ev40sim, StatsLineStartsOnALineOfItsOwn) {
  // At 10 ms the banner is still being sent, in the middle of a line.
  const std::string run = "run " + harness::build_path("firmware/cajas.elf") + " --until 0.01 --stats";
  const Result apart = ev40sim(run);
  ASSERT_FALSE(apart.out.empty());
  ASSERT_NE(apart.out.back(), '\n');
  EXPECT_EQ(apart.err.rfind("stats: ", 0), 0u) << apart.err;
  std::string together;
  FILE* p = ::popen((harness::build_path("bin/ev40sim") + " " + run + " 2>&1 </dev/null").c_str(), "r");
  char buf[4096];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) together.append(buf, got);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(together.rfind(apart.out + "\nstats: ", 0), 0u) << together;
}

TEST(Ev40sim, StopConditionsExitZeroAndStatsHaveTheirFormat) {
  // handover.elf raises its two aborts (two diagnostic lines), then spins until the limit.
  const std::regex stats(
      R"((?:ev40sim: .*\n)*stats: instructions=(\d+) cycles=(\d+) sim_seconds=([0-9.]+) host_seconds=([0-9.]+) mips=([0-9.]+) translated=([0-9.]+)% hand_overs=(\d+)\n)");
  std::smatch m;
  const Result timed = ev40sim("run " + arm("handover.elf") + " --until 0.01 --stats");
  EXPECT_EQ(timed.status, 0);
  ASSERT_TRUE(std::regex_match(timed.err, m, stats)) << timed.err;
  EXPECT_EQ(m[3], "0.010000");
  EXPECT_GT(std::stoull(m[2]), std::stoull(m[1]));

  const Result counted = ev40sim("run " + arm("handover.elf") + " --max-instructions 1000 --stats");
  EXPECT_EQ(counted.status, 0);
  ASSERT_TRUE(std::regex_match(counted.err, m, stats)) << counted.err;
  EXPECT_EQ(m[1], "1000");
}

// newlib's rdimon start-up and stdio through semihosting, in both states: the console on stdout
// and stderr, the program name, a heap, a refused host file, and the exit status.
TEST(Ev40sim, SemihostedProgramPrintsAndExitsWithItsStatus) {
  for (const char* name : {"semihello_arm.elf", "semihello_thumb.elf"}) {
    SCOPED_TRACE(name);
    const Result r = ev40sim("run " + arm(name) + " --semihosting --quiet");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, std::string("hello from the board\nhost file: refused\nheap: ok\nargv[0]: ") + name + "\n");
    EXPECT_EQ(r.err, "on stderr\n");
  }
  // Without --semihosting the SWI is an exception like on the board: the program never ends by
  // itself (its SWI slot is empty), so only the time limit stops it.
  const Result plain = ev40sim("run " + arm("semihello_arm.elf") + " --until 0.01");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
}

// The chip leaves reset with its watchdog running; the boot ROM stops it, so a program that
// knows nothing of it (every newlib program) runs as long as it needs. A program that starts it
// and never feeds it is reset, and every reset says so on stderr, --quiet or not.
TEST(Ev40sim, WatchdogResetsOnlyProgramsThatStartIt) {
  const Result longer = ev40sim("run " + arm("boardtime.elf") + " --semihosting --quiet --until 20");
  EXPECT_EQ(longer.status, 5);
  EXPECT_EQ(longer.out, "x=de475a01 after at least 5 s\n");
  EXPECT_EQ(longer.err, "");

  const Result reset = ev40sim("run " + arm("wdtreset.elf") + " --semihosting --quiet --until 1");
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.out, "started\nstarted\nstarted\nstarted\n");
  const std::regex line(R"(ev40sim: board reset at t=0\.\d{6} s, cause: watchdog\n)");
  std::string err = reset.err;
  int lines = 0;
  for (std::smatch m; std::regex_search(err, m, line) && m.position() == 0; err = m.suffix()) ++lines;
  EXPECT_EQ(lines, 3) << reset.err;
  EXPECT_EQ(err, "") << reset.err;
}

}  // namespace
