// A bus for the core's tests: a few RAM/ROM regions at chosen addresses, optional wait states,
// addresses that abort, and a log of data accesses. Unmapped addresses read 0 and ignore writes
// unless they are marked to abort.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/bus.h"

namespace ev40::test {

class TestBus : public Bus {
 public:
  struct Region {
    uint32_t base = 0;
    std::vector<uint8_t> mem;
    bool writable = true;
    bool direct = true;  // offered to the core's fetch fast path
    uint32_t wait = 0;   // wait states per access
    // Offered to the core's data fast path as well (those accesses skip on_access and io_read).
    DirectRegion::Data data = DirectRegion::None;
  };
  struct Access {
    uint32_t addr;
    uint32_t value;
    int size;
    bool write;
    bool operator==(const Access&) const = default;
  };

  Region& add(uint32_t base, uint32_t size, bool writable = true, bool direct = true,
              uint32_t wait = 0) {
    regions_.push_back(Region{base, std::vector<uint8_t>(size), writable, direct, wait});
    return regions_.back();
  }

  // The i-th region added.
  Region& nth(size_t i) { return regions_[i]; }

  // Data accesses in [lo, hi] signal an abort (and read 0 / are not performed).
  void abort_range(uint32_t lo, uint32_t hi) { abort_lo_ = lo; abort_hi_ = hi; }
  // Fetches in [lo, hi] signal an abort.
  void fetch_abort_range(uint32_t lo, uint32_t hi) { fabort_lo_ = lo; fabort_hi_ = hi; }

  // Called for reads of a halfword or word at an address no region holds (device registers).
  std::function<uint32_t(uint32_t addr)> io_read;
  // Called after every data access (tests that look at bus traffic).
  std::function<void(const Access&)> on_access;

  void poke32(uint32_t a, uint32_t v) { for (int i = 0; i < 4; ++i) poke8(a + i, uint8_t(v >> (8 * i))); }
  void poke16(uint32_t a, uint16_t v) { poke8(a, uint8_t(v)); poke8(a + 1, uint8_t(v >> 8)); }
  void poke8(uint32_t a, uint8_t v) { if (uint8_t* p = at(a)) *p = v; }
  uint32_t peek32(uint32_t a) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) if (uint8_t* p = at(a + i)) v |= uint32_t(*p) << (8 * i);
    return v;
  }

  uint32_t read8(uint32_t a, bool, BusCost& k) override { return read(a, 1, k); }
  uint32_t read16(uint32_t a, bool, BusCost& k) override { return read(a & ~1u, 2, k); }
  uint32_t read32(uint32_t a, bool, BusCost& k) override { return read(a & ~3u, 4, k); }
  void write8(uint32_t a, uint8_t v, bool, BusCost& k) override { write(a, v, 1, k); }
  void write16(uint32_t a, uint16_t v, bool, BusCost& k) override { write(a & ~1u, v, 2, k); }
  void write32(uint32_t a, uint32_t v, bool, BusCost& k) override { write(a & ~3u, v, 4, k); }
  uint32_t fetch32(uint32_t a, bool, BusCost& k) override { return fetch(a & ~3u, 4, k); }
  uint32_t fetch16(uint32_t a, bool, BusCost& k) override { return fetch(a & ~1u, 2, k); }

  DirectRegion direct(uint32_t a) override {
    if (a >= fabort_lo_ && a <= fabort_hi_) return {};
    for (auto& r : regions_) {
      if (a - r.base >= r.mem.size()) continue;
      if (!r.direct) return DirectRegion{nullptr, 0, 0, uint8_t(1 + r.wait), uint8_t(1 + r.wait)};
      return DirectRegion{r.mem.data(), r.base, uint32_t(r.mem.size()), uint8_t(1 + r.wait),
                          uint8_t(1 + r.wait), r.data};
    }
    return {};
  }

  uint8_t* at(uint32_t a) {
    for (auto& r : regions_)
      if (a - r.base < r.mem.size()) return &r.mem[a - r.base];
    return nullptr;
  }

 private:
  Region* region(uint32_t a) {
    for (auto& r : regions_)
      if (a - r.base < r.mem.size()) return &r;
    return nullptr;
  }
  uint32_t load(uint32_t a, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t(*at(a + i)) << (8 * i);
    return v;
  }
  uint32_t read(uint32_t a, int size, BusCost& k) {
    Region* r = region(a);
    k.cycles += 1 + (r ? r->wait : 0);
    uint32_t v = 0;
    if (a >= abort_lo_ && a <= abort_hi_) k.abort = true;
    else if (r) v = load(a, size);
    else if (io_read) v = io_read(a);
    if (on_access) on_access(Access{a, v, size, false});
    return v;
  }
  void write(uint32_t a, uint32_t v, int size, BusCost& k) {
    Region* r = region(a);
    k.cycles += 1 + (r ? r->wait : 0);
    if (a >= abort_lo_ && a <= abort_hi_) k.abort = true;
    else if (r && r->writable)
      for (int i = 0; i < size; ++i) r->mem[a - r->base + i] = uint8_t(v >> (8 * i));
    if (on_access) on_access(Access{a, v, size, true});
  }
  uint32_t fetch(uint32_t a, int size, BusCost& k) {
    Region* r = region(a);
    k.cycles += 1 + (r ? r->wait : 0);
    if (a >= fabort_lo_ && a <= fabort_hi_) { k.abort = true; return 0; }
    return r ? load(a, size) : 0;
  }

  std::vector<Region> regions_;
  uint32_t abort_lo_ = 1, abort_hi_ = 0;
  uint32_t fabort_lo_ = 1, fabort_hi_ = 0;
};

// Puts a program's ARM words or Thumb half-words (one to a vector element) at `at`.
inline void load_code(TestBus& bus, uint32_t at, bool thumb, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (thumb) bus.poke16(at + uint32_t(2 * i), uint16_t(words[i]));
    else bus.poke32(at + uint32_t(4 * i), words[i]);
  }
}

}  // namespace ev40::test
