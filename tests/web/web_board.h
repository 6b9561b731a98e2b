// `ev40sim run cajas.elf --web 127.0.0.1:0` in its own process, and tabs of it on raw sockets
// that read everything they are sent, for the tests and the benchmark of the browser view.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"

namespace webtest {

using namespace std::chrono_literals;

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// `ev40sim run ELF --assets DIR --quiet --web 127.0.0.1:0 MORE...`, its stderr in a file.
// Throws std::runtime_error when it does not start serving.
class Board {
 public:
  Board(const std::string& sim, const std::string& elf, const std::string& assets,
        const std::vector<std::string>& more = {}) {
    char tmpl[] = "/tmp/ev40-web-load-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    err_ = tmpl;
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDWR);
      dup2(in, 0);
      dup2(in, 1);
      dup2(fd, 2);
      std::vector<std::string> argv = {sim, "run", elf, "--assets", assets, "--quiet", "--web", "127.0.0.1:0"};
      argv.insert(argv.end(), more.begin(), more.end());
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fd);
    const std::regex line("the board is on http://127\\.0\\.0\\.1:([0-9]+)/");
    for (const auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      std::smatch m;
      const std::string text = slurp(err_);
      if (std::regex_search(text, m, line)) {
        port = uint16_t(std::stoi(m[1]));
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
    }
    throw std::runtime_error("ev40sim did not start serving: " + slurp(err_));
  }
  ~Board() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unlink(err_.c_str());
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // What it printed on stderr so far.
  std::string stderr_text() const { return slurp(err_); }
  // Resident memory in MiB.
  double rss_mib() const {
    const std::string s = slurp("/proc/" + std::to_string(pid_) + "/status");
    const size_t at = s.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stod(s.substr(at + 6)) / 1024;
  }

  uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  std::string err_;
};

// A tab that reads everything; it keeps the simulated time and the pause of the last state and
// counts states.
class Tab {
 public:
  explicit Tab(const Board& b) : conn_(b.port) {
    if (!conn_.open_socket(b.host())) throw std::runtime_error("a tab could not open its socket");
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::optional<Conn::Frame> f = conn_.next_frame(100ms);
        if (!f || f->opcode != 1) continue;
        const size_t at = f->payload.find("\"t\":");
        if (at == std::string::npos) continue;
        seconds_ = std::stod(f->payload.substr(at + 4));
        paused_ = f->payload.find("\"paused\":true") != std::string::npos;
        ++states_;
      }
    });
  }
  ~Tab() {
    stop_ = true;
    thread_.join();
  }
  void send(const std::string& text) { conn_.send(Conn::text_frame(text)); }
  double seconds() const { return seconds_; }
  uint64_t states() const { return states_; }
  // Whether the last state said the board was paused.
  bool paused() const { return paused_; }

 private:
  Conn conn_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> seconds_{0};
  std::atomic<bool> paused_{false};
  std::atomic<uint64_t> states_{0};
};

// A tab sending `command` as fast as the kernel takes it (and reading nothing), until the
// object goes.
class Flood {
 public:
  Flood(const Board& b, const std::string& command) : conn_(b.port) {
    if (!conn_.open_socket(b.host())) throw std::runtime_error("the flooding tab could not open its socket");
    thread_ = std::thread([this, command] {
      std::string batch;
      for (int i = 0; i < 4096; ++i) batch += Conn::text_frame(command);
      while (!stop_ && conn_.send(batch)) sent_ += 4096;
    });
  }
  ~Flood() {
    stop_ = true;
    ::shutdown(conn_.fd(), SHUT_RDWR);  // a send blocked on a full socket returns
    thread_.join();
  }
  // Commands the kernel has taken so far.
  uint64_t sent() const { return sent_; }

 private:
  Conn conn_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
};

}  // namespace webtest
