// One run of the board and whatever watches or drives it. The session owns the board, its
// pace (host/pacer.h), the run's limits, the history to go back in, the keys people type and the
// board operations they ask for between runs; front-ends (session/frontend.h) attach to it, in
// any combination.
//
// run() is the only loop that runs the board: turn after turn it polls the front-ends, waits
// while any holds the board (or while a paced board is ahead of the host's clock), runs the
// board to the earliest of the limits, the pacer's target and the front-ends' wake-up times,
// and tells every front-end why the run stopped. A host that is asked to run the board (a Web
// Worker's slices, a control client's request) calls run_to() instead: the same loop body, one
// run at a time.
//
// The run ends at its limits (time, instructions, the stop address), when the program exits,
// when the core idles with nothing left to wake it and no front-end holds it, on a signal, or
// when a front-end calls end().
#pragma once
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "board/board.h"
#include "host/keystrokes.h"
#include "host/pacer.h"
#include "host/timeline.h"
#include "session/frontend.h"

namespace ev40 {

class Session {
 public:
  using HostClock = std::chrono::steady_clock;
  using HostTime = HostClock::time_point;

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Board& board() { return board_; }
  const Board& board() const { return board_; }
  Picos now() const { return board_.now(); }
  static HostTime host_now() { return HostClock::now(); }

  // ---- Set-up, before run() ----
  // Front-ends, told of everything in the order attached; each must outlive the run.
  void attach(FrontEnd& f) { front_ends_.push_back(&f); }
  // The run's own ends: time, instruction count, stop address. `interrupted` (a signal's flag,
  // set from its handler) ends the run as soon as the board sees it.
  void set_limits(const RunLimits& limits);
  const RunLimits& limits() const { return limits_; }
  void set_interrupt_flag(const volatile std::sig_atomic_t* flag);
  bool interrupted() const { return interrupt_ && *interrupt_; }
  // Keep the board to the host's clock (someone watches it, or types at its line). Otherwise
  // it runs as fast as it can.
  void keep_pace() { paced_ = true; }
  bool paced() const { return paced_; }
  // History to go back in, from the board as it is now (its inputs all wired by then).
  Timeline& keep_history(const Timeline::Limits& limits);
  Timeline* timeline() { return timeline_.get(); }

  // ---- The pace: 1x, 2x, 5x or as fast as it goes; paused and resumed ----
  const Pacer& pacer() const { return pacer_; }
  void set_paused(bool paused) { pacer_.set_paused(paused, now(), host_now()); }
  bool set_speed(int speed) { return pacer_.set_speed(speed, now(), host_now()); }
  void faster() { pacer_.faster(now(), host_now()); }
  void slower() { pacer_.slower(now(), host_now()); }
  // The pace starts afresh from here (the process was suspended, the board jumped).
  void rebase_pace() { pacer_.rebase(now(), host_now()); }

  // ---- Inputs from people: the views, the debugger's `monitor keys`, scripts ----
  // A key goes down or comes up on the keypad at once (a script's step, a control client).
  void key(int key, bool down);
  // A stroke typed: queued behind those waiting, each held long enough to be taken.
  void type_key(int key) { strokes_.type(key); }
  // A key a view holds down until it lets it go, as a stroke in the same queue.
  void hold_key(int key) { strokes_.hold(key); }
  void let_go_key(int key) { strokes_.let_go(key); }
  const KeyStrokes& strokes() const { return strokes_; }
  // A or C waiting for its checkout's digit, as the firmware sees it.
  const PendingCommand& pending() const { return pending_; }
  PendingCommand& pending() { return pending_; }

  // ---- Board operations between runs ----
  // The board changed from outside between two runs (the reset button, a snapshot loaded, a
  // jump in time) is changed through change_board(), so that the keys still waiting to be
  // typed and a command waiting for its digit are dropped, the pace starts afresh and every
  // front-end hears of it (FrontEnd::board_changed). A change that throws is not followed up
  // (the strokes are gone all the same).
  void change_board(const std::function<void(Board&)>& change);
  // The board's reset button: the chip restarts from the boot ROM, which enters the image
  // again.
  void reset_button();
  // Back to the latest moment at or before `t` the history can go to, and on from there as the
  // only future (Timeline::jump_to), the command waiting for its digit as it was then. Nothing
  // without history or a moment to go to.
  std::optional<Timeline::Jump> jump_to(Picos t);

  // Whether a front-end holds the board now (a debugger at its prompt).
  bool front_end_holds() const;

  // ---- Running ----
  // The loop, until the run ends; returns why (Request when a front-end or a signal ended it).
  StopReason run();
  // One turn's run of the board for a host that is asked to run it: to `until` at most, and no
  // further than the session's limits and the front-ends' wake-up times; stops at `pc` or a
  // front-end's address. The between-runs work is done and the front-ends told, as in run().
  StopReason run_to(Picos until, std::optional<uint32_t> pc = std::nullopt, bool may_end_at_repeat = false);
  // A front-end ends the run (quit, a debugger's kill, a client's quit): run() returns Request.
  void end() { ending_ = true; }
  bool ending() const { return ending_; }

 private:
  bool held() const { return (paced_ && pacer_.paused()) || front_end_holds(); }
  bool finished(StopReason why) const;
  Picos wake_at() const;
  HostTime turn_by(HostTime host) const;
  HostTime look_at(HostTime host) const;
  void wait(HostTime deadline);
  void wait_for_host();

  Board board_;
  Pacer pacer_;
  bool paced_ = false;
  RunLimits limits_;
  const volatile std::sig_atomic_t* interrupt_ = nullptr;
  KeyStrokes strokes_;
  PendingCommand pending_;
  std::unique_ptr<Timeline> timeline_;
  std::vector<FrontEnd*> front_ends_;
  bool ending_ = false;
};

}  // namespace ev40
