// The S3CEV40's address map as the core sees it: 2 MiB of ROM at 0, 8 MiB of SDRAM at
// 0x0C000000, and between them the chip's registers and the external banks, dispatched by address
// range to device models. Every fixed address the board, the boot ROM and the loader share is
// defined here, once.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "board/diagnostics.h"
#include "core/device.h"
#include "core/time.h"
#include "cpu/bus.h"

namespace ev40 {

// ---- Memories ----
constexpr uint32_t kRomBase = 0x00000000;
constexpr uint32_t kRomSize = 2u << 20;
constexpr uint32_t kSdramBase = 0x0C000000;
constexpr uint32_t kSdramSize = 8u << 20;
constexpr uint32_t kDevicesStart = 0x01C00000;
constexpr uint32_t kDevicesEnd = 0x0BFFFFFF;  // inclusive

// ---- Boot ROM layout (sim/board/bootrom/bootrom.S uses the same numbers) ----
// The eight exception vectors are fetched through the bus, never through the direct path, so
// that the fetch at 0x18 can be replaced by the interrupt controller's vectored branch. The
// dispatchers right after them run from the direct path like the rest of ROM.
constexpr uint32_t kVectorsSize = 0x20;
constexpr uint32_t kIrqVector = 0x18;
// Word the loader fills with the image's entry point (bit 0 set: Thumb). 0 = nothing loaded.
constexpr uint32_t kEntryWord = 0x20;
// A branch-to-self the harness uses as the return address of function calls.
constexpr uint32_t kReturnTrap = 0x24;
// One small dispatcher per interrupt source n (bit n of INTPND) at kIrqEntries + n * stride; in
// vectored mode the fetch at 0x18 becomes a branch to the requesting source's entry.
constexpr uint32_t kIrqEntries = 0x100;
constexpr uint32_t kIrqEntryStride = 0x20;
constexpr int kIrqSources = 26;
// Room reserved for the boot ROM at the bottom of ROM; nothing may be loaded over it.
constexpr uint32_t kBootRomReserved = 0x1000;

// ---- Top of SDRAM ----
// Handler slot table: exception slots at 0x0C7FFF00.., source n's slot at 0x0C7FFF20 + 4n. The
// whole last 256 bytes are kept free of loaded data.
constexpr uint32_t kSlotTable = 0x0C7FFF00;
constexpr uint32_t kSlotTableEnd = kSdramBase + kSdramSize;
constexpr uint32_t kSlotIrq = kSlotTable + 0x18;
constexpr uint32_t slot_of_source(int n) { return kSlotTable + 0x20 + 4u * uint32_t(n); }
// Stacks the boot ROM sets up, each growing down from its top, all between the last recording
// (which ends at 0x0C7DC1FF) and the slot table.
constexpr uint32_t kStackSvcTop = 0x0C7FFF00;  // 64 KiB
constexpr uint32_t kStackIrqTop = 0x0C7EFF00;  // 16 KiB
constexpr uint32_t kStackFiqTop = 0x0C7EBF00;  // 4 KiB
constexpr uint32_t kStackAbtTop = 0x0C7EAF00;  // 4 KiB
constexpr uint32_t kStackUndTop = 0x0C7E9F00;  // 4 KiB
constexpr uint32_t kStacksBottom = 0x0C7E8F00;

// ---- Wait states (the one place they are defined) ----
// Cycles of one access of any width: N for a non-sequential access, S for the following
// accesses of a burst (LDM/STM, sequential fetches).
//
//   region                               N   S   why
//   ROM          0x00000000..0x001FFFFF   4   4   16-bit flash on bank 0, no burst mode
//   SDRAM        0x0C000000..0x0C7FFFFF   2   1   row activation on N, page hits on S
//   chip regs    0x01C00000..0x01FFFFFF   2   2   one wait state on the internal bus
//   ext. banks   0x02000000..0x0BFFFFFF   per map_device (latch and keypad: 8, slow bank timing)
//   unmapped     anything else            1   1   the access aborts
struct WaitStates {
  uint8_t n, s;
};
constexpr WaitStates kRomWait{4, 4};
constexpr WaitStates kSdramWait{2, 1};
constexpr uint32_t kChipRegWaitStates = 1;
constexpr uint32_t kExtBankWaitStates = 7;

// One register access of a mapped device, for the on-demand trace.
struct RegAccess {
  Picos t;
  uint32_t pc;
  uint32_t addr;
  uint32_t value;
  Width width;
  bool write;
};

// The Bus the core runs on.
class MemoryMap : public Bus {
 public:
  MemoryMap();

  // Maps `dev` at [base, base + size) inside the device space; each access costs 1 + wait_states.
  // Returns false (and maps nothing) if the range leaves the device space or overlaps a mapping.
  bool map_device(uint32_t base, uint32_t size, Device& dev, uint32_t wait_states);

  // ROM and SDRAM contents, for snapshots; loading counts as a change of memory.
  void state(StateIO& io);
  uint8_t* rom() { return rom_.data(); }
  uint8_t* sdram() { return sdram_.data(); }
  // Host pointer for [addr, addr + len) in ROM or SDRAM, or null when the range is not all in one.
  // The writable pointer counts as a change of memory (see Bus::memory_changes), since whoever
  // asks for it may write there; readers use the const one.
  uint8_t* host_ptr(uint32_t addr, uint32_t len);
  const uint8_t* host_ptr(uint32_t addr, uint32_t len) const;
  // Why [addr, addr + len) cannot receive loaded data, or "" when it can.
  static std::string placement_problem(uint32_t addr, uint64_t len);

