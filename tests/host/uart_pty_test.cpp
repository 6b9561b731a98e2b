// UART0 on a pseudo-terminal with a real serial terminal program (picocom, run in tmux as a
// person would run it): the banner arrives on its screen, lines typed there reach the console
// driver's line reader, and the terminal program may leave and come back while the board runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "host/uart_pty.h"

namespace {

constexpr uint32_t kScratch = 0x0C300000;  // free SDRAM in the test image

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// picocom in a tmux session of its own, logging what it receives to a file.
class Picocom {
 public:
  Picocom(const std::string& port, const std::string& log) : sock_("ev40pty" + std::to_string(getpid())) {
    // Enter sends a line feed, as the console driver ends lines.
    tmux("new-session -d -s term -x 100 -y 30 'picocom -q -b 115200 --omap crlf --imap lfcrlf --logfile " + log +
         " " + port + "'");
  }
  ~Picocom() { quit(); }
  void type(const std::string& text) {
    tmux("send-keys -t term -l -- '" + text + "'");
    tmux("send-keys -t term Enter");
  }
  // Leaves picocom as a person does (C-a C-x) and waits until it has closed the line and its
  // session has ended.
  void quit() {
    if (gone_) return;
    tmux("send-keys -t term C-a C-x");
    for (int i = 0; i < 500 && tmux("has-session -t term"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tmux("kill-server");
    gone_ = true;
  }

 private:
  bool tmux(const std::string& args) {
    const std::string cmd = "tmux -L " + sock_ + " " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  std::string sock_;
  bool gone_ = false;
};

class UartPtyTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_.board().add_uart0_sink([this](uint8_t b) { pty_.send(b); }); }

  std::string path(const std::string& name) const { return dir_ / name; }

  // Waits (host time) until the terminal program has opened the line and bytes sent now reach
  // its log: it discards what is waiting on the line once after opening it, so a dot is sent
  // again until one arrives.
  bool ready(const std::string& log) {
    if (!pty_.wait_attached(10'000)) return false;
    for (int i = 0; i < 500; ++i) {
      pty_.send('.');
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!slurp(log).empty()) return true;
    }
    return false;
  }

  // Waits (host time) until the terminal program's log shows `text`.
  bool shows(const std::string& log, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (slurp(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Moves what was typed into UART0's receiver until a whole line has come.
  std::string receive_line() {
    std::string got;
    for (int i = 0; i < 200 && got.find('\n') == std::string::npos; ++i) {
      const std::string s = pty_.receive();
      got += s;
      if (s.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sim_.board().uart0().feed(got);
    return got;
  }

  harness::Sim sim_{harness::build_path("firmware/testimage.elf")};
  ev40::UartPty pty_;
  harness::TempDir dir_;
};

TEST_F(UartPtyTest, BannerAndTypedLinesThroughPicocom) {
  Picocom term(pty_.path(), path("log"));
  ASSERT_TRUE(ready(path("log"))) << "picocom did not open " << pty_.path();

  sim_.boot();
  sim_.call("sys_init");
  sim_.run_for(0.2);
  EXPECT_TRUE(shows(path("log"), "Zuvo Firmware 0.01")) << slurp(path("log"));

  term.type("hola, placa 7");
  EXPECT_EQ(receive_line(), "hola, placa 7\n");
  sim_.call("uart0_gets", {kScratch});
  EXPECT_EQ(sim_.cstring(kScratch), "hola, placa 7");

  term.type("-1234");
  EXPECT_EQ(receive_line(), "-1234\n");
  EXPECT_EQ(int32_t(sim_.call("uart0_getint")), -1234);
}

TEST_F(UartPtyTest, TerminalProgramMayLeaveAndComeBack) {
  sim_.boot();
  sim_.call("sys_init");
  auto say = [this](const std::string& s) {
    sim_.set_cstring(kScratch, s);
    sim_.call("uart0_puts", {kScratch});
    sim_.run_for(0.05);
  };
  {
    Picocom first(pty_.path(), path("log1"));
    ASSERT_TRUE(ready(path("log1")));
    say("primero\n");
    EXPECT_TRUE(shows(path("log1"), "primero"));
  }
  for (int i = 0; i < 100 && pty_.attached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(pty_.attached());
  // Nobody listens: the board goes on sending (and is not held up), the bytes are lost.
  say("sin nadie\n");
  EXPECT_EQ(pty_.receive(), "");

  Picocom second(pty_.path(), path("log2"));
  ASSERT_TRUE(ready(path("log2")));
  say("otra vez\n");
  EXPECT_TRUE(shows(path("log2"), "otra vez"));
  EXPECT_EQ(slurp(path("log2")).find("sin nadie"), std::string::npos);
}

}  // namespace
