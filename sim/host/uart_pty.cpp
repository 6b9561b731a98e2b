#include "host/uart_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/input_error.h"

namespace ev40 {

UartPty::UartPty() {
  int slave = -1;
  const auto fail = [&](const char* what) {
    const std::string why = std::strerror(errno);
    if (slave >= 0) ::close(slave);
    if (master_ >= 0) ::close(master_);
    throw InputError(std::string("--uart-pty: ") + what + ": " + why);
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("cannot open a pseudo-terminal");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("cannot unlock the pseudo-terminal");
  const char* name = ::ptsname(master_);
  if (!name) fail("no name for the pseudo-terminal");
  path_ = name;
  // Raw: no echo of the board's output back as input, no line editing, bytes unchanged. The
  // modes stay with the line; a terminal program sets its own and puts these back as it leaves.
  // Opening and closing the terminal side once also puts the line in its "nobody attached"
  // state, which is how attached() tells that a program has opened it.
  slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) fail("cannot open its terminal side");
  termios t;
  if (::tcgetattr(slave, &t) != 0) fail("cannot read the terminal's modes");
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(slave, TCSANOW, &t) != 0) fail("cannot set the terminal's modes");
  ::close(slave);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

UartPty::~UartPty() { ::close(master_); }

bool UartPty::attached() const { return wait_attached(0); }

bool UartPty::wait_attached(int ms) const {
  // While no program has the terminal side open, the master reports a hang-up at once; poll
  // cannot wait for that to end, so look again every few milliseconds.
  for (int waited = 0;; waited += 10) {
    pollfd p{master_, 0, 0};
    if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) return true;
    if (waited >= ms) return false;
    ::usleep(10'000);
  }
}

void UartPty::send(uint8_t byte) {
  while (::write(master_, &byte, 1) < 0 && errno == EINTR) {
  }
  // Anything else (a full buffer nobody reads) loses the byte, as a line does.
}

std::string UartPty::receive() {
  std::string got;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return got;  // nothing more now (EAGAIN), or nobody attached (EIO)
  }
}

}  // namespace ev40
