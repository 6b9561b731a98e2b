// What watches or drives a session's board: a view (terminal, browser), a debugger, a
// pseudo-terminal, a snapshot due at some moment, the console on stdout, a control client.
// The session's one loop (session/session.h) goes round in turns, and at each:
//
//   poll()       every front-end takes what arrived for it (keys, packets, requests), never
//                waiting; it may ask the session for board operations or to end
//   holds()      while any front-end holds the board it stands still, and the loop waits
//   wake_at()    the board runs to the earliest of the limits, the pacer's target and these
//   turn_by()    (or until the host's clock reaches the earliest of these)
//   stop_pc()    (and stops at a front-end's address on the way)
//   stopped()    every front-end hears why that run ended
//   look_at()    a paced board ahead of the host's clock waits until the earliest of these,
//   watch()      or until one of these descriptors has input
//   serve_until()  (or while a front-end with input of its own serves it)
//
// board_changed() whenever the board was changed from outside between runs (the reset button),
// and once at the end, ended(). Every member has a default that does nothing, so a front-end
// implements only what it takes part in. Front-ends are told in the order they were attached.
#pragma once
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "board/board.h"

namespace ev40 {

class Session;

class FrontEnd {
 public:
  using HostTime = std::chrono::steady_clock::time_point;
  static constexpr Picos kNever = std::numeric_limits<Picos>::max();

  virtual ~FrontEnd() = default;

  // Takes what has arrived since the last turn, without waiting.
  virtual void poll(Session&) {}
  // True while the board must stand still for this front-end (a debugger at its prompt).
  virtual bool holds(const Session&) const { return false; }
  // The board time by which this front-end must hear of the board again: no run goes past it.
  virtual Picos wake_at(const Session&) const { return kNever; }
  // The host moment by which this front-end wants its next turn while the board runs (a
  // debugger looking for Ctrl-C on its socket): the run ends there, wherever the board has got
  // to. Unlike wake_at() it does not cut the board's run into short stretches of board time,
  // which would cost a fast run its speed (HostTime::max(): no wish).
  virtual HostTime turn_by(const Session&, HostTime) const { return HostTime::max(); }
  // An address the board stops at for this front-end (a control client's "run to PC").
  virtual std::optional<uint32_t> stop_pc(const Session&) const { return std::nullopt; }
  // A run of the board ended for `why` (the board may have gone no further than it stood).
  virtual void stopped(Session&, StopReason) {}
  // The host moment this front-end wants its next turn by, while the loop waits for the host's
  // clock or for a front-end that holds the board (HostTime::max(): no wish).
  virtual HostTime look_at(const Session&, HostTime) const { return HostTime::max(); }
  // Descriptors whose input should end the loop's wait at once.
  virtual void watch(std::vector<int>&) const {}
  // A front-end whose input does not come on descriptors of its own (an event loop of a
  // library): serves it until `deadline` and returns true; false for one that has none.
  virtual bool serve_until(HostTime) { return false; }
  // The board was changed between runs (Session's board operations): what it shows may differ
  // from what its outputs said last.
  virtual void board_changed(Session&) {}
  // The session is over, for `why`; the board stands where it ended.
  virtual void ended(Session&, StopReason) {}
};

}  // namespace ev40
