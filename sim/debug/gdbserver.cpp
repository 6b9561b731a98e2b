#include "debug/gdbserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/input_error.h"
#include "session/session.h"

namespace ev40 {

namespace {

// Host time the board runs between looks at the socket while it runs: a Ctrl-C from the
// debugger is seen within it. Host time, not board time, so that a board let run goes as fast
// as a run without the debugger (its fast-forward jumping as far as it would there) and a
// paced one is not cut finer than its pace cuts it.
constexpr std::chrono::milliseconds kTurn{10};
constexpr unsigned kMaxDiagnostics = 100;
// How long one reply may take to leave for a client that does not read it.
constexpr std::chrono::seconds kSendLimit{2};

bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

}  // namespace

GdbServer::GdbServer(Session& session, const GdbAddress& where) : board_(session.board()), stub_(board_) {
  stub_.set_interrupted([this] { return interrupt_waiting(); });
  stub_.set_key_input([&session](int key, bool down) { session.key(key, down); });
  stub_.set_run_limits([&session] { return session.limits(); });
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(where.port);
  const std::string what = "--gdb " + where.text(where.port);
  if (int e = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &res); e != 0)
    throw InputError(what + ": " + gai_strerror(e));
  std::string error = "no address to listen on";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
      if (!is_loopback(ai->ai_addr))
        std::fprintf(stderr, "ev40sim: warning: --gdb %s: not a loopback address; whoever reaches it can control the board\n",
                     where.host.c_str());
      listen_fd_ = fd;
      break;
    }
    error = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(res);
  if (listen_fd_ < 0) throw InputError(what + ": cannot listen: " + error);
  std::fprintf(stderr, "ev40sim: gdb: waiting for a connection on %s\n", where.text(port_).c_str());
  std::fflush(stderr);
}

GdbServer::~GdbServer() {
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GdbServer::diagnostic(const std::string& line) {
  if (++diagnostics_ > kMaxDiagnostics) return;
  std::fprintf(stderr, "ev40sim: gdb: %s\n", diagnostics_ == kMaxDiagnostics ? "more problems; further ones are not shown" : line.c_str());
}

void GdbServer::poll(int timeout_ms) {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
  const int n = ::poll(fds, client_fd_ >= 0 ? 2 : 1, timeout_ms);
  if (n <= 0) return;
  if (fds[0].revents & POLLIN) accept_client();
  // fds was filled before accept_client() ran. For a client accepted just now, fds[1].fd is still
  // -1, so its data waits for the next poll.
  if (client_fd_ >= 0 && fds[1].fd == client_fd_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) receive();
}

void GdbServer::accept_client() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (client_fd_ >= 0) {
    // One debugger at a time: the second is turned away at once.
    diagnostic("a second connection refused: a debugger is already connected");
    ::close(fd);
    return;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  framer_ = rsp::Framer();
  stalled_ = {};
  if (running_) board_.cpu().step(0);
  running_ = free_run_ = false;  // a debugger that connects finds the board halted
}

void GdbServer::drop_client(const char* why) {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  stub_.end_session();
  board_.cpu().step(0);
  if (why) diagnostic(std::string("connection ") + why + "; the board runs on");
  running_ = true;
  free_run_ = false;
}

// The board waits while a reply goes out. A client that stops reading may keep it waiting
// kSendLimit in all, over as many replies as it takes them slowly, and is then dropped; once it
// has taken everything sent so far, the account starts again.
void GdbServer::send_raw(const std::string& bytes) {
  using Clock = std::chrono::steady_clock;
  if (int queued = 0; ioctl(client_fd_, SIOCOUTQ, &queued) == 0 && queued == 0) stalled_ = {};
  const auto start = Clock::now();
  const auto deadline = start + (kSendLimit - stalled_);
  bool waited = false;
  size_t off = 0;
  while (client_fd_ >= 0 && off < bytes.size()) {
    const ssize_t n = ::send(client_fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() > 0) {
        pollfd p{client_fd_, POLLOUT, 0};
        ::poll(&p, 1, int(left.count()));
        waited = true;
        continue;
      }
      drop_client("not reading what it is sent");
      return;
    }
    drop_client("lost while sending");
    return;
  }
  if (waited) stalled_ += Clock::now() - start;
}

