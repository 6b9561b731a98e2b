// Raw clients of the browser view's server, for what a browser never does: sockets from a chosen
// loopback address, requests sent in pieces or not at all, WebSocket frames written as fast as
// the kernel takes them, a download that is not read.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace webtest {

using Clock = std::chrono::steady_clock;

// A TCP connection to 127.0.0.1:port from `source` (any address of 127/8: each is another
// peer to the server). Closed with the object.
class Conn {
 public:
  Conn(uint16_t port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close();
      return;
    }
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
  }
  ~Conn() { close(); }
  Conn(Conn&& o) noexcept : fd_(o.fd_), in_(std::move(o.in_)) { o.fd_ = -1; }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // A smaller receive buffer, so that a client that stops reading is felt sooner (set before
  // the data comes).
  void set_receive_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  bool send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Reads what is there (waiting up to `wait` for the first bytes) into the buffer. False once
  // the connection has ended and nothing more came.
  bool fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) <= 0) return true;
    char b[65536];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    in_.append(b, size_t(n));
    return true;
  }
  bool ended() const { return ended_; }

  // Everything received until `done(buffer)` holds, the connection ends or `timeout` passes.
  template <class Done>
  const std::string& read_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = Clock::now() + timeout;
    while (!done(in_) && Clock::now() < end && fill(std::chrono::milliseconds(20))) {
    }
    return in_;
  }
  std::string& received() { return in_; }

  // An HTTP response's status code, once its header has come (0 if it never did).
  int status(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    read_until([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, timeout);
    if (in_.rfind("HTTP/1.1 ", 0) != 0 || in_.size() < 12) return 0;
    return std::stoi(in_.substr(9, 3));
  }

  // ---- WebSocket ----

  // The opening handshake of the view's socket, as a page of `host` sends it; not `finished`,
  // without the empty line that ends it.
  bool upgrade_request(const std::string& host, bool finished = true) {
    return send("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Origin: http://" + host + "\r\n" + (finished ? "\r\n" : ""));
  }
  // A handshake, its answer read; true for 101 (the buffer keeps what followed it).
  bool open_socket(const std::string& host) {
    if (!upgrade_request(host) || status() != 101) return false;
    in_.erase(0, in_.find("\r\n\r\n") + 4);
    return true;
  }

  // A client's text frame (masked, as clients must).
  static std::string text_frame(const std::string& payload) {
    std::string f(1, char(0x81));
    const size_t n = payload.size();
    if (n < 126) {
      f += char(0x80 | n);
    } else {
      f += char(0x80 | 126);
      f += char(n >> 8);
      f += char(n);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < n; ++i) f += char(payload[i] ^ mask[i & 3]);
    return f;
  }

  struct Frame {
    int opcode;
    std::string payload;
  };
  // The next whole frame from the server, if one has come within `timeout`.
  std::optional<Frame> next_frame(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      if (std::optional<Frame> f = take_frame()) return f;
      if (Clock::now() >= end || !fill(std::chrono::milliseconds(20))) return std::nullopt;
    }
  }

 private:
  std::optional<Frame> take_frame() {
    if (in_.size() < 2) return std::nullopt;
    const auto b = [&](size_t i) { return uint8_t(in_[i]); };
    uint64_t n = b(1) & 0x7F;
    size_t at = 2;
    if (n == 126) {
      if (in_.size() < 4) return std::nullopt;
      n = uint64_t(b(2)) << 8 | b(3);
      at = 4;
    } else if (n == 127) {
      if (in_.size() < 10) return std::nullopt;
      n = 0;
      for (int i = 0; i < 8; ++i) n = n << 8 | b(2 + i);
      at = 10;
    }
    if (in_.size() < at + n) return std::nullopt;
    Frame f{b(0) & 0x0F, in_.substr(at, n)};
    in_.erase(0, at + n);
    return f;
  }

  int fd_ = -1;
  std::string in_;
  bool ended_ = false;
};

}  // namespace webtest
