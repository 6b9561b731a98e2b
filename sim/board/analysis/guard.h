// The memory guard (--guard): the board watches what the hardware cannot, through the core's
// debugger hooks, and reports each finding once per kind and place, as an event-log entry
// ("dev":"guard") and one diagnostic line with the time, the PC and the address:
//
//   rom-write     a program write to the boot ROM
//   code-write    a write to the image's code or read-only data (its non-writable sections)
//   asset-write   a write to an area a loaded asset occupies (protect())
//   slot-write    a write to the handler slot table that is not a whole word holding one of the
//                 image's functions (the way the firmware's own open/close and start-up
//                 functions install handlers); the boot ROM's own writes are not watched
//   stack         at a data access of code outside the boot ROM, the stack pointer of the
//                 current mode outside that mode's stack area, as the boot ROM lays them out
//                 (supervisor, IRQ, FIQ, abort, undefined); user and system mode have no area of
//                 their own. A pointer that leaves and comes back between two accesses is missed.
//   fetch         an instruction executed outside the image's segments and the boot ROM (once
//                 where the program arrives there, not for each instruction it runs there)
//
// Fast-forward goes on under the guard: a pass it skips repeats one that ran watched, so it
// holds no finding that was not already reported.
//
// In stop mode the first finding ends the run (Board::request_stop); the command line then
// exits with status 3. The core keeps its plain loop: the guard watches data accesses through
// the core's data hook and fetches through the memory map's fetch watch. It judges an access
// only by its place (the areas above, the slot table among them: stores only) and by the stack
// pointer against its mode's area, and tells the core so (AccessWatch): translated code then
// tests both itself and calls the guard only for the accesses that may be findings.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/diagnostics.h"
#include "board/image.h"
#include "board/memmap.h"
#include "core/time.h"
#include "cpu/arm7tdmi.h"

namespace ev40 {

class Board;
struct DataAccess;

class Guard {
 public:
  struct Finding {
    Picos t;
    uint32_t pc;
    uint32_t addr;  // the address written or fetched, or the stack pointer
    std::string kind;
    std::string what;  // the area, the slot or the mode
  };

  // Attaches to `board`'s core; `image` gives the code, the read-only data and the functions.
  Guard(Board& board, const ElfImage& image, bool stop_at_first);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Another area the program must not write, named in findings ("CERO.bmp").
  void protect(uint32_t addr, uint32_t size, std::string what);

  // What the guard judges by more than the place of an access, so that passes of a loop
  // counted instead of run (CountedLoop) would change its findings: a store into the handler
  // slot table is judged by the value stored, and the stack pointer at every access. A counted
  // loop keeps its counter out of both.
  static bool judges_store_value(uint32_t addr) { return addr - kSlotTable < kSlotTableEnd - kSlotTable; }
  static constexpr unsigned kCheckedRegister = 13;

  const std::vector<Finding>& findings() const { return findings_; }
  // Set once a finding stopped the run (stop mode).
  bool tripped() const { return tripped_; }

 private:
  struct Area {
    uint32_t addr, size;
    std::string kind, what;
  };
  void add_area(Area area);
  // What the guard must see: stores into its areas, any access with a stack out of its place.
  AccessWatch watch() const;
  void on_access(const DataAccess& a);
  void on_fetch_outside(uint32_t pc);
  void find(const char* kind, const std::string& what, uint32_t pc, uint32_t addr);

  Board& board_;
  bool stop_;
  bool tripped_ = false;
  uint32_t last_outside_ = 0;  // the last instruction fetched outside the image and the boot ROM
  std::vector<Area> areas_;  // written: findings
  const struct StackArea* stack_of_mode_[16] = {};  // by the low four mode bits; null: no area
  std::set<uint32_t> functions_;                     // values a slot may receive
  std::set<std::pair<std::string, uint32_t>> seen_;  // (kind, place) already reported
  std::vector<Finding> findings_;
  Diagnostics::Kind diag_kind_;
  int data_hook_ = 0;
};

}  // namespace ev40
