// The control protocol's engine: requests from a program, evaluated on the board in simulated
// time, and the answers and events that go back. docs/control.md is the protocol as a client
// sees it; this is the contract of the piece that speaks it.
//
//   request   {"id": 7, "cmd": "run", "args": {"serial": "Abre la caja", "timeout": 2}}
//   answer    {"id": 7, "result": {"stopped": "serial", ...}}
//             {"id": 7, "error": {"code": "bad-args", "message": "..."}}
//   event     {"event": {"t": 6.1, "dev": "segs", ...}}   (after a subscribe)
//
// - Every request is answered exactly once, in the order the requests came; a malformed one
//   (not JSON, no id, an unknown command, bad arguments, an address outside memory) gets an
//   error and changes nothing on the board.
// - The board runs only inside a request (run, press, keys): between requests it stands still,
//   so what a client reads is what the board showed at the answer's time. The same requests
//   give the same answers on every run.
// - Inputs (keys, serial bytes, the reset button) reach the board through the paths every
//   other input takes, so --record and --events see them as they see any other.
// - Events pushed for a subscription come before the answer of the request that made them.
// - The board's console and event log are kept from the start; a cursor is a byte offset in
//   the console (its ISO-8859-1 bytes) or an index in the log, so a client can read what came
//   since any point without missing a byte.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/events.h"
#include "core/time.h"

namespace ev40 {

struct ElfImage;
class Session;

// The protocol's version, raised whenever a command changes its meaning or loses a member.
constexpr int kControlVersion = 1;
// The longest request read; a longer line is answered by a "too-large" error and skipped.
constexpr size_t kMaxRequestBytes = 1 << 20;

class ControlEngine {
 public:
  // Whether a request may name a file of the host (`lcd` and `snapshot.*` with `file`). Only
  // for channels that are the owner's alone (stdin, a Unix socket made for its owner): the
  // browser view's port is open to every local user, or to other machines.
  enum class HostFiles { allowed, refused };
  // Speaks for the session's board, which runs `image` (the identity snapshot files carry),
  // and runs it through the session (Session::run_to). Adds its observers to the board; the
  // session must outlive the engine.
  ControlEngine(Session& session, const ElfImage& image, HostFiles files = HostFiles::allowed);
  ~ControlEngine();
  ControlEngine(const ControlEngine&) = delete;
  ControlEngine& operator=(const ControlEngine&) = delete;

  // A paced session (Session::paced: a view keeps the board to the host's clock): the session's
  // loop runs the board, and the engine answers from the live board. A request that runs the
  // board (run, press, keys) is not answered by handle() then: it waits, one at a time, while
  // the loop runs; the loop stops its runs at wait_until() and wait_pc(), and after each run
  // advanced() gives the answer once its condition came or its limit was reached. pause,
  // resume and speed set the session's pace. Unpaced, the engine runs the board itself, inside
  // the request (Session::run_to).
  bool waiting() const;
  Picos wait_until() const;                  // the end of the waiting request's run, or the end of time
  std::optional<uint32_t> wait_pc() const;   // the PC it stops at, once the board has left it
  std::string advanced(StopReason why);      // its answer line once it is done, else ""
  void cancel();                             // its client has gone: it waits no more

  // The first line a client receives on connecting: the protocol's name and version.
  std::string hello() const;
  // Answers one request (a JSON text without its line end); the answer is one line without
  // its line end, or "" for a request that waits for a paced board. Events pushed meanwhile went to the push function first.
  std::string handle(std::string_view request);
  // The answer to a request line of `bytes` bytes, longer than kMaxRequestBytes, not read.
  static std::string too_large(size_t bytes);
  // Where events of a subscription go, one line each (without a line end).
  void set_push(std::function<void(const std::string&)> push) { push_ = std::move(push); }
  // A client asked the board to end (the quit command).
  bool quit_asked() const { return quit_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::function<void(const std::string&)> push_;
  bool quit_ = false;
};

}  // namespace ev40
