// What the GDB tests need around the real programs: an `ev40sim run ... --gdb 127.0.0.1:0` in
// its own process (the port it chose read from its first line on stderr), gdb-multiarch in
// batch mode against it, a raw socket for packets GDB would never send, and a temporary
// directory per test for every file.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace gdbtest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A directory of its own under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ev40gdb-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw harness::Failure("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Starts `argv` with stdin from `in` and stdout and stderr in files; returns the pid. With
// `own_group` it leads a process group of its own, as a shell's foreground job does, so that a
// signal can go to the whole group as a terminal's Ctrl-C does.
inline pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
                   const fs::path& in_file = "/dev/null", bool own_group = false) {
  const pid_t pid = fork();
  if (pid < 0) throw harness::Failure("fork failed");
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = out == err ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open(in_file.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for `pid` up to `seconds`; kills it (and reports -1) if it takes longer.
inline int wait_for(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The options that make a run write each of its outputs into `dir`, named by `tag` (TAG.jsonl,
// TAG.txt, TAG.wav, TAG.png, TAG.rec): a debugged run's files beside those of a plain run.
inline std::vector<std::string> output_options(const TempDir& dir, const std::string& tag) {
  return {"--events", (dir / (tag + ".jsonl")).string(), "--uart-out", (dir / (tag + ".txt")).string(),
          "--wav",    (dir / (tag + ".wav")).string(),   "--lcd-png",  (dir / (tag + ".png")).string(),
          "--record", (dir / (tag + ".rec")).string()};
}

// What differs between the files output_options() names for tags `a` and `b` (and a file
// missing or empty for `a`), one line each; empty when they are the same.
inline std::string output_differences(const TempDir& dir, const std::string& a, const std::string& b) {
  std::string diff;
  for (const char* ext : {".jsonl", ".txt", ".wav", ".png", ".rec"}) {
    const std::string x = slurp(dir / (a + ext)), y = slurp(dir / (b + ext));
    if (x.empty()) diff += std::string(ext) + " is empty\n";
    else if (x != y) diff += std::string(ext) + " differs (" + std::to_string(x.size()) + " vs " + std::to_string(y.size()) + " bytes)\n";
  }
  return diff;
}

// `ev40sim run ARGS` without a debugger, to its end (stdout in plain.out); its exit status.
inline int run_plain(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {harness::build_path("bin/ev40sim"), "run"};
  argv.insert(argv.end(), args.begin(), args.end());
  return wait_for(spawn(argv, dir / "plain.out", dir / "plain.err"), 30);
}

// A TCP port on 127.0.0.1 that was free a moment ago, for a program that takes a fixed one.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw harness::Failure("no free port");
  close(fd);
  return ntohs(a.sin_port);
}

// `ev40sim run ARGS --gdb ADDRESS` (any free port on 127.0.0.1 unless said), ready for a
// debugger once constructed.
class Board {
 public:
  Board(const TempDir& dir, std::vector<std::string> args, const std::string& address = "127.0.0.1:0") : dir_(dir) {
    std::vector<std::string> argv = {harness::build_path("bin/ev40sim"), "run"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--gdb", address});
    pid_ = spawn(argv, dir / "board.out", dir / "board.err");
    const std::regex line("waiting for a connection on (\\S+:([0-9]+))\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      std::smatch m;
      const std::string err = slurp(dir / "board.err");
      if (std::regex_search(err, m, line)) {
        printed_ = m[1];
        port_ = std::stoi(m[2]);
        return;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw harness::Failure("ev40sim ended before listening: " + err);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No destructor runs for a constructor that throws: the process is ended here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw harness::Failure("ev40sim did not start listening");
  }
  ~Board() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }
  // Where it said it listens, "HOST:PORT" ("[::1]:PORT" for IPv6), as GDB's target remote takes it.
  const std::string& printed() const { return printed_; }
  // The run's exit status once it ends by itself (-1: it did not within `seconds`).
  int wait(double seconds = 20) {
    const int s = wait_for(pid_, seconds);
    pid_ = -1;
    return s;
  }
  std::string err() const { return slurp(dir_ / "board.err"); }
  std::string out() const { return slurp(dir_ / "board.out"); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string printed_;
};

struct GdbRun {
  int status;
  std::string out;  // stdout and stderr of gdb
};

// gdb-multiarch in batch mode: connects to `target` (HOST:PORT), runs `commands`, and leaves.
// `elf` may be empty (no symbols).
inline GdbRun run_gdb(const TempDir& dir, const std::string& target, const std::string& elf,
                      const std::vector<std::string>& commands) {
  {
    std::ofstream f(dir / "commands.gdb");
    f << "set pagination off\nset confirm off\nset width 0\ntarget remote " << target << "\n";
    for (const std::string& c : commands) f << c << "\n";
  }
  std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx", "-x", (dir / "commands.gdb").string()};
  if (!elf.empty()) argv.push_back(elf);
  const pid_t pid = spawn(argv, dir / "gdb.out", dir / "gdb.out");
  const int status = wait_for(pid, 30);
  return {status, slurp(dir / "gdb.out")};
}
inline GdbRun run_gdb(const TempDir& dir, int port, const std::string& elf, const std::vector<std::string>& commands) {
  return run_gdb(dir, "127.0.0.1:" + std::to_string(port), elf, commands);
}

// A raw protocol client, for what GDB itself would never send.
class RawClient {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), small for a client
  // that is to stop reading.
  explicit RawClient(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw harness::Failure("connect failed");
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { close(fd_); }
  void send_raw(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw harness::Failure("send failed");
      off += size_t(n);
    }
  }
  // "$payload#cs" with a correct checksum (no escaping: the tests write what they mean).
  static std::string framed(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + payload + "#" + cs;
  }
  // A monitor command's output (qRcmd carries both in hex). Some run the board a long way first
  // ('goto 80' from the start): the reply is waited for up to `seconds`, the time a loaded host
  // may take, not the time it usually takes.
  std::string monitor(const std::string& command, double seconds = 60) {
    static const char digits[] = "0123456789abcdef";
    std::string packet = "qRcmd,";
    for (unsigned char c : command) packet += {digits[c >> 4], digits[c & 15]};
    send_raw(framed(packet));
    const std::string hex = reply(seconds).second;
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) text += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
  }
  // Everything that arrives until `done` says the text is complete, or `seconds` pass.
  template <class Done>
  std::string read_until(Done done, double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done(buf_) && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char b[8192];
      const ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n <= 0) break;
      buf_.append(b, size_t(n));
    }
    std::string s;
    s.swap(buf_);
    return s;
  }
  // The acknowledgement and the payload of the next reply ("+", "E01"), or the lone
  // acknowledgement when no packet follows it.
  std::pair<std::string, std::string> reply(double seconds = 5) {
    const std::string s = read_until([](const std::string& b) {
      const size_t hash = b.find('#');
      return (!b.empty() && b[0] == '-') || (hash != std::string::npos && b.size() >= hash + 3);
    }, seconds);
    const size_t dollar = s.find('$'), hash = s.find('#');
    const std::string ack = s.substr(0, std::min(dollar, s.size()));
    if (dollar == std::string::npos || hash == std::string::npos) return {ack, ""};
    return {ack, s.substr(dollar + 1, hash - dollar - 1)};
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace gdbtest
