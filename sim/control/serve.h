// The control protocol on a byte stream: JSON lines on stdin/stdout ("-"), or on a Unix socket
// ("unix:PATH") that programs connect to one after another, as a front-end of the session. The
// board runs only inside a request, so between requests it costs no host time.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "control/engine.h"
#include "session/frontend.h"

namespace ev40 {

// Checks a --control address ("-" or "unix:PATH"); throws InputError naming the problem.
void check_control_address(const std::string& address);

class ControlServer final : public FrontEnd {
 public:
  // Listens on `address` (before anything else of the run is set up, so that a refused address
  // leaves no file created or truncated). A socket path that exists already is refused
  // (InputError), never removed; the socket is made for its owner only and removed at the end.
  explicit ControlServer(const std::string& address);
  // Speaks for the session's board from now on; `image` is the identity snapshot files carry.
  void start(Session& session, const ElfImage& image);
  ~ControlServer() override;

  // Answers every whole request that has arrived; the session ends when the peer closes stdin
  // ("-") or a client sends quit.
  void poll(Session& s) override;
  // Between requests the board stands still.
  bool holds(const Session&) const override { return true; }
  void watch(std::vector<int>& fds) const override;

 private:
  bool send_line(const std::string& text);
  void take(Session& s, const char* chunk, size_t n);
  void hang_up();

  std::unique_ptr<ControlEngine> engine_;
  std::string path_;            // the socket's path; empty on stdin and stdout
  int listen_fd_ = -1, in_ = -1, out_ = -1;
  bool gone_ = false;           // the peer can no longer be written to
  std::string buf_;             // the request line read so far
  size_t skipping_ = 0;         // bytes of an over-long line seen so far; 0 while none is skipped
};

}  // namespace ev40
