// `ev40sim run --interactive` on a terminal: the board drawn live and paced to the host's
// clock, keys typed pressing the keypad; pause, reset, speed and help on keys of their own; q
// or Ctrl-C to leave.
#pragma once
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "session/frontend.h"

namespace ev40 {

class TerminalView;

// True when the interactive view can run: standard input and output are terminals.
bool interactive_possible();

// The view as a front-end of the session. q ends the session; so do a signal and Ctrl-C typed
// in it (which the raw terminal delivers as a byte), which sets `interrupted` to SIGINT as the
// signal would.
class TerminalFrontEnd final : public FrontEnd {
 public:
  TerminalFrontEnd(Session& session, volatile std::sig_atomic_t& interrupted);
  ~TerminalFrontEnd() override;
  // Takes the terminal (raw keyboard, alternate screen); false when it cannot.
  bool start();

  void poll(Session& s) override;
  Picos wake_at(const Session& s) const override;
  HostTime look_at(const Session& s, HostTime host) const override;
  void watch(std::vector<int>& fds) const override;
  void board_changed(Session&) override { redraw_ = true; }
  void ended(Session& s, StopReason why) override;

 private:
  using HostClock = std::chrono::steady_clock;
  void show(const Session& s);
  void changed() { last_change_ = HostClock::now(); }

  Board& board_;
  volatile std::sig_atomic_t& interrupted_;
  std::unique_ptr<TerminalView> view_;
  std::shared_ptr<TerminalView*> shown_;  // for the board's diagnostics, which outlive the view
  std::vector<SinkId> sinks_;
  // The last moment (host time) the board showed something new: a picture, a digit, the LEDs,
  // console text; the last turn and the last redraw.
  HostTime last_change_, turn_{}, last_draw_{};
  bool redraw_ = true;
  // Where the board came from when it last went back in time, said for a while on the status line.
  std::string jumped_;
  HostTime jumped_at_{};
};

}  // namespace ev40
