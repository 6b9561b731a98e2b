// `--gdb [HOST:]PORT`: a GDB remote stub on a TCP socket, one connection at a time, and the run
// loop that lets the board run in slices between looks at the socket.
//
// The board is halted until a debugger connects and resumes it; simulated time does not pass
// while it is halted. A detach or a dropped connection lets the board run on (and the server
// waits for the next connection, which halts the board again); a kill ends the run.
//
// For a view that has its own loop (the browser view, say): construct a GdbServer, and in that
// loop call poll(0), run the board while running(), and hand every stop of Board::run to
// stopped() or ended().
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
#include "host/debugger.h"

namespace ev40 {

class GdbServer final : public Debugger {
 public:
  // Listens at `where`; prints where on stderr (and a warning for an address that is not
  // loopback). Throws InputError if it cannot.
  GdbServer(Board& board, const GdbAddress& where);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  uint16_t port() const { return port_; }
  // The run's history, for executing backwards (see GdbStub::set_timeline).
  void set_timeline(Timeline* timeline) { stub_.set_timeline(timeline); }
  // Looks at the sockets: a new connection, packets, an interrupt. Waits up to `timeout_ms`
  // for something to arrive (0: just looks).
  void poll(int timeout_ms) override;
  // Whether the board may run now: the debugger resumed it (or let it run with 'monitor
  // resume' or 'monitor reset run'), or none holds it (after a detach).
  bool running() const override { return running_; }
  // Board::run returned `why` while running(): a stop of the debugger's (StopReason::Debug) is
  // reported and halts the board; other reasons are ignored here.
  void stopped(StopReason why) override;
  // The run came to one of its own ends (time limit, program exit): the debugger is told the
  // program exited with `status`.
  void ended(int status) override;
  // A debugger asked to end the run (kill).
  bool killed() const override { return killed_; }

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

// The run loop of `ev40sim run --gdb`: until a stop condition of `lim`, a kill from the
// debugger, or `interrupted` (the process's SIGINT). `between` is the host's own work between
// two slices of the board (a pseudo-terminal, a snapshot due); no slice runs past `*pause_at`.
// `paced`: while the debugger lets it run, the board keeps to the host's clock (its pace
// starting afresh at every resume); otherwise it runs as fast as the host allows.
StopReason run_with_gdb(Board& board, GdbServer& server, const RunLimits& lim,
                        const volatile std::sig_atomic_t& interrupted,
                        const std::function<void()>& between = {}, const Picos* pause_at = nullptr,
                        bool paced = false);

}  // namespace ev40
