// The board's side of a GDB session, apart from any socket: answers the remote protocol's
// packets (registers, memory, breakpoints, watchpoints, monitor commands) and tells the server
// what to do next — resume, step, detach, end the run. Breakpoints and watchpoints live in the
// core's debug hooks, never in the board's memory.
//
// Registers as the target description gives them: r0..r15 (numbers 0..15) and cpsr (number 25),
// of the current mode; the 'g' packet carries those 17 in that order.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "host/keyscript.h"
#include "host/timeline.h"

namespace ev40 {

class GdbStub {
 public:
  enum class Action {
    None,      // stay halted
    Continue,  // run until a stop
    Step,      // one instruction (or into an exception's handler)
    Detach,    // run on without the debugger
    RunFree,   // run on, the debugger keeping its prompt and told of no stop
    Halt,      // stop a board let run that way
    Kill,      // end the run
  };
  struct Response {
    std::optional<std::string> reply;  // payload to send now (none: the reply is the next stop)
    Action action = Action::None;
  };

  explicit GdbStub(Board& board);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  // One packet's payload (as received, binary escapes still in) while the board is halted.
  Response handle(const std::string& packet);
  // The stop reply for the way Board::run just returned (StopReason::Debug: breakpoint, step or
  // watchpoint), or for an interrupt from the debugger (SIGINT).
  std::string stop_reply(StopReason why);
  std::string interrupt_reply();
  // The session ended (detach, kill or a dropped connection): breakpoints and watchpoints go.
  void end_session();
  // Acks were switched off by QStartNoAckMode in this session.
  bool no_ack() const { return no_ack_; }
  // The run's history: with one, GDB may execute backwards ('bs', 'bc') and the time-travel
  // monitor commands work; the debugger's writes are recorded in it.
  void set_timeline(Timeline* timeline) { timeline_ = timeline; }
  // Asked while a long request runs (a reverse-continue searching far back, a 'monitor goto'
  // far ahead): true ends it where it got to, as an interrupt ends a continue.
  void set_interrupted(std::function<bool()> f) { interrupted_ = std::move(f); }
  // The run's own limits (--until, --max-instructions): a 'monitor goto' ahead goes no further
  // than the run itself would.
  void set_run_limits(std::function<RunLimits()> f) { run_limits_ = std::move(f); }
  // Where `monitor keys` presses and releases keys (the session's key input); the keypad
  // itself until set.
  void set_key_input(std::function<void(int key, bool down)> f) { key_input_ = std::move(f); }

 private:
  struct Watch {
    char type;  // '2' write, '3' read, '4' access
    uint32_t addr, len;
  };
  std::string query(const std::string& p);
  static std::string xfer(const std::string& rest, std::string_view annex, std::string_view doc);
  std::string memory_map_xml() const;
  std::string monitor(const std::string& command);
  std::string read_registers();
  bool write_register(uint32_t n, uint32_t v);
  std::string read_memory(uint32_t addr, uint32_t len);
  bool write_memory(uint32_t addr, const std::vector<uint8_t>& bytes);
  bool store_memory(uint32_t addr, const std::vector<uint8_t>& bytes);
  // Going backwards: one boundary ('bs') or to the last breakpoint or watchpoint hit ('bc').
  std::string reverse(bool step);
  std::string reverse_continue();
  void hooks_out();
  void hooks_in();
  std::string time_travel(const std::string& verb, const std::string& arg);
  std::string breakpoint(const std::string& p, bool insert);
  void on_access(const DataAccess& a);
  void update_data_hook();
  // GDB's `load`: its sections written, then the PC put at their entry.
  void note_written(uint32_t addr, uint32_t len);
  void note_pc_written();
  // Called on every resume (continue, step, detach).
  void resuming();
  void start_loaded_image(uint32_t entry);

  Board& board_;
  std::function<void(int, bool)> key_input_;
  Timeline* timeline_ = nullptr;
  std::function<bool()> interrupted_;
  std::function<RunLimits()> run_limits_;
  bool no_ack_ = false;
  std::string last_stop_ = "S05";
  // Breakpoints by address: bit 0 set by Z0 (software), bit 1 by Z1 (hardware).
  std::map<uint32_t, uint8_t> breakpoints_;
  std::vector<Watch> watches_;
  int data_hook_ = 0;
  // The watchpoint the last instruction hit (kind and address), for the stop reply.
  std::optional<std::pair<char, uint32_t>> watch_hit_;
  std::vector<std::unique_ptr<KeyScript>> key_scripts_;  // from "monitor keys"
  Action monitor_action_ = Action::None;  // what the monitor command just handled asks for
  std::string memory_map_;  // built at the first request
  // Memory the debugger wrote since the board last ran, as [first, end) ranges: a PC written
  // into one of them is the entry of an image just loaded, not a jump.
  std::vector<std::pair<uint32_t, uint64_t>> written_;
  // The entry of the image loaded since the board last ran (bit 0: Thumb).
  std::optional<uint32_t> loaded_entry_;
};

}  // namespace ev40
