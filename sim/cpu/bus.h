// The ARM7TDMI's view of the world: a bus of 8-, 16- and 32-bit reads and writes, each of which
// reports how many cycles it took and whether the addressed slave signalled an abort.
#pragma once
#include <cstdint>

namespace ev40 {

// Accumulates the cost of the accesses of one instruction. `cycles` counts bus cycles (one plus
// the wait states of each access); `abort` is set when an access hit nothing or a slave refused it.
struct BusCost {
  uint32_t cycles = 0;
  bool abort = false;
};

// Plain memory the core may fetch from directly, bypassing the virtual calls: `host` points at the
// byte for guest address `base`, `size` bytes long. Fetches cost `n_cycles` (non-sequential) and
// `s_cycles` (sequential) each. A null `host` means "no direct path here; use fetch32/fetch16"; the
// cycles still say what a fetch there costs, for the pipeline refill after a branch into it.
//
// `data` lets the core's own loads (Read) or loads and stores (ReadWrite) in the region bypass
// the bus as well, at the same cycle costs, so a bus offers it only for plain memory whose every
// access it need not see. A store there that changes memory is counted (note_memory_change), one
// of the value already there is not. Everything else goes through the bus.
struct DirectRegion {
  enum Data : uint8_t { None, Read, ReadWrite };
  uint8_t* host = nullptr;
  uint32_t base = 0;
  uint32_t size = 0;
  uint8_t n_cycles = 1;
  uint8_t s_cycles = 1;
  Data data = None;
  // The data part where it is wider than the part fetches may use (a checker that watches every
  // fetch outside some ranges, but every data access through the core's hooks anyway): the whole
  // of the memory's host copy. Null: the data part is the fetch part.
  uint8_t* data_host = nullptr;
  uint32_t data_base = 0;
  uint32_t data_size = 0;
};

class Bus {
 public:
  virtual ~Bus() = default;

  // Data accesses. `seq` is true for the second and later transfers of a burst (LDM/STM).
  // Addresses are passed as the core computed them; the bus aligns them to the access size.
  virtual uint32_t read8(uint32_t addr, bool seq, BusCost& cost) = 0;
  virtual uint32_t read16(uint32_t addr, bool seq, BusCost& cost) = 0;
  virtual uint32_t read32(uint32_t addr, bool seq, BusCost& cost) = 0;
  virtual void write8(uint32_t addr, uint8_t value, bool seq, BusCost& cost) = 0;
  virtual void write16(uint32_t addr, uint16_t value, bool seq, BusCost& cost) = 0;
  virtual void write32(uint32_t addr, uint32_t value, bool seq, BusCost& cost) = 0;

  // Instruction fetches. An abort here is a prefetch abort (taken if the instruction executes).
  virtual uint32_t fetch32(uint32_t addr, bool seq, BusCost& cost) { return read32(addr, seq, cost); }
  virtual uint32_t fetch16(uint32_t addr, bool seq, BusCost& cost) { return read16(addr, seq, cost); }

  // Fast path for fetches; see DirectRegion. The default offers none.
  virtual DirectRegion direct(uint32_t /*addr*/) { return {}; }

  // Writes so far that changed a byte of memory; a store of the value already there is not one.
  // Fast-forward compares this count around a pass of the program, so every path that writes
  // memory must count here, a core's own fast path into a DirectRegion included.
  uint64_t memory_changes() const { return memory_changes_; }
  void note_memory_change() { ++memory_changes_; }
  // The count itself, for a core's translated code that counts its own stores.
  uint64_t* memory_change_counter() { return &memory_changes_; }

 private:
  uint64_t memory_changes_ = 0;
};

}  // namespace ev40