  // Context for diagnostics and the trace: the current PC and time.
  void set_context(std::function<uint32_t()> pc, const Clock* clock) {
    pc_ = std::move(pc);
    clock_ = clock;
  }
  // The board's diagnostics (unmapped accesses and writes to ROM are the bus's, one capped kind;
  // the board adds its own kinds). Lines go to stderr unless a sink is set.
  Diagnostics& diag() { return diag_; }
  void set_diagnostic_sink(std::function<void(const std::string&)> sink) { diag_.set_sink(std::move(sink)); }
  // The vectored-interrupt hook: returns the source whose entry the fetch at 0x18 branches to,
  // or -1 for the plain IRQ vector.
  void set_vector_source(std::function<int()> fn) { vector_source_ = std::move(fn); }
  void set_trace(std::function<void(const RegAccess&)> sink) { trace_ = std::move(sink); }
  // Fetch watch (the memory guard): while `outside` is set, the direct fetch path covers only the
  // `allowed` ranges (base, size), and every instruction fetched elsewhere goes through the bus
  // and is passed to `outside`. Call the core's flush_fetch_region() after changing it.
  void set_fetch_watch(std::vector<std::pair<uint32_t, uint32_t>> allowed, std::function<void(uint32_t)> outside) {
    fetch_allowed_ = std::move(allowed);
    fetch_outside_ = std::move(outside);
  }
  bool tracing() const { return bool(trace_); }
  // Bus diagnostics so far, shown or not.
  uint64_t diagnostics() const { return diag_.count(bus_kind_); }

  // For fast-forward: device accesses (and aborts, writes to ROM) so far that could not be
  // repeated unnoticed (see Device::repeatable_until; with the trace on, none can), and the
  // earliest time until which the others since the last reset_repeat_bound() stay repeatable.
  uint64_t unrepeatable_accesses() const { return unrepeatable_; }
  Picos repeat_bound() const { return repeat_bound_; }
  void reset_repeat_bound() { repeat_bound_ = UINT64_MAX; }
  // Whether anyone reads the two above: while not, device accesses do not ask the device.
  void watch_repeats(bool on) { watch_repeats_ = on; }

  uint32_t read8(uint32_t addr, bool seq, BusCost& cost) override;
  uint32_t read16(uint32_t addr, bool seq, BusCost& cost) override;
  uint32_t read32(uint32_t addr, bool seq, BusCost& cost) override;
  void write8(uint32_t addr, uint8_t value, bool seq, BusCost& cost) override;
  void write16(uint32_t addr, uint16_t value, bool seq, BusCost& cost) override;
  void write32(uint32_t addr, uint32_t value, bool seq, BusCost& cost) override;
  uint32_t fetch32(uint32_t addr, bool seq, BusCost& cost) override;
  uint32_t fetch16(uint32_t addr, bool seq, BusCost& cost) override;
  DirectRegion direct(uint32_t addr) override;

  // Side-effect-free access to ROM and SDRAM for the loader, the harness and semihosting.
  // Returns false when the range is not all inside one of them.
  bool peek(uint32_t addr, void* out, uint32_t len) const;
  bool poke(uint32_t addr, const void* in, uint32_t len);
  // A debugger's access to a device register: a read is the device's debug_read (it changes
  // nothing: a receive FIFO keeps its byte), a write the device sees as it would the program's;
  // no wait state, trace line or diagnostic comes of either. Returns false, touching nothing,
  // where no device is mapped.
  bool device_access(uint32_t addr, Width w, uint32_t& value, bool write);
  // Whether a device answers at `addr` (nothing is accessed).
  bool device_mapped(uint32_t addr) const { return find(addr) != nullptr; }
  // Every device's register block, (base, size), in the order mapped.
  std::vector<std::pair<uint32_t, uint32_t>> device_ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (const Mapping& m : maps_) r.emplace_back(m.base, m.size);
    return r;
  }

 private:
  struct Mapping {
    uint32_t base, size;
    Device* dev;
    uint32_t cycles;
  };
  const Mapping* find(uint32_t addr) const;
  uint32_t device_read(uint32_t addr, Width w, BusCost& cost, bool fetch);
  void device_write(uint32_t addr, uint32_t value, Width w, BusCost& cost);
  void diagnostic(const char* what, const char* op, uint32_t addr);
  void note_repeatable(const Mapping& m, uint32_t addr, Width w, bool write, uint32_t value);
  // A store into host memory, counted as a change only when it changes something.
  void store_counted(uint8_t* p, uint32_t v, Width w);

  // The memories start as zeros the host hands out untouched (calloc takes blocks this large
  // straight from the system): a page costs nothing until the board or the loader first uses it.
  template <class T>
  struct Zeroed {
    using value_type = T;
    Zeroed() = default;
    template <class U>
    Zeroed(const Zeroed<U>&) {}
    T* allocate(size_t n) {
      if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}  // already zero
    template <class U>
    bool operator==(const Zeroed<U>&) const { return true; }
  };
  std::vector<uint8_t, Zeroed<uint8_t>> rom_, sdram_;
  std::vector<Mapping> maps_;
  // Mappings by 64 KiB page of the device space: index into maps_ + 1 of the first mapping that
  // touches the page (0 = none); pages shared by several mappings fall back to a scan.
  std::vector<uint16_t> page_;
  std::vector<uint8_t> page_shared_;
  std::function<uint32_t()> pc_;
  const Clock* clock_ = nullptr;
  Diagnostics diag_;
  Diagnostics::Kind bus_kind_;
  std::function<int()> vector_source_;
  std::function<void(const RegAccess&)> trace_;
  std::vector<std::pair<uint32_t, uint32_t>> fetch_allowed_;
  std::function<void(uint32_t)> fetch_outside_;
  void watch_fetch(uint32_t addr) const;
  uint64_t unrepeatable_ = 0;
  Picos repeat_bound_ = UINT64_MAX;
  bool watch_repeats_ = true;
};

}  // namespace ev40
