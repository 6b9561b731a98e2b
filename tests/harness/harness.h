// The test harness: a simulated board with an image loaded, and what tests need to drive it and
// look inside — symbols, memory and variables, running by cycles, time or up to an address, and
// calling a firmware function by name.
//
//   harness::Sim sim(harness::build_path("firmware/testimage.elf"));
//   sim.boot();                                  // boot ROM until the image's entry point
//   sim.call("sys_init");
//   sim.call("uart0_putint", {uint32_t(-7)});
//
// Failures that make the rest of a test meaningless (missing image or symbol, a call that never
// returns) throw harness::Failure, which GoogleTest reports with its message.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "host/elf.h"
#include "host/keyscript.h"

namespace harness {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// EV40_BUILD_DIR "/" + rel, e.g. build_path("firmware/cajas.elf").
std::string build_path(const std::string& rel);
// EV40_SOURCE_DIR "/" + rel and EV40_SHARED_DIR "/" + rel.
std::string source_path(const std::string& rel);
std::string shared_path(const std::string& rel);

// A fresh directory under /tmp for one test's files (tests run in parallel), removed with all
// it holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Diagnostics the board printed (unmapped accesses and the like), captured instead of stderr.
struct Diagnostics {
  std::vector<std::string> lines;
};

class Sim {
 public:
  // A board with only its boot ROM.
  Sim();
  // A board with `elf_path` loaded (not yet run).
  explicit Sim(const std::string& elf_path);

  ev40::Board& board() { return *board_; }
  ev40::Arm7tdmi& cpu() { return board_->cpu(); }
  ev40::EventLog& log() { return board_->log(); }
  const ev40::ElfImage& image() const { return image_; }
  // The board's diagnostic lines so far.
  const std::vector<std::string>& diagnostics() const { return diag_->lines; }

  void load(const std::string& elf_path);
  void load_raw(const std::string& path, uint32_t addr);

  // ---- Symbols ----
  bool has(const std::string& name) const;
  // Address of a symbol (for a Thumb function with bit 0 set). Throws Failure if missing.
  uint32_t sym(const std::string& name) const;
  uint32_t sym_size(const std::string& name) const;

  // ---- Memory (ROM and SDRAM, no side effects; device registers through reg/set_reg) ----
  uint8_t u8(uint32_t addr) const;
  uint16_t u16(uint32_t addr) const;
  uint32_t u32(uint32_t addr) const;
  std::vector<uint8_t> bytes(uint32_t addr, uint32_t n) const;
  std::string cstring(uint32_t addr, uint32_t max = 4096) const;
  void set_u8(uint32_t addr, uint8_t v);
  void set_u16(uint32_t addr, uint16_t v);
  void set_u32(uint32_t addr, uint32_t v);
  void set_bytes(uint32_t addr, const std::vector<uint8_t>& b);
  // `s` and its terminating NUL.
  void set_cstring(uint32_t addr, const std::string& s);
  // Variables by name.
  uint8_t u8(const std::string& sym) const { return u8(this->sym(sym)); }
  uint16_t u16(const std::string& sym) const { return u16(this->sym(sym)); }
  uint32_t u32(const std::string& sym) const { return u32(this->sym(sym)); }
  void set_u8(const std::string& sym, uint8_t v) { set_u8(this->sym(sym), v); }
  void set_u16(const std::string& sym, uint16_t v) { set_u16(this->sym(sym), v); }
  void set_u32(const std::string& sym, uint32_t v) { set_u32(this->sym(sym), v); }
  // Presses played on the board's keypad: load a list, see whether it has played out.
  ev40::KeyScript& keys() { return *keys_; }
  const ev40::KeyScript& keys() const { return *keys_; }

  // A device register read or written through the bus, with the device's side effects (the
  // access appears in the register trace like one of the program's).
  uint32_t reg(uint32_t addr);
  void set_reg(uint32_t addr, uint32_t v);

  // ---- Running ----
  ev40::Picos now() const { return board_->now(); }
  double seconds() const { return ev40::picos_to_seconds(board_->now()); }
  ev40::StopReason run_cycles(uint64_t n) { return board_->run_cycles(n); }
  ev40::StopReason run_until(ev40::Picos t) { return board_->run_until(t); }
  ev40::StopReason run_for(double seconds);
  // Runs until the PC is about to execute `addr` (a symbol's Thumb bit is ignored). False if it
  // did not get there within `max_cycles`.
  bool run_until_pc(uint32_t addr, uint64_t max_cycles = 100'000'000);
  bool run_until_pc(const std::string& sym, uint64_t max_cycles = 100'000'000);
  // Resets the board and runs the boot ROM up to the image's entry point. Throws if it does not
  // arrive.
  void boot();

  // Calls a function with up to eight integer arguments (r0..r3, the rest on the stack as the
  // procedure call standard places them) and returns r0 once it returns
  // (to a trap in ROM given as its lr). Afterwards the registers, flags and the PC are as before
  // the call, while the mode and the interrupt masks stay as the function left them (a call of
  // sys_init leaves IRQs enabled). After boot() calls run in supervisor mode on the boot ROM's
  // stack. Interrupts are taken while the function runs. Stopped inside an exception handler
  // (an interrupt's dispatch, for instance), the core first runs until the handler has returned.
  // Throws Failure if it has not returned within `max_seconds` of simulated time.
  uint32_t call(const std::string& fn, std::initializer_list<uint32_t> args = {}, double max_seconds = 30.0);
  uint32_t call_addr(uint32_t fn, std::initializer_list<uint32_t> args = {}, double max_seconds = 30.0);

  // All event-log entries since construction (or the last clear_events()).
  const std::vector<ev40::LogEntry>& events() const { return events_; }
  std::vector<ev40::LogEntry> events_of(const std::string& dev) const;
  void clear_events() { events_.clear(); }
  // Every byte UART0 put on the line in those entries, in order.
  std::string console() const;

  // Register accesses to devices, recorded while tracing is on.
  void trace(bool on);
  const std::vector<ev40::RegAccess>& accesses() const { return accesses_; }
  // Writes (or reads) recorded for one register address, in order.
  std::vector<ev40::RegAccess> accesses_at(uint32_t addr, bool writes = true) const;
  void clear_accesses() { accesses_.clear(); }

 private:
  void init();
  std::unique_ptr<ev40::Board> board_;
  std::unique_ptr<Diagnostics> diag_;
  ev40::ElfImage image_;
  std::vector<ev40::LogEntry> events_;
  std::vector<ev40::RegAccess> accesses_;
  std::unique_ptr<ev40::KeyScript> keys_;  // after board_: it goes first
};

}  // namespace harness
