#include "board/analysis/guard.h"

#include <cstdio>

#include "board/board.h"
#include "board/memmap.h"

namespace ev40 {

struct StackArea {
  uint32_t mode;
  const char* name;
  uint32_t bottom, top;  // the pointer may be anywhere in [bottom, top]; top is an empty stack
};
constexpr StackArea kStacks[] = {
    {0x13, "supervisor", kStackIrqTop, kStackSvcTop}, {0x12, "IRQ", kStackFiqTop, kStackIrqTop},
    {0x11, "FIQ", kStackAbtTop, kStackFiqTop},        {0x17, "abort", kStackUndTop, kStackAbtTop},
    {0x1B, "undefined", kStacksBottom, kStackUndTop},
};

namespace {

std::string hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}

}  // namespace

Guard::Guard(Board& board, const ElfImage& image, bool stop_at_first)
    : board_(board), stop_(stop_at_first) {
  diag_kind_ = board.diagnostics().add_kind("guard findings", Diagnostics::Repeat::Capped);
  for (const StackArea& s : kStacks) stack_of_mode_[s.mode & 0xF] = &s;
  add_area({kRomBase, kRomSize, "rom-write", "boot ROM"});
  for (const ElfRange& r : image.readonly) add_area({r.addr, r.size, "code-write", r.name});
  add_area({kSlotTable, kSlotTableEnd - kSlotTable, "slot-write", ""});
  std::vector<std::pair<uint32_t, uint32_t>> code{{kRomBase, kBootRomReserved}};
  for (const ElfSegment& s : image.segments) code.push_back({s.addr, s.memsz});
  for (const auto& [name, sym] : image.symbols)
    if (sym.type == 2) functions_.insert(sym.value);

  // No instruction hook: the core keeps its plain loop. Fetches are watched by the memory map,
  // whose direct path then ends at the image and the boot ROM; stacks at every data access.
  Arm7tdmi& cpu = board.cpu();
  // Every finding is reported once per kind and place, so a pass that repeats one already run
  // has nothing new to show, and fast-forward may skip it (HookRepeat): the same stores to the
  // same places with the same values, the same stack pointer in the same mode at each access,
  // the same fetches outside (the last of which last_outside_ keeps, as after any one pass).
  data_hook_ = cpu.add_data_hook([this](const DataAccess& a) { on_access(a); }, HookRepeat::SafeToSkip, watch());
  board.mem().set_fetch_watch(std::move(code), [this](uint32_t pc) { on_fetch_outside(pc); });
  cpu.flush_fetch_region();
}

Guard::~Guard() {
  board_.cpu().remove_data_hook(data_hook_);
  board_.mem().set_fetch_watch({}, {});
  board_.cpu().flush_fetch_region();
}

void Guard::protect(uint32_t addr, uint32_t size, std::string what) {
  if (!size) return;
  add_area({addr, size, "asset-write", std::move(what)});
  board_.cpu().watch_data_hook(data_hook_, watch());
}

AccessWatch Guard::watch() const {
  AccessWatch w;
  w.stores_only = true;
  for (const Area& area : areas_) w.ranges.push_back({area.addr, area.size});
  for (const StackArea& s : kStacks) w.stack[s.mode & 0xF] = {s.bottom, s.top};
  return w;
}

void Guard::on_access(const DataAccess& a) {
  // Called for the stores into an area and for the accesses made with a stack pointer outside
  // its mode's area (watch()).
  Arm7tdmi& cpu = board_.cpu();
  const uint32_t pc = cpu.current_pc();
  const bool boot_rom = pc - kRomBase < kBootRomReserved;
  // The boot ROM sets the stacks up and is trusted with them; everything after it must keep
  // each mode's pointer inside that mode's area.
  if (!boot_rom) {
    if (const StackArea* s = stack_of_mode_[cpu.cpsr() & 0xF]) {
      const uint32_t sp = cpu.r(13);
      if (sp < s->bottom || sp > s->top) find("stack", std::string(s->name) + " stack", pc, sp);
    }
  }
  if (!a.write) return;
  for (const Area& area : areas_) {
    if (a.addr - area.addr >= area.size) continue;
    if (area.kind == "slot-write") {
      if (boot_rom) return;
      if (a.size == 4 && functions_.count(a.value)) return;
      const uint32_t slot = (a.addr - kSlotTable) / 4;
      find("slot-write", "slot " + std::to_string(slot), pc, a.addr);
    } else {
      find(area.kind.c_str(), area.what, pc, a.addr);
    }
    return;
  }
}

void Guard::add_area(Area area) { areas_.push_back(std::move(area)); }

void Guard::on_fetch_outside(uint32_t pc) {
  // Once where the program went out, not for every instruction it then runs there.
  if (pc != last_outside_ + 4 && pc != last_outside_ + 2) find("fetch", "outside the image and the boot ROM", pc, pc);
  last_outside_ = pc;
}

void Guard::find(const char* kind, const std::string& what, uint32_t pc, uint32_t addr) {
  // One report per kind and place: the address for writes and fetches, the mode for stacks.
  const uint32_t place = std::string(kind) == "stack" ? board_.cpu().cpsr() & psr::M : addr;
  if (!seen_.insert({kind, place}).second) return;
  const Picos t = board_.now();
  findings_.push_back({t, pc, addr, kind, what});
  board_.log().emit(t, "guard", json_fields({{"kind", kind}, {"what", what}, {"pc", hex(pc)}, {"addr", hex(addr)}}));
  char line[200];
  std::snprintf(line, sizeof line, "ev40sim: guard: %s (%s) at t=%.6f s, pc %s, address %s", kind, what.c_str(),
                picos_to_seconds(t), hex(pc).c_str(), hex(addr).c_str());
  board_.diagnostics().report(diag_kind_, line);
  if (stop_ && !tripped_) {
    tripped_ = true;
    board_.request_stop();
  }
}

}  // namespace ev40