// While the stub works on a long request: the debugger's interrupt byte, if it is the next
// thing on the line, is taken; anything else stays for the framer.
bool GdbServer::interrupt_waiting() {
  if (client_fd_ < 0) return false;
  uint8_t b = 0;
  if (::recv(client_fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) != 1 || b != 0x03) return false;
  return ::recv(client_fd_, &b, 1, MSG_DONTWAIT) == 1;
}

void GdbServer::send_packet(const std::string& payload) { send_raw(rsp::frame(payload)); }

void GdbServer::receive() {
  char buf[4096];
  const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    drop_client(n == 0 ? "closed by the debugger" : "lost");
    return;
  }
  std::vector<rsp::Framer::Item> items;
  framer_.feed(std::string_view(buf, size_t(n)), items);
  for (rsp::Framer::Item& it : items) {
    if (client_fd_ < 0 || killed_) return;
    switch (it.kind) {
      case rsp::Framer::Kind::Interrupt:
        if (running_) {
          board_.cpu().step(0);
          running_ = false;
          send_packet(stub_.interrupt_reply());
        }
        break;
      case rsp::Framer::Kind::BadChecksum:
        diagnostic("packet with a bad checksum dropped");
        if (!stub_.no_ack()) send_raw("-");
        break;
      case rsp::Framer::Kind::TooLong:
        diagnostic("packet longer than " + std::to_string(rsp::kMaxPacket) + " bytes dropped");
        if (!stub_.no_ack()) send_raw("+");
        send_packet("E01");
        break;
      case rsp::Framer::Kind::Packet: {
        if (!stub_.no_ack()) send_raw("+");
        const GdbStub::Response r = stub_.handle(it.data);
        if (r.reply) send_packet(*r.reply);
        switch (r.action) {
          case GdbStub::Action::None: break;
          case GdbStub::Action::Continue:
          case GdbStub::Action::Step:
            running_ = true;
            free_run_ = false;
            break;
          case GdbStub::Action::RunFree:
            running_ = true;
            free_run_ = true;
            break;
          case GdbStub::Action::Halt:
            if (running_) board_.cpu().step(0);
            running_ = free_run_ = false;
            break;
          case GdbStub::Action::Detach: drop_client(nullptr); break;
          case GdbStub::Action::Kill:
            killed_ = true;
            drop_client(nullptr);
            return;
        }
        break;
      }
    }
  }
}

void GdbServer::stopped(StopReason why) {
  if (why != StopReason::Debug && why != StopReason::Halted) return;
  if (client_fd_ < 0) return;  // nobody to tell: the board runs on
  if (free_run_) {
    // The debugger waits for no stop: an idle core is as without it; a breakpoint left in
    // halts the board for its next command.
    if (why == StopReason::Debug) {
      board_.cpu().step(0);
      running_ = free_run_ = false;
    }
    return;
  }
  if (why == StopReason::Halted)
    diagnostic("the core idles with nothing left to wake it; halted for the debugger");
  running_ = false;
  board_.cpu().step(0);
  send_packet(stub_.stop_reply(why));
}

void GdbServer::ended(int status) {
  if (client_fd_ < 0 || free_run_) return;  // a debugger at its prompt learns it from the closed line
  char buf[8];
  std::snprintf(buf, sizeof buf, "W%02x", unsigned(status) & 0xFF);
  send_packet(buf);
}

void GdbServer::poll(Session& s) {
  poll(0);
  if (killed_) s.end();
}

FrontEnd::HostTime GdbServer::turn_by(const Session&, HostTime host) const {
  return running_ ? host + kTurn : HostTime::max();
}

void GdbServer::watch(std::vector<int>& fds) const {
  fds.push_back(listen_fd_);
  if (client_fd_ >= 0) fds.push_back(client_fd_);
}

void GdbServer::ended(Session& s, StopReason why) {
  if (killed_ || s.interrupted()) return;
  const std::optional<int> status = s.board().exit_status();
  ended(why == StopReason::Exit && status ? *status : 0);
}

}  // namespace ev40
