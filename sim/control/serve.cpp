#include "control/serve.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/elf.h"
#include "session/session.h"

namespace ev40 {

ControlServer::ControlServer(const std::string& address) {
  check_control_address(address);
  if (address == "-") {
    in_ = 0;
    out_ = 1;
  } else {
    const std::string path = address.substr(5);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) throw InputError("--control " + address + ": " + path + " exists already");
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw InputError("--control " + address + ": " + std::strerror(errno));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    // Only the owner may drive the board: the socket is made with no access for anyone else.
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    const int err = errno;
    ::umask(old);
    if (!bound || ::listen(s, 4) != 0) {
      ::close(s);
      throw InputError("--control " + address + ": cannot listen: " + std::strerror(bound ? errno : err));
    }
    listen_fd_ = s;
    path_ = path;
  }
}

void ControlServer::start(Session& session, const ElfImage& image) {
  engine_ = std::make_unique<ControlEngine>(session, image);
  engine_->set_push([this](const std::string& line) { gone_ = gone_ || !send_line(line); });
  if (in_ >= 0) gone_ = !send_line(engine_->hello());
}

ControlServer::~ControlServer() {
  if (engine_) engine_->set_push(nullptr);
  if (listen_fd_ < 0) return;
  hang_up();
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

// Writes all of `text` and a line end; false once the peer has gone.
bool ControlServer::send_line(const std::string& text) {
  std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(out_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void ControlServer::hang_up() {
  if (listen_fd_ < 0 || in_ < 0) return;
  ::close(in_);
  in_ = out_ = -1;
  buf_.clear();
  skipping_ = 0;
}

void ControlServer::watch(std::vector<int>& fds) const { fds.push_back(in_ >= 0 ? in_ : listen_fd_); }

void ControlServer::poll(Session& s) {
  if (in_ < 0) {
    // On a socket, one program after another: the next one is taken once the last has gone.
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    in_ = out_ = c;
    gone_ = !send_line(engine_->hello());
  }
  pollfd p{in_, POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  bool ended = ready < 0 && errno != EINTR;
  if (ready > 0) {
    char chunk[65536];
    const ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n > 0) take(s, chunk, size_t(n));
    else ended = n == 0 || (errno != EINTR && errno != EAGAIN);
  }
  if (engine_->quit_asked()) s.end();
  if (!ended && !gone_) return;
  // The peer has gone: on stdin and stdout that ends the session, on a socket the next
  // program may connect.
  if (listen_fd_ < 0) s.end();
  else hang_up();
  gone_ = false;
}

// One read's bytes: each whole line a request, answered at once. A line longer than a request
// may be is answered once and skipped.
void ControlServer::take(Session& s, const char* chunk, size_t n) {
  size_t from = 0;
  for (size_t i = 0; i < n && !gone_ && !engine_->quit_asked() && !s.ending(); ++i) {
    if (chunk[i] != '\n') continue;
    if (!skipping_ && buf_.size() + (i - from) > kMaxRequestBytes) skipping_ = buf_.size();
    if (skipping_) {
      gone_ = !send_line(ControlEngine::too_large(skipping_ + i - from));
      skipping_ = 0;
    } else {
      buf_.append(chunk + from, i - from);
      if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
      if (buf_.find_first_not_of(" \t") != std::string::npos) gone_ = !send_line(engine_->handle(buf_));
    }
    buf_.clear();
    from = i + 1;
  }
  if (skipping_) {
    skipping_ += n - from;
  } else {
    buf_.append(chunk + from, n - from);
    if (buf_.size() > kMaxRequestBytes) {
      skipping_ = buf_.size();
      buf_.clear();
    }
  }
}

void check_control_address(const std::string& address) {
  if (address == "-") return;
  if (address.rfind("unix:", 0) != 0 || address.size() == 5)
    throw InputError("--control: expected - (stdin and stdout) or unix:PATH, got '" + address + "'");
  if (address.size() - 5 >= sizeof(sockaddr_un::sun_path))
    throw InputError("--control " + address + ": the socket path is longer than " +
                     std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
}

}  // namespace ev40
