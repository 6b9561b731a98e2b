#include "control/serve.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/elf.h"

namespace ev40 {

namespace {

// How often a wait for the peer looks at the signal flag.
constexpr int kPollMillis = 200;

// Writes all of `text` and a line end; false once the peer has gone.
bool send_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// One connection: requests read from `in`, answers and events written to `out`, until the
// peer ends or quit. A line longer than a request may be is answered once and skipped.
void converse(ControlEngine& engine, int in, int out, const volatile std::sig_atomic_t& interrupted) {
  bool gone = !send_line(out, engine.hello());
  engine.set_push([&](const std::string& line) { gone = gone || !send_line(out, line); });
  std::string buf;
  size_t skipping = 0;  // bytes of an over-long line seen so far; 0 while none is skipped
  char chunk[65536];
  while (!gone && !engine.quit_asked() && !interrupted) {
    pollfd p{in, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMillis);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    size_t from = 0;
    for (size_t i = 0; i < size_t(n) && !gone && !engine.quit_asked(); ++i) {
      if (chunk[i] != '\n') continue;
      if (!skipping && buf.size() + (i - from) > kMaxRequestBytes) skipping = buf.size();
      if (skipping) {
        gone = !send_line(out, ControlEngine::too_large(skipping + i - from));
        skipping = 0;
      } else {
        buf.append(chunk + from, i - from);
        if (!buf.empty() && buf.back() == '\r') buf.pop_back();
        if (buf.find_first_not_of(" \t") != std::string::npos) gone = !send_line(out, engine.handle(buf));
      }
      buf.clear();
      from = i + 1;
    }
    if (skipping) {
      skipping += size_t(n) - from;
    } else {
      buf.append(chunk + from, size_t(n) - from);
      if (buf.size() > kMaxRequestBytes) {
        skipping = buf.size();
        buf.clear();
      }
    }
  }
  engine.set_push(nullptr);
}

}  // namespace

void check_control_address(const std::string& address) {
  if (address == "-") return;
  if (address.rfind("unix:", 0) != 0 || address.size() == 5)
    throw InputError("--control: expected - (stdin and stdout) or unix:PATH, got '" + address + "'");
  if (address.size() - 5 >= sizeof(sockaddr_un::sun_path))
    throw InputError("--control " + address + ": the socket path is longer than " +
                     std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
}

void serve_control(ControlEngine& engine, const std::string& address, const volatile std::sig_atomic_t& interrupted) {
  check_control_address(address);
  engine.set_interrupted([&interrupted] { return interrupted != 0; });
  if (address == "-") {
    converse(engine, 0, 1, interrupted);
    return;
  }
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
  while (!engine.quit_asked() && !interrupted) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    converse(engine, c, c, interrupted);
    ::close(c);
  }
  ::close(s);
  ::unlink(path.c_str());
}

}  // namespace ev40
