/*
 * Routes the core's accesses to ROM, SDRAM or a device model, and adds the cycles of each to the
 * caller's BusCost. An access tests the two memories first; what is left goes to device_read or
 * device_write, which look the address up in a page table filled by map_device. Addresses where
 * nothing answers set the abort flag and go through one shared diagnostic routine. Two counters
 * run alongside: memory changes, and device accesses that a fast-forward could not repeat.
 * direct() hands out host pointers that bypass these paths, so its regions have to agree with what
 * the fetch functions do.
 */
#include "board/memmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ev40 {

namespace {

constexpr uint32_t kPageShift = 16;
// 0x0A400000 bytes of device space in 64 KiB pages give 2624 entries.
constexpr uint32_t kPages = (kDevicesEnd - kDevicesStart + 1) >> kPageShift;

// The unsigned subtraction wraps for addresses below the base, so one comparison tests both ends
// of the range.
inline bool in_rom(uint32_t a) { return a - kRomBase < kRomSize; }
inline bool in_sdram(uint32_t a) { return a - kSdramBase < kSdramSize; }

// Assembled byte by byte in little-endian order, so neither the host's byte order nor the
// pointer's alignment matters.
inline uint32_t load(const uint8_t* p, Width w) {
  switch (w) {
    case Width::Byte: return p[0];
    case Width::Half: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}
inline void store(uint8_t* p, uint32_t v, Width w) {
  p[0] = uint8_t(v);
  if (w == Width::Byte) return;
  p[1] = uint8_t(v >> 8);
  if (w == Width::Half) return;
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

const char* op_name(bool write, Width w, bool fetch) {
  if (fetch) return w == Width::Word ? "fetch32" : "fetch16";
  switch (w) {
    case Width::Byte: return write ? "write8" : "read8";
    case Width::Half: return write ? "write16" : "read16";
    default: return write ? "write32" : "read32";
  }
}

}  // namespace

// bus_kind_ is initialised from diag_, so diag_ must stay declared before it in the class.
MemoryMap::MemoryMap()
    : rom_(kRomSize), sdram_(kSdramSize), page_(kPages, 0), page_shared_(kPages, 0),
      bus_kind_(diag_.add_kind("bus diagnostics", Diagnostics::Repeat::Capped)) {}

bool MemoryMap::map_device(uint32_t base, uint32_t size, Device& dev, uint32_t wait_states) {
  // The order of the tests keeps the arithmetic from wrapping: size is non-zero before size - 1,
  // and base is at most kDevicesEnd before the last subtraction.
  if (size == 0 || base < kDevicesStart || base > kDevicesEnd || size - 1 > kDevicesEnd - base)
    return false;
  // Half-open ranges: a block that starts exactly where another ends is accepted.
  for (const Mapping& m : maps_)
    if (base < m.base + m.size && m.base < base + size) return false;
  maps_.push_back({base, size, &dev, 1 + wait_states});
  // Taken after the push, so it is the position plus one and 0 stays free to mean an empty page.
  // The push may move the vector, so a pointer from find() does not outlive a new mapping.
  const uint16_t index = uint16_t(maps_.size());
  // The last page comes from the last byte, not the end. Base 0x01C0FF00 with size 0x200 touches
  // pages 0 and 1.
  for (uint32_t p = (base - kDevicesStart) >> kPageShift; p <= (base + size - 1 - kDevicesStart) >> kPageShift; ++p) {
    if (page_[p] == 0) page_[p] = index;
    else page_shared_[p] = 1;
  }
  return true;
}

const MemoryMap::Mapping* MemoryMap::find(uint32_t addr) const {
  if (addr < kDevicesStart || addr > kDevicesEnd) return nullptr;
  const uint32_t p = (addr - kDevicesStart) >> kPageShift;
  if (page_[p] == 0) return nullptr;
  // With a single mapping on the page one comparison settles it, but that mapping may cover just
  // part of the page, so the address can still miss.
  if (!page_shared_[p]) {
    const Mapping& m = maps_[page_[p] - 1];
    return addr - m.base < m.size ? &m : nullptr;
  }
  for (const Mapping& m : maps_)
    if (addr - m.base < m.size) return &m;
  return nullptr;
}

const uint8_t* MemoryMap::host_ptr(uint32_t addr, uint32_t len) const {
  // Comparing len with the room left, rather than adding it to addr, keeps a huge length from
  // wrapping round into range.
  if (in_rom(addr) && len <= kRomSize - (addr - kRomBase)) return &rom_[addr - kRomBase];
  if (in_sdram(addr) && len <= kSdramSize - (addr - kSdramBase)) return &sdram_[addr - kSdramBase];
  return nullptr;
}

// Counts a change on each successful call, even if the caller then writes nothing; poke() uses the
// const overload to avoid that.
uint8_t* MemoryMap::host_ptr(uint32_t addr, uint32_t len) {
  uint8_t* p = const_cast<uint8_t*>(std::as_const(*this).host_ptr(addr, len));
  if (p) note_memory_change();
  return p;
}

std::string MemoryMap::placement_problem(uint32_t addr, uint64_t len) {
  // 64 bits wide, so a range running past the top of the address space does not wrap. The end is
  // exclusive: 0x100 bytes at 0x0C7FFE00 end at the slot table and are accepted, one more is
  // refused.
  const uint64_t end = uint64_t(addr) + len;  // exclusive
  if (len == 0) return "";
  const bool rom = addr >= kRomBase && end <= uint64_t(kRomBase) + kRomSize;
  const bool ram = addr >= kSdramBase && end <= uint64_t(kSdramBase) + kSdramSize;
  if (!rom && !ram) return "outside ROM and SDRAM";
  if (rom && addr < kBootRomReserved) return "over the boot ROM";
  if (ram && end > kSlotTable) return "over the handler slot table";
  return "";
}

void MemoryMap::diagnostic(const char* what, const char* op, uint32_t addr) {
  ++unrepeatable_;  // the line would be printed again on every repetition
  char line[160] = "";
  // Formatting and the PC lookup are skipped once the kind is silent, but report() still runs
  // because it keeps the count.
  if (diag_.wanted(bus_kind_))
    std::snprintf(line, sizeof line, "ev40sim: %s: %s at 0x%08x (pc 0x%08x)", what, op, addr, pc_ ? pc_() : 0u);
  diag_.report(bus_kind_, line);
}

uint32_t MemoryMap::device_read(uint32_t addr, Width w, BusCost& cost, bool fetch) {
  // Instruction fetches are never served by a device: they take the abort path even where one is
  // mapped, and the core gets 0.
  const Mapping* m = fetch ? nullptr : find(addr);
  if (!m) {
    cost.cycles += 1;
    cost.abort = true;
    diagnostic(fetch ? "prefetch abort" : "data abort", op_name(false, w, fetch), addr);
    return 0;
  }
  cost.cycles += m->cycles;
  // Asked before the read, so the device answers from the state this access meets.
  note_repeatable(*m, addr, w, false, 0);
  const uint32_t v = m->dev->read(addr - m->base, w);
  if (trace_) trace_({clock_ ? clock_->now() : 0, pc_ ? pc_() : 0, addr, v, w, false});
  return v;
}

void MemoryMap::device_write(uint32_t addr, uint32_t value, Width w, BusCost& cost) {
  // Tested before find(), which knows no ROM addresses and would turn the ignored write into an
  // abort.
  if (in_rom(addr)) {
    // Flash on bank 0 ignores plain writes; say so, since a program writing here has a bug.
    cost.cycles += kRomWait.n;
    diagnostic("write to ROM ignored", op_name(true, w, false), addr);
    return;
  }
  const Mapping* m = find(addr);
  if (!m) {
    cost.cycles += 1;
    cost.abort = true;
    diagnostic("data abort", op_name(true, w, false), addr);
    return;
  }
  cost.cycles += m->cycles;
  note_repeatable(*m, addr, w, true, value);
  if (trace_) trace_({clock_ ? clock_->now() : 0, pc_ ? pc_() : 0, addr, value, w, true});
  m->dev->write(addr - m->base, value, w);
}

// Sorts an access into one of two results: already unrepeatable now, which raises the counter, or
// repeatable until some later time, which can only lower the bound. Tracing makes each access
// unrepeatable, as its trace line would be missing from a skipped repetition.
void MemoryMap::note_repeatable(const Mapping& m, uint32_t addr, Width w, bool write, uint32_t value) {
  if (!watch_repeats_) return;
  const Picos until = trace_ ? Device::kNotRepeatable : m.dev->repeatable_until(addr - m.base, w, write, value);
  if (until <= (clock_ ? clock_->now() : 0)) ++unrepeatable_;
  else if (until < repeat_bound_) repeat_bound_ = until;
}

void MemoryMap::store_counted(uint8_t* p, uint32_t v, Width w) {
  // The value is masked to the width because load() returns no higher bits. Storing what is
  // already there leaves the change count alone.
  if (load(p, w) == (w == Width::Byte ? v & 0xFF : w == Width::Half ? v & 0xFFFF : v)) return;
  store(p, v, w);
  note_memory_change();
}

uint32_t MemoryMap::read8(uint32_t addr, bool seq, BusCost& cost) {
  if (in_sdram(addr)) {
    cost.cycles += seq ? kSdramWait.s : kSdramWait.n;
    return sdram_[addr - kSdramBase];
  }
  if (in_rom(addr)) {
    cost.cycles += seq ? kRomWait.s : kRomWait.n;
    // Indexing by the plain address works because kRomBase is 0.
    return rom_[addr];
  }
  return device_read(addr, Width::Byte, cost, false) & 0xFF;
}

uint32_t MemoryMap::read16(uint32_t addr, bool seq, BusCost& cost) {
  // Drops the low bit, so 0x0C000003 reads the halfword at 0x0C000002 and the last access stays
  // inside the memory.
  addr &= ~1u;
  if (in_sdram(addr)) {
    cost.cycles += seq ? kSdramWait.s : kSdramWait.n;
    return load(&sdram_[addr - kSdramBase], Width::Half);
  }
  if (in_rom(addr)) {
    cost.cycles += seq ? kRomWait.s : kRomWait.n;
    return load(&rom_[addr], Width::Half);
  }
  return device_read(addr, Width::Half, cost, false) & 0xFFFF;
}

uint32_t MemoryMap::read32(uint32_t addr, bool seq, BusCost& cost) {
  addr &= ~3u;
  if (in_sdram(addr)) {
    cost.cycles += seq ? kSdramWait.s : kSdramWait.n;
    return load(&sdram_[addr - kSdramBase], Width::Word);
  }
  if (in_rom(addr)) {
    cost.cycles += seq ? kRomWait.s : kRomWait.n;
    return load(&rom_[addr], Width::Word);
  }
  return device_read(addr, Width::Word, cost, false);
}

void MemoryMap::write8(uint32_t addr, uint8_t value, bool seq, BusCost& cost) {
  if (in_sdram(addr)) {
    cost.cycles += seq ? kSdramWait.s : kSdramWait.n;
    store_counted(&sdram_[addr - kSdramBase], value, Width::Byte);
    return;
  }
  // ROM needs no test here: device_write handles it.
  device_write(addr, value, Width::Byte, cost);
}

void MemoryMap::write16(uint32_t addr, uint16_t value, bool seq, BusCost& cost) {
  addr &= ~1u;
  if (in_sdram(addr)) {
    cost.cycles += seq ? kSdramWait.s : kSdramWait.n;
    store_counted(&sdram_[addr - kSdramBase], value, Width::Half);
    return;
  }
  device_write(addr, value, Width::Half, cost);
}

void MemoryMap::write32(uint32_t addr, uint32_t value, bool seq, BusCost& cost) {
  addr &= ~3u;
  if (in_sdram(addr)) {
    cost.cycles += seq ? kSdramWait.s : kSdramWait.n;
    store_counted(&sdram_[addr - kSdramBase], value, Width::Word);
    return;
  }
  device_write(addr, value, Width::Word, cost);
}

// With an empty list of ranges each fetch is passed on.
void MemoryMap::watch_fetch(uint32_t addr) const {
  for (const auto& [base, size] : fetch_allowed_)
    if (addr - base < size) return;
  fetch_outside_(addr);
}

uint32_t MemoryMap::fetch32(uint32_t addr, bool seq, BusCost& cost) {
  addr &= ~3u;
  if (fetch_outside_) watch_fetch(addr);
  // The source is asked anew at each fetch of this address; a result outside 0..25 falls through
  // to the word stored in ROM.
  if (addr == kIrqVector && vector_source_) {
    const int n = vector_source_();
    if (n >= 0 && n < kIrqSources) {
      // B <entry of source n>: the offset counts from the vector's address + 8, in words.
      const uint32_t entry = kIrqEntries + uint32_t(n) * kIrqEntryStride;
      cost.cycles += seq ? kRomWait.s : kRomWait.n;
      // Source 0 enters at 0x100: 0x100 - 0x20 = 0xE0, or 0x38 words, giving 0xEA000038. Source 25
      // enters at 0x420 and gives 0xEA000100.
      return 0xEA000000u | (((entry - (kIrqVector + 8)) >> 2) & 0x00FFFFFFu);
    }
  }
  if (in_sdram(addr) || in_rom(addr)) return read32(addr, seq, cost);
  return device_read(addr, Width::Word, cost, true);
}

uint32_t MemoryMap::fetch16(uint32_t addr, bool seq, BusCost& cost) {
  addr &= ~1u;
  if (fetch_outside_) watch_fetch(addr);
  if (in_sdram(addr) || in_rom(addr)) return read16(addr, seq, cost);
  return device_read(addr, Width::Half, cost, true);
}

DirectRegion MemoryMap::direct(uint32_t addr) {
  // SDRAM and ROM need nothing of the bus for data accesses: the core's loads and SDRAM stores
  // go straight to them (writes to ROM still come here, for their diagnostic). The boot ROM's
  // own code (its dispatchers, run on every exception) works on SDRAM, the slots and the
  // stacks, so it offers no data part and keeps SDRAM's; a program in ROM above it reads its
  // constants there. Where there is no direct path, the region still says what a fetch costs.
  DirectRegion r;
  // The ROM tests run from the highest start down, so each can omit its upper limit. The vectors
  // come last and get a null host, which keeps their fetches on the bus where fetch32 can replace
  // the one at 0x18.
  if (in_sdram(addr))
    r = {sdram_.data(), kSdramBase, kSdramSize, kSdramWait.n, kSdramWait.s, DirectRegion::ReadWrite};
  else if (in_rom(addr) && addr >= kBootRomReserved)
    r = {rom_.data() + kBootRomReserved, kBootRomReserved, kRomSize - kBootRomReserved, kRomWait.n,
         kRomWait.s, DirectRegion::Read};
  else if (in_rom(addr) && addr >= kVectorsSize)
    r = {rom_.data() + kVectorsSize, kVectorsSize, kBootRomReserved - kVectorsSize, kRomWait.n,
         kRomWait.s, DirectRegion::None};
  else if (in_rom(addr))
    r = {nullptr, 0, 0, kRomWait.n, kRomWait.s, DirectRegion::None};
  if (!fetch_outside_ || !r.host) return r;
  // Under a fetch watch the region ends where the allowed range does, so that leaving it comes
  // back here; outside every range there is no direct path at all. Data accesses keep the whole
  // memory (the watcher sees them through the core's data hooks).
  for (const auto& [base, size] : fetch_allowed_) {
    if (addr - base >= size) continue;
    // The data window is copied before host, base and size are narrowed below.
    r.data_host = r.host;
    r.data_base = r.base;
    r.data_size = r.size;
    // Intersects the allowed range with the memory; addr lies in both, so the result is not empty.
    // For SDRAM and a range of 0x1000 bytes at 0x0C010000, host moves on by 0x10000 and size
    // becomes 0x1000.
    const uint64_t lo = std::max<uint64_t>(base, r.base);
    const uint64_t hi = std::min<uint64_t>(uint64_t(base) + size, uint64_t(r.base) + r.size);
    r.host += lo - r.base;
    r.base = uint32_t(lo);
    r.size = uint32_t(hi - lo);
    return r;
  }
  return {nullptr, 0, 0, r.n_cycles, r.s_cycles, DirectRegion::None};
}

bool MemoryMap::peek(uint32_t addr, void* out, uint32_t len) const {
  // An empty range succeeds at any address and leaves out untouched.
  if (len == 0) return true;
  if (in_rom(addr) && len <= kRomSize - (addr - kRomBase)) {
    std::memcpy(out, &rom_[addr - kRomBase], len);
    return true;
  }
  if (in_sdram(addr) && len <= kSdramSize - (addr - kSdramBase)) {
    std::memcpy(out, &sdram_[addr - kSdramBase], len);
    return true;
  }
  return false;
}

bool MemoryMap::device_access(uint32_t addr, Width w, uint32_t& value, bool write) {
  const Mapping* m = find(addr);
  // The width serves as a byte count, so an access that starts in the block but runs past its end
  // is refused.
  if (!m || uint64_t(addr) + uint32_t(w) > uint64_t(m->base) + m->size) return false;
  if (write) m->dev->write(addr - m->base, value, w);
  else value = m->dev->debug_read(addr - m->base, w);
  return true;
}

bool MemoryMap::poke(uint32_t addr, const void* in, uint32_t len) {
  if (len == 0) return true;
  uint8_t* p = const_cast<uint8_t*>(std::as_const(*this).host_ptr(addr, len));
  if (!p) return false;
  // Identical bytes are not counted as a change, in line with store_counted.
  if (std::memcmp(p, in, len) == 0) return true;
  std::memcpy(p, in, len);
  note_memory_change();
  return true;
}

void MemoryMap::state(StateIO& io) {
  io.fixed(rom_, "memory");
  io.fixed(sdram_, "memory");
  // Noted after both memories are replaced, and not when saving, which alters nothing.
  if (io.loading()) note_memory_change();
}

}  // namespace ev40
