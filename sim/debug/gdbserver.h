// `--gdb [HOST:]PORT`: a GDB remote stub on a TCP socket, one connection at a time, as a
// front-end of the session: it holds the board while the debugger has it, and lets it run in
// turns a few milliseconds of host time long, between which it looks at the socket, while the
// debugger lets it run.
//
// The board is halted until a debugger connects and resumes it; simulated time does not pass
// while it is halted. A detach or a dropped connection lets the board run on (and the server
// waits for the next connection, which halts the board again); a kill ends the run.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "board/board.h"
#include "debug/gdbstub.h"
#include "debug/rsp.h"
#include "host/address.h"
#include "session/frontend.h"

namespace ev40 {

class GdbServer final : public FrontEnd {
 public:
  // Debugs the session's board, at `where`; prints where on stderr (and a warning for an
  // address that is not loopback). Throws InputError if it cannot.
  GdbServer(Session& session, const GdbAddress& where);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  uint16_t port() const { return port_; }
  // The run's history, for executing backwards (see GdbStub::set_timeline).
  void set_timeline(Timeline* timeline) { stub_.set_timeline(timeline); }
  // Looks at the sockets: a new connection, packets, an interrupt. Waits up to `timeout_ms`
  // for something to arrive (0: just looks).
  void poll(int timeout_ms);
  // Whether the board may run now: the debugger resumed it (or let it run with 'monitor
  // resume' or 'monitor reset run'), or none holds it (after a detach).
  bool running() const { return running_; }
  // Board::run returned `why` while running(): a stop of the debugger's (StopReason::Debug) is
  // reported and halts the board; other reasons are ignored here.
  void stopped(StopReason why);
  // The run came to one of its own ends (time limit, program exit): the debugger is told the
  // program exited with `status`.
  void ended(int status);
  // A debugger asked to end the run (kill).
  bool killed() const { return killed_; }

  // As a front-end: a kill ends the session; the board is held while the debugger has it; a
  // running board comes back to the socket every few milliseconds of host time.
  void poll(Session& s) override;
  bool holds(const Session&) const override { return !running_; }
  HostTime turn_by(const Session&, HostTime host) const override;
  void watch(std::vector<int>& fds) const override;
  void stopped(Session&, StopReason why) override { stopped(why); }
  void ended(Session& s, StopReason why) override;

 private:
  void accept_client();
  void drop_client(const char* why);
  void receive();
  void send_packet(const std::string& payload);
  bool interrupt_waiting();
  void send_raw(const std::string& bytes);
  void diagnostic(const std::string& line);

  Board& board_;
  GdbStub stub_;
  rsp::Framer framer_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  uint16_t port_ = 0;
  bool running_ = false;
  bool free_run_ = false;  // running by a monitor command, the debugger waiting for no stop
  bool killed_ = false;
  unsigned diagnostics_ = 0;
  // How long the client has kept the board waiting for it to take replies, since it last had
  // taken everything sent.
  std::chrono::steady_clock::duration stalled_{};
};

}  // namespace ev40
