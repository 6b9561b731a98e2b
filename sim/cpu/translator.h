// Translation of hot decoded blocks into x86-64 host code (translator.cpp).
//
// A translated block is a drop-in replacement for the ExecFn of a block's first op: it runs the
// block's instructions exactly as their ops would, with the same cycles, results and memory
// traffic, and leaves the block the same way (Arm7tdmi::leave_block). It covers the common
// instruction forms — data processing, multiplies, single and multiple loads and stores in host
// memory, branches — and hands over to the block's ops themselves wherever anything else is
// needed: an instruction it does not translate, a load or store outside host memory, a list
// of registers a data hook's watch takes in (AccessWatch), an unaligned access, a branch out of
// the fetch region. The hand-over happens before the instruction has changed anything, with
// every register, flag and the cycle count in the core's own fields, so the op there simply
// executes as it would have. A single load or store a hook's watch takes in calls the hooks
// from translated code.
//
// Code rewritten at run time is never run stale: translated code compares its instructions with
// memory where it reaches them from outside the block (a loop's body once, where the block is
// entered, not on every round), and a translated store into the block's own instructions hands
// over to its op; the op there decodes what memory holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include "cpu/cpu_impl.h"

namespace ev40 {

// Where the core keeps its decoded blocks, so that translated code can go on into the next
// block itself, as Arm7tdmi::leave_block would: a direct-mapped table of `stride`-byte slots,
// `count` of them, the slot of address pc at ((pc >> 1) * hash) >> shift, each with its key ((pc << 1) | Thumb),
// its ops, and the inner entry of its translation (null while it has none) at the given offsets.
struct BlockTable {
  uint8_t* slots;
  uint32_t stride;
  uint32_t count;
  uint32_t hash;
  uint32_t shift;
  int32_t key_off;
  int32_t ops_off;
  int32_t inner_off;
};

class Translator {
 public:
  Translator(Arm7tdmi& core, const BlockTable& table);
  ~Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Whether this host can run translated code (x86-64, executable memory granted).
  bool available() const { return code_ != nullptr; }
  // Host code standing for the block `ops` (n ops, then the block's end op; `forms` theirs) whose first op's
  // own ExecFn is `first`; null when not even its first instruction is translated, or when the
  // code space is full (reset() makes room). `inner` gets the entry other translated blocks go
  // on into, which must be the table's until the translation is dropped.
  ExecFn translate(DecodedOp* ops, const OpForm* forms, uint32_t n, bool thumb, ExecFn first, void** inner);
  bool owns(ExecFn f) const {
    auto p = reinterpret_cast<const uint8_t*>(f);
    return code_ && p >= code_ && p < code_ + kCodeBytes;
  }
  // Whether translate() has room for one more block of the longest kind.
  bool has_room() const { return used_ + kMaxBlockBytes <= kCodeBytes; }
  // Forgets every translation (their entry points must no longer be reachable).
  void reset() {
    used_ = 0;
    chain_costs_ = kNoCosts;
  }

  // Hand-overs counted where translated code made them, by instruction and reason; the counts
  // outlive the translations that made them.
  const std::deque<HandOverSite>& sites() const { return sites_; }
  using SiteFn = std::function<uint64_t*(uint32_t pc, HandOver why)>;

  // The data-access hooks of one access, called from translated code: `size_write` is the size
  // in bytes, plus 0x100 for a store.
  static void report_access(Arm7tdmi& c, uint32_t addr, uint32_t value, uint32_t size_write);

  static constexpr size_t kCodeBytes = size_t(16) << 20;
  static constexpr size_t kMaxBlockBytes = 64 * 1024;

 private:
  // Copies `bytes` of assembled code to `at`; false (and translation off) if the host refuses.
  bool install(uint8_t* at, size_t bytes);
  // The counter of hand-overs of the instruction at pc for `why` (made on first use).
  uint64_t* site(uint32_t pc, bool thumb, HandOver why);
  bool disable();

  Arm7tdmi& c_;
  BlockTable table_;
  uint8_t* code_ = nullptr;
  std::unique_ptr<uint8_t[]> scratch_;
  size_t used_ = 0;
  // The fetch and data costs every translation with an inner entry was made for.
  static constexpr uint32_t kNoCosts = ~0u;
  uint32_t chain_costs_ = kNoCosts;
  std::deque<HandOverSite> sites_;  // stable addresses: translated code increments them
  std::FILE* perf_map_ = nullptr;   // with EV40_PERF_MAP set: each block's host code and guest address
  std::unordered_map<uint64_t, size_t> site_index_;
};

}  // namespace ev40
