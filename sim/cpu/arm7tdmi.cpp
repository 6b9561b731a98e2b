// The core's run loops, register banking and exception entry.
#include "cpu/arm7tdmi.h"

#include <algorithm>
#include <cstddef>

#include "cpu/cpu_impl.h"
#include "cpu/translator.h"

namespace ev40 {

Arm7tdmi::Arm7tdmi(Bus& bus) : bus_(bus) { reset(); }

Arm7tdmi::~Arm7tdmi() = default;

void Arm7tdmi::reset() {
  s_ = CpuState{};
  s_.cpsr = psr::I | psr::F | uint32_t(Mode::Svc);
  set_flags(s_.cpsr);
  if (on_mode) on_mode(uint32_t(Mode::Svc));
  // The bus is not asked anything here (the board may still be building it): the first fetch
  // looks the region up.
  flush_fetch_region();
  next_pc_ = vec::Reset;
  cur_pc_ = vec::Reset;
  loop_end_ = 0;
}

// A request asserted ends the inner loop, so that the run loop looks at it before the next
// instruction; one withdrawn changes nothing until the next is asserted (a handler's
// acknowledgement goes on in its block).
void Arm7tdmi::set_irq(bool asserted) {
  const uint32_t old = lines_;
  lines_ = asserted ? (lines_ | psr::I) : (lines_ & ~psr::I);
  if (lines_ & ~old) break_loop();
}

void Arm7tdmi::set_fiq(bool asserted) {
  const uint32_t old = lines_;
  lines_ = asserted ? (lines_ | psr::F) : (lines_ & ~psr::F);
  if (lines_ & ~old) break_loop();
}

void Arm7tdmi::end_slice() {
  run_end_ = 0;
  loop_end_ = 0;
}

void Arm7tdmi::set_stop_pc(std::optional<uint32_t> addr) {
  stop_pc_ = addr ? *addr : kNoStop;
  if (addr && *addr == kNoStop) stop_pc_ = kNoStop;  // an odd address is never reached anyway
  break_loop();  // seen before the next instruction, whichever loop runs
  update_debug();
}

// ---- Debugger hooks ----

namespace {
constexpr uint32_t bp_bit(uint32_t addr) { return (addr >> 1) & 4095; }
}  // namespace

void Arm7tdmi::update_debug() {
  const bool d = !blocks_on_ || step_end_ != kNever || !instr_hooks_.empty();
  sync_single_sizes();
  every_access_hooks_ = data_hooks_.size() > skippable_hooks_.size();
  if (d != debug_) {
    debug_ = d;
    break_loop();  // the loop in use is chosen again before the next instruction
  }
}

bool Arm7tdmi::has_breakpoint(uint32_t addr) const {
  if (!((bp_filter_[bp_bit(addr) / 64] >> (bp_bit(addr) % 64)) & 1)) return false;
  for (uint32_t a : breakpoints_)
    if (a == addr) return true;
  return false;
}

void Arm7tdmi::step(uint64_t n) {
  const uint64_t done = instructions();
  step_end_ = n == 0 ? kNever : (n > kNever - done ? kNever - 1 : done + n);
  step_from_ = n == 0 ? kNoStop : next_pc_;
  update_debug();
}

void Arm7tdmi::stop_with(CpuStop why) {
  stop_ = why;
  end_slice();
}

void Arm7tdmi::halt() { stop_with(CpuStop::Halt); }

int Arm7tdmi::add_instruction_hook(std::function<bool(uint32_t)> f) {
  const int id = instr_hooks_.add(std::move(f));
  update_debug();
  return id;
}
void Arm7tdmi::remove_instruction_hook(int id) {
  instr_hooks_.remove(id);
  update_debug();
}
int Arm7tdmi::add_data_hook(std::function<void(const DataAccess&)> f, HookRepeat repeat) {
  const int id = data_hooks_.add(std::move(f));
  if (repeat == HookRepeat::SafeToSkip) skippable_hooks_.push_back(id);
  rebuild_watch_map();
  ++watch_changes_;
  update_debug();
  return id;
}
int Arm7tdmi::add_data_hook(std::function<void(const DataAccess&)> f, HookRepeat repeat,
                            std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  return add_data_hook(std::move(f), repeat, AccessWatch{std::move(ranges)});
}

struct Arm7tdmi::Watch {
  AccessWatch w;  // its ranges sorted by base, none overlapping or touching another
};

namespace {

std::vector<std::pair<uint32_t, uint32_t>> merged(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  std::erase_if(ranges, [](const auto& r) { return r.second == 0; });
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& [base, size] : ranges) {
    const uint64_t end = std::min<uint64_t>(uint64_t(base) + size, uint64_t(1) << 32);
    if (!out.empty() && base <= uint64_t(out.back().first) + out.back().second) {
      const uint64_t to = std::max<uint64_t>(uint64_t(out.back().first) + out.back().second, end);
      out.back().second = uint32_t(std::min<uint64_t>(to - out.back().first, ~0u));
    } else {
      out.push_back({base, uint32_t(end - base)});
    }
  }
  return out;
}

}  // namespace

bool Arm7tdmi::watches(const Watch& w, const DataAccess& a) const {
  const AccessWatch::Bounds& b = w.w.stack[s_.cpsr & 0xF];
  const uint32_t sp = s_.r[13];
  if (sp < b.lo || sp > b.hi) return true;
  if (w.w.stores_only && !a.write) return false;
  // The last range that begins at or below the access's last byte.
  const auto& r = w.w.ranges;
  const uint64_t last = uint64_t(a.addr) + a.size - 1;
  auto it = std::upper_bound(r.begin(), r.end(), last, [](uint64_t v, const auto& x) { return v < x.first; });
  return it != r.begin() && a.addr < uint64_t(std::prev(it)->first) + std::prev(it)->second;
}

int Arm7tdmi::add_data_hook(std::function<void(const DataAccess&)> f, HookRepeat repeat, AccessWatch watch) {
  auto w = std::make_shared<Watch>();
  watch.ranges = merged(std::move(watch.ranges));
  w->w = std::move(watch);
  auto only = [this, f = std::move(f), w](const DataAccess& a) {
    if (watches(*w, a)) f(a);
  };
  const int id = data_hooks_.add(std::move(only));
  if (repeat == HookRepeat::SafeToSkip) skippable_hooks_.push_back(id);
  hook_watches_.push_back({id, std::move(w)});
  rebuild_watch_map();
  ++watch_changes_;
  update_debug();
  return id;
}

void Arm7tdmi::watch_data_hook(int id, AccessWatch watch) {
  for (auto& [hook, w] : hook_watches_)
    if (hook == id) {
      watch.ranges = merged(std::move(watch.ranges));
      w->w = std::move(watch);
    }
  rebuild_watch_map();
  update_debug();
}

void Arm7tdmi::rebuild_watch_map() {
  data_hooked_ = 0;
  if (!data_hooks_.empty()) {
    const auto bounded = [](const AccessWatch::Bounds& b) { return b.lo != 0 || b.hi != ~0u; };
    const auto sees_loads = [&](const auto& h) {
      const AccessWatch& w = h.second->w;
      return !w.stores_only || std::any_of(w.stack.begin(), w.stack.end(), bounded);
    };
    const bool loads = data_hooks_.size() > hook_watches_.size() ||
                       std::any_of(hook_watches_.begin(), hook_watches_.end(), sees_loads);
    data_hooked_ = kHookedStores | (loads ? kHookedLoads : 0);
  }
  watch_map_.clear();
  watch_granules_ = nullptr;
  stack_spans_.fill({});
  stack_now_ = {};
  if (data_hooks_.empty()) return;
  bool unmatched = false;
  for (unsigned m = 0; m < 16; ++m) {
    uint32_t lo = 0, hi = ~0u;
    for (const auto& [id, w] : hook_watches_) {
      lo = std::max(lo, w->w.stack[m].lo);
      hi = std::min(hi, w->w.stack[m].hi);
    }
    if (lo > hi) unmatched = true;
    else stack_spans_[m] = {lo, hi - lo};
  }
  stack_now_ = stack_spans_[s_.cpsr & 0xF];
  // A hook without a watch, or bounds with nothing in common: every granule is watched. (Without
  // a direct data region translated code makes no access itself: a map of nothing.)
  const bool all = data_hooks_.size() > hook_watches_.size() || unmatched;
  watch_map_.assign(std::max<size_t>((size_t(dsize_) + 255) / 256, 1), all ? 3 : 0);
  for (const auto& [id, w] : hook_watches_)
    for (const auto& [base, size] : w->w.ranges) {
      const uint8_t bits = w->w.stores_only ? 2 : 3;
      const uint64_t lo = std::max<uint64_t>(base, dbase_), hi = std::min<uint64_t>(uint64_t(base) + size, uint64_t(dbase_) + dsize_);
      for (uint64_t a = lo; a < hi; a = (a | 255) + 1) watch_map_[(a - dbase_) >> 8] |= bits;
    }
  watch_granules_ = watch_map_.data();
}

void Arm7tdmi::remove_data_hook(int id) {
  std::erase_if(hook_watches_, [id](const auto& h) { return h.first == id; });
  data_hooks_.remove(id);
  std::erase(skippable_hooks_, id);
  rebuild_watch_map();
  ++watch_changes_;
  update_debug();
}
int Arm7tdmi::add_exception_hook(std::function<void(uint32_t)> f) { return exc_hooks_.add(std::move(f)); }
void Arm7tdmi::remove_exception_hook(int id) { exc_hooks_.remove(id); }

void Arm7tdmi::report_access(uint32_t addr, uint32_t value, uint8_t size, bool write, const BusCost& k) {
  data_hooks_.all(DataAccess{addr, value, size, write, k.abort});
}

bool Arm7tdmi::debug_stop_before(uint32_t pc) {
  CpuStop why = CpuStop::None;
  const bool step_start = pc == step_from_;
  step_from_ = kNoStop;
  if (pc == stop_pc_) why = CpuStop::StopPc;
  else if (!step_start && has_breakpoint(pc)) why = CpuStop::Breakpoint;
  else if (!instr_hooks_.empty() && instr_hooks_.any(pc)) why = CpuStop::Hook;
  if (why == CpuStop::None) return false;
  stop_with(why);
  return true;
}

std::optional<uint32_t> Arm7tdmi::stop_pc() const {
  if (stop_pc_ == kNoStop) return std::nullopt;
  return stop_pc_;
}

uint64_t Arm7tdmi::run(uint64_t budget) {
  const uint64_t start = cycles_;
  run_end_ = budget > UINT64_MAX - cycles_ ? UINT64_MAX : cycles_ + budget;
  stop_ = CpuStop::None;
  while (cycles_ < run_end_) {
    if ((lines_ & ~s_.cpsr) & (psr::I | psr::F)) take_interrupt();
    loop_end_ = run_end_;
    const bool thumb = s_.cpsr & psr::T;
    if (debug_) thumb ? run_loop<true>() : run_loop<false>();
    else thumb ? run_blocks<true>() : run_blocks<false>();
  }
  return cycles_ - start;
}

// FIQ before IRQ; each masked by its CPSR bit. The return address in LR is that of the next
// instruction plus 4 in both states, so SUBS pc, lr, #4 resumes it.
bool Arm7tdmi::take_interrupt() {
  uint32_t pending = lines_ & ~s_.cpsr;
  if (pending & psr::F) {
    exception(uint32_t(Mode::Fiq), vec::Fiq, next_pc_ + 4);
    return true;
  }
  if (pending & psr::I) {
    exception(uint32_t(Mode::Irq), vec::Irq, next_pc_ + 4);
    return true;
  }
  return false;
}

void Arm7tdmi::refetch_region(uint32_t pc) {
  DirectRegion d = bus_.direct(pc);
  if (d.host && (d.base & 3) == 0 && pc - d.base < (d.size & ~3u)) {
    fhost_ = d.host;
    fbase_ = d.base;
    fsize_ = d.size & ~3u;
    fetch_n_ = d.n_cycles;
    fetch_s_ = d.s_cycles;
    if (d.data != DirectRegion::None) {
      const bool wider = d.data_host != nullptr;
      const uint32_t old_base = dbase_, old_size = dsize_;
      dhost_ = wider ? d.data_host : d.host;
      dbase_ = wider ? d.data_base : d.base;
      dsize_ = (wider ? d.data_size : d.size) & ~3u;
      wsize_ = d.data == DirectRegion::ReadWrite ? dsize_ : 0;
      sync_single_sizes();
      data_n_ = d.n_cycles;
      data_s_ = d.s_cycles;
      // (The map is by granule of the data region: made again only for another one.)
      if (!data_hooks_.empty() && (dbase_ != old_base || dsize_ != old_size || !watch_granules_)) rebuild_watch_map();
    }
  } else {
    // No direct path: every fetch goes through the bus, which reports its own cycles; the refill
    // of a branch into such code costs what the bus says a fetch there costs.
    fhost_ = nullptr;
    fbase_ = 0;
    fsize_ = 0;
    fetch_n_ = d.n_cycles;
    fetch_s_ = d.s_cycles;
  }
}

// ---- Decoded blocks ----
//
// A block is a run of instructions from one address on, decoded once into DecodedOps: up to
// kMaxOps of them, ending early after an instruction that always leaves the straight line (a
// branch, a load of the PC, an exception) and at the end of the direct region. Only code in a
// direct region is decoded; blocks are found by their first address and state in a direct-mapped
// table, a colliding block replacing the one there. Nothing needs invalidating: every op compares
// its instruction with memory before it executes (CpuOps::exec), and where a block ends changes
// only how soon the run loop looks the next one up.
struct Arm7tdmi::BlockCache {
  static constexpr uint32_t kMaxOps = 31;
  static constexpr uint32_t kSlots = 4096;
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  // Set in the key of a block with a breakpoint inside: no chain finds it, only the run loop.
  static constexpr uint64_t kHasBreakpoint = uint64_t(1) << 40;
  struct Block {
    uint64_t key = kEmpty;  // (first address << 1) | Thumb
    uint32_t bytes = 0;     // of code the ops cover
    uint32_t count = 0;     // ops before the end op
    uint32_t heat = 0;      // runs before translation
    ExecFn first = nullptr;  // the first op's own ExecFn while ops[0].fn translates or is translated
    void* inner = nullptr;   // where translated blocks go on into its translation
    DecodedOp ops[kMaxOps + 1];
    // The ops' forms, for the translator; one whose op was decoded again (its instruction
    // rewritten) is made again before the block is translated.
    OpForm forms[kMaxOps];
  };
  Block slots[kSlots];
  // Single ops for the one-at-a-time path, keyed by (instruction << 32) | address | Thumb.
  static constexpr uint32_t kPlainSlots = 1024;
  struct Plain {
    uint64_t key = kEmpty;
    DecodedOp op;
  };
  Plain plain[kPlainSlots];

  static constexpr uint32_t kHash = 0x9E3779B1u, kHashShift = 20;  // 2^(32 - 20) = kSlots
  static uint32_t slot_of(uint32_t pc) { return ((pc >> 1) * kHash) >> kHashShift; }
  static Block& of(DecodedOp* first_op) {
    return *reinterpret_cast<Block*>(reinterpret_cast<char*>(first_op) - offsetof(Block, ops));
  }
  void clear() {
    for (Block& b : slots) {
      b.key = kEmpty;
      b.inner = nullptr;
    }
  }
};

// Breakpoints are checked where the run loop enters a block; a block with one inside is kept
// out of the chains between blocks (see kHasBreakpoint), so every entry into it is seen, and runs
// its ops up to the breakpoint. Blocks are built again after a change, with the breakpoints as
// they are now.
void Arm7tdmi::breakpoints_changed() {
  ++watch_changes_;
  bp_filter_.fill(0);
  for (uint32_t a : breakpoints_) bp_filter_[bp_bit(a) / 64] |= uint64_t(1) << (bp_bit(a) % 64);
  if (blocks_) blocks_->clear();
  if (translator_) translator_->reset();
  break_loop();
  update_debug();
}

void Arm7tdmi::add_breakpoint(uint32_t addr) {
  if (has_breakpoint(addr)) return;
  breakpoints_.push_back(addr);
  breakpoints_changed();
}

void Arm7tdmi::remove_breakpoint(uint32_t addr) {
  if (!has_breakpoint(addr)) return;
  std::erase(breakpoints_, addr);
  breakpoints_changed();
}

void Arm7tdmi::clear_breakpoints() {
  if (breakpoints_.empty()) return;
  breakpoints_.clear();
  breakpoints_changed();
}

namespace {
// An instruction of the state from host memory: a word in ARM state, a half-word in Thumb.
template <bool kThumb>
EV40_INLINE uint32_t host_instr(const uint8_t* p) {
  return load_host<kThumb ? 2 : 4>(p);
}
}  // namespace

template <bool kThumb>
uint32_t Arm7tdmi::slow_fetch(uint32_t pc, bool& abort) {
  refetch_region(pc);
  if (pc - fbase_ < fsize_) {
    cycles_ += fetch_s_;
    return host_instr<kThumb>(fhost_ + (pc - fbase_));
  }
  BusCost k;
  uint32_t instr;
  if constexpr (kThumb) instr = bus_.fetch16(pc, true, k) & 0xFFFF;
  else instr = bus_.fetch32(pc, true, k);
  cycles_ += k.cycles;
  abort = k.abort;
  return instr;
}

template <bool kThumb>
EV40_INLINE void Arm7tdmi::step_plain(uint32_t pc) {
  constexpr uint32_t kSize = kThumb ? 2 : 4;  // bytes an instruction
  uint32_t instr;
  const uint32_t off = pc - fbase_;
  if (EV40_LIKELY(off < fsize_)) {
    instr = host_instr<kThumb>(fhost_ + off);
    cycles_ += fetch_s_;
  } else {
    bool abort = false;
    cur_pc_ = pc;  // for the bus's diagnostics of the fetch
    instr = slow_fetch<kThumb>(pc, abort);
    if (abort) {
      ++instructions_;
      exception(uint32_t(Mode::Abort), vec::PrefetchAbort, pc + 4);
      return;
    }
  }
  cur_pc_ = pc;
  next_pc_ = pc + kSize;
  s_.r[15] = pc + 2 * kSize;
  ++instructions_;
  if (kThumb || EV40_LIKELY(instr >= 0xE0000000u && instr < 0xF0000000u) || cond_passes(instr >> 28, nzcv())) {
    // Ops decoded here are kept by instruction, address and state (which decide them wholly).
    if (EV40_UNLIKELY(!blocks_)) blocks_ = std::make_unique<BlockCache>();
    BlockCache::Plain& p = blocks_->plain[(pc >> 1) % BlockCache::kPlainSlots];
    const uint64_t key = (uint64_t(instr) << 32) | pc | (kThumb ? 1 : 0);
    if (EV40_UNLIKELY(p.key != key)) {
      p.key = key;
      OpForm form;
      CpuOps::decode<kThumb>(p.op, form, instr, pc);
    }
    p.op.h(*this, p.op);
  }
}

template <bool kThumb>
void Arm7tdmi::run_loop() {
  while (cycles_ < loop_end_) {
    const uint32_t pc = next_pc_;
    if (debug_stop_before(pc)) return;
    step_plain<kThumb>(pc);
    if (EV40_UNLIKELY(instructions_ >= step_end_)) {
      step_end_ = kNever;
      update_debug();
      stop_with(CpuStop::Step);
    }
  }
}

std::vector<HandOverSite> Arm7tdmi::hand_overs() const {
  std::vector<HandOverSite> v;
  if (translator_)
    for (const HandOverSite& h : translator_->sites())
      if (h.count) v.push_back(h);
  return v;
}

void Arm7tdmi::flush_fetch_region() {
  fsize_ = 0;
  dsize_ = 0;
  wsize_ = 0;
  sync_single_sizes();
  rebuild_watch_map();
  if (blocks_) blocks_->clear();
  // No translated code is running here: it hands over to ops before anything reaches the bus.
  if (translator_) translator_->reset();
}

void Arm7tdmi::set_translation(bool on, uint32_t after_runs) {
  translate_on_ = on;
  translate_after_ = after_runs;
  flush_fetch_region();
}

template <bool kThumb>
void Arm7tdmi::translate_when_hot(Arm7tdmi& c, DecodedOp* op, uint64_t cycles) {
  using BC = BlockCache;
  BC::Block& b = BC::of(op);
  if (EV40_LIKELY(++b.heat < c.translate_after_)) {
    b.first(c, op, cycles);
    return;
  }
  if (!c.translator_) {
    const BlockTable table{reinterpret_cast<uint8_t*>(c.blocks_->slots), uint32_t(sizeof(BC::Block)), BC::kSlots, BC::kHash,
                           BC::kHashShift, int32_t(offsetof(BC::Block, key)), int32_t(offsetof(BC::Block, ops)),
                           int32_t(offsetof(BC::Block, inner))};
    c.translator_ = std::make_unique<Translator>(c, table);
  }
  Translator& t = *c.translator_;
  for (uint32_t i = 0; i < b.count; ++i)
    if (b.forms[i].instr != b.ops[i].instr) {
      DecodedOp again = b.ops[i];
      CpuOps::decode<kThumb>(again, b.forms[i], again.instr, again.pc);
    }
  if (t.available() && !t.has_room()) {
    // Full: every block starts counting again.
    for (BC::Block& x : c.blocks_->slots) {
      if (x.key != BC::kEmpty && x.first && t.owns(x.ops[0].fn)) {
        x.ops[0].fn = (x.key & 1) ? &translate_when_hot<true> : &translate_when_hot<false>;
        x.heat = 0;
      }
      x.inner = nullptr;
    }
    t.reset();
  }
  const ExecFn fn = t.translate(b.ops, b.forms, b.count, kThumb, b.first, &b.inner);
  b.ops[0].fn = fn ? fn : b.first;
  b.ops[0].fn(c, op, cycles);
}

// Runs a block's ops and those of the blocks it goes on into; they count themselves where each
// block is left (see instructions()).
EV40_INLINE void Arm7tdmi::run_block(uint32_t pc, uint32_t shift, DecodedOp* ops) {
  block_pc_ = pc;
  block_ops_ = ops;
  block_shift_ = shift;
  chain_left_ = kMaxChain;
  ops[0].fn(*this, ops, cycles_);
}

// Going on into the next block is a tail call, as the hand-over between ops is; the chain's
// length is bounded all the same, so that a build without tail calls cannot run out of stack.
template <bool kThumb>
void Arm7tdmi::leave_block() {
  using BC = BlockCache;
  instructions_ += ((cur_pc_ - block_pc_) >> (kThumb ? 1 : 2)) + 1;
  const uint32_t pc = next_pc_;
  if (cycles_ < loop_end_ && stop_pc_ == kNoStop && chain_left_ != 0 && pc - fbase_ < fsize_) {
    --chain_left_;
    if (pc == block_pc_) {  // a loop that is one block: round again
      block_ops_->fn(*this, block_ops_, cycles_);
      return;
    }
    BC::Block& b = blocks_->slots[BC::slot_of(pc)];
    if (b.key == ((uint64_t(pc) << 1) | (kThumb ? 1 : 0))) {
      block_pc_ = pc;
      block_ops_ = b.ops;
      b.ops[0].fn(*this, b.ops, cycles_);
      return;
    }
  }
  block_pc_ = kNoStop;
}
template void Arm7tdmi::leave_block<false>();
template void Arm7tdmi::leave_block<true>();

template <bool kThumb>
void Arm7tdmi::run_blocks() {
  constexpr uint32_t kSize = kThumb ? 2 : 4;
  using BC = BlockCache;
  if (EV40_UNLIKELY(!blocks_)) blocks_ = std::make_unique<BlockCache>();
  while (cycles_ < loop_end_) {
    const uint32_t pc = next_pc_;
    if (EV40_UNLIKELY(pc == stop_pc_)) {
      stop_with(CpuStop::StopPc);
      return;
    }
    if (EV40_UNLIKELY(!breakpoints_.empty()) && has_breakpoint(pc)) {
      stop_with(CpuStop::Breakpoint);
      return;
    }
    if (EV40_UNLIKELY(pc - fbase_ >= fsize_)) {
      step_plain<kThumb>(pc);  // outside the direct region (or in a new one): the plain way
      continue;
    }
    BC::Block& b = blocks_->slots[BC::slot_of(pc)];
    const uint64_t key = (uint64_t(pc) << 1) | (kThumb ? 1 : 0);
    if (EV40_UNLIKELY(b.key != key) && b.key != (key | BC::kHasBreakpoint)) {
      b.key = key;
      uint32_t n = 0, a = pc;
      while (n < BC::kMaxOps && a - fbase_ < fsize_) {
        const uint8_t* src = fhost_ + (a - fbase_);
        const uint32_t word = host_instr<kThumb>(src);
        DecodedOp& op = b.ops[n];
        op.src = src;
        CpuOps::decode<kThumb>(op, b.forms[n], word, a);
        a += kSize;
        // After an instruction that always leaves the straight line nothing of the block would
        // run (being wrong would cost only a shorter or a longer block).
        if (b.forms[n++].ends_block()) break;
      }
      b.ops[n] = {&CpuOps::block_end<kThumb>, nullptr, nullptr, 0, a, 0, 0, 0, 0, 0};
      b.bytes = a - pc;
      b.count = n;
      b.heat = 0;
      b.first = nullptr;
      b.inner = nullptr;
      if (translate_on_) {
        b.first = b.ops[0].fn;
        b.ops[0].fn = &translate_when_hot<kThumb>;
      }
      for (uint32_t bp : breakpoints_)
        if (bp - pc < b.bytes) b.key |= BC::kHasBreakpoint;
    }
    // The stop address or the first breakpoint inside the block: the ops up to it, the op there
    // standing in for the end.
    uint32_t into = stop_pc_ - pc;
    if (EV40_UNLIKELY(b.key & BC::kHasBreakpoint))
      for (uint32_t bp : breakpoints_)
        if (bp - pc < b.bytes && (bp - pc) % kSize == 0) into = std::min(into, bp - pc);
    if (EV40_UNLIKELY(into < b.bytes) && into % kSize == 0) {
      // The ops themselves (translated code would not see the stand-in).
      const ExecFn first = b.ops[0].fn;
      const bool own = b.first && (first == &translate_when_hot<kThumb> || (translator_ && translator_->owns(first)));
      if (own) b.ops[0].fn = b.first;
      DecodedOp& at = b.ops[into / kSize];
      const ExecFn fn = at.fn;
      at.fn = &CpuOps::block_end<kThumb>;
      run_block(pc, kThumb ? 1 : 2, b.ops);
      at.fn = fn;
      if (own && b.ops[0].fn == b.first) b.ops[0].fn = first;
      continue;
    }
    run_block(pc, kThumb ? 1 : 2, b.ops);
    // Translated code goes on into blocks of the other state after a BX: the run loop takes
    // over in that state.
    if (EV40_UNLIKELY(((s_.cpsr & psr::T) != 0) != kThumb)) return;
  }
}

OpForm decode_form(uint32_t instr, uint32_t pc, bool thumb) {
  DecodedOp op{};
  OpForm form;
  if (thumb) CpuOps::decode<true>(op, form, instr & 0xFFFF, pc);
  else CpuOps::decode<false>(op, form, instr, pc);
  return form;
}

void Arm7tdmi::set_decoded_blocks(bool on) {
  blocks_on_ = on;
  update_debug();
}

void Arm7tdmi::switch_mode(uint32_t new_mode) {
  const unsigned ob = bank_of(s_.cpsr), nb = bank_of(new_mode);
  const uint32_t old_mode = s_.cpsr & psr::M;
  s_.cpsr = (s_.cpsr & ~psr::M) | (new_mode & psr::M);
  stack_now_ = stack_spans_[new_mode & 0xF];
  if (on_mode && old_mode != (new_mode & psr::M)) on_mode(new_mode & psr::M);
  if (ob == nb) return;
  s_.r13[ob] = s_.r[13];
  s_.r14[ob] = s_.r[14];
  s_.r[13] = s_.r13[nb];
  s_.r[14] = s_.r14[nb];
  if ((ob == 1) != (nb == 1)) {
    auto& save = ob == 1 ? s_.r8_fiq : s_.r8_usr;
    auto& load = nb == 1 ? s_.r8_fiq : s_.r8_usr;
    for (unsigned i = 0; i < 5; ++i) {
      save[i] = s_.r[8 + i];
      s_.r[8 + i] = load[i];
    }
  }
}

void Arm7tdmi::write_cpsr(uint32_t v) {
  const uint32_t before = s_.cpsr;
  switch_mode(v & psr::M);
  s_.cpsr = v;
  set_flags(v);
  if (((before ^ v) & psr::T) || ((lines_ & ~v) & (psr::I | psr::F))) break_loop();
}

void Arm7tdmi::exception(uint32_t mode, uint32_t vector, uint32_t lr) {
  const uint32_t old = cpsr();
  switch_mode(mode);
  uint32_t mask = psr::I | (mode == uint32_t(Mode::Fiq) ? psr::F : 0u);
  s_.cpsr = ((old & ~(psr::M | psr::T)) | mode | mask);
  s_.spsr[bank_of(mode)] = old;
  s_.r[14] = lr;
  branch(vector);
  break_loop();
  if (EV40_UNLIKELY(!exc_hooks_.empty())) exc_hooks_.all(vector);
  if (EV40_UNLIKELY(step_end_ != kNever)) {
    step_end_ = kNever;
    update_debug();
    stop_with(CpuStop::Step);
  }
}

void Arm7tdmi::set_r(unsigned n, uint32_t v) {
  n &= 15;
  if (n == 15) {
    branch(v & (thumb() ? ~1u : ~3u));
    break_loop();
  } else {
    s_.r[n] = v;
  }
}

void Arm7tdmi::set_cpsr(uint32_t v) {
  write_cpsr(v);
  // From outside (a debugger, a hook while code runs): whatever runs looks again, translated
  // code holding registers of the old mode included.
  break_loop();
  // Keep the next PC aligned to the state now in force.
  next_pc_ &= thumb() ? ~1u : ~3u;
}

uint32_t Arm7tdmi::spsr() const {
  unsigned b = bank_of(s_.cpsr);
  return b ? s_.spsr[b] : cpsr();
}

void Arm7tdmi::set_spsr(uint32_t v) {
  unsigned b = bank_of(s_.cpsr);
  if (b) s_.spsr[b] = v;
}

uint32_t Arm7tdmi::banked_r(Mode m, unsigned n) const {
  n &= 15;
  if (n == 15) return next_pc_;
  const unsigned cur = bank_of(s_.cpsr), want = bank_of(uint32_t(m));
  if (n < 8) return s_.r[n];
  if (n < 13) {
    if ((cur == 1) == (want == 1)) return s_.r[n];
    return want == 1 ? s_.r8_fiq[n - 8] : s_.r8_usr[n - 8];
  }
  if (cur == want) return s_.r[n];
  return n == 13 ? s_.r13[want] : s_.r14[want];
}

void Arm7tdmi::set_banked_r(Mode m, unsigned n, uint32_t v) {
  n &= 15;
  if (n == 15) { set_r(15, v); return; }
  const unsigned cur = bank_of(s_.cpsr), want = bank_of(uint32_t(m));
  if (n < 8) { s_.r[n] = v; return; }
  if (n < 13) {
    if ((cur == 1) == (want == 1)) s_.r[n] = v;
    else (want == 1 ? s_.r8_fiq : s_.r8_usr)[n - 8] = v;
    return;
  }
  if (cur == want) s_.r[n] = v;
  else (n == 13 ? s_.r13 : s_.r14)[want] = v;
}

uint32_t Arm7tdmi::banked_spsr(Mode m) const {
  unsigned b = bank_of(uint32_t(m));
  return b ? s_.spsr[b] : 0;
}

// ---- CpuOps: the parts of the handlers' interface that are not worth inlining ----

void CpuOps::branch_exchange(Arm7tdmi& c, uint32_t target) {
  if (target & 1) {
    c.s_.cpsr |= psr::T;
    c.branch(target & ~1u);
  } else {
    c.s_.cpsr &= ~psr::T;
    c.branch(target & ~3u);
  }
  c.break_loop();
}

void CpuOps::return_from_exception(Arm7tdmi& c, uint32_t target) {
  return_in_block(c, target);
  c.break_loop();
}

void CpuOps::return_in_block(Arm7tdmi& c, uint32_t target) {
  const unsigned b = bank_of(c.s_.cpsr);
  if (b) c.write_cpsr(c.s_.spsr[b]);
  c.branch(target & ((c.s_.cpsr & psr::T) ? ~1u : ~3u));
}

uint32_t CpuOps::spsr_for_instr(const Arm7tdmi& c) { return c.spsr(); }

void CpuOps::write_spsr(Arm7tdmi& c, uint32_t v) { c.set_spsr(v); }

uint32_t CpuOps::user_reg(const Arm7tdmi& c, unsigned n) {
  const unsigned b = bank_of(c.s_.cpsr);
  if (b == 0 || n < 8 || n == 15) return c.s_.r[n];
  if (n < 13) return b == 1 ? c.s_.r8_usr[n - 8] : c.s_.r[n];
  return n == 13 ? c.s_.r13[0] : c.s_.r14[0];
}

void CpuOps::set_user_reg(Arm7tdmi& c, unsigned n, uint32_t v) {
  const unsigned b = bank_of(c.s_.cpsr);
  if (b == 0 || n < 8) { c.s_.r[n] = v; return; }
  if (n < 13) {
    if (b == 1) c.s_.r8_usr[n - 8] = v;
    else c.s_.r[n] = v;
    return;
  }
  (n == 13 ? c.s_.r13 : c.s_.r14)[0] = v;
}

void CpuOps::undefined(Arm7tdmi& c, bool thumb) {
  c.cycles_ += 1;  // the coprocessor handshake's idle cycle
  c.exception(uint32_t(Mode::Undefined), vec::Undefined, c.cur_pc_ + (thumb ? 2 : 4));
}

void CpuOps::swi(Arm7tdmi& c, uint32_t comment, bool thumb) {
  if (c.swi_hook && c.swi_hook(c, comment, thumb)) return;
  c.exception(uint32_t(Mode::Svc), vec::Swi, c.cur_pc_ + (thumb ? 2 : 4));
}

void Arm7tdmi::state(StateIO& io) {
  s_.cpsr = cpsr();
  io.fields(s_.r, s_.cpsr, s_.r8_usr, s_.r8_fiq, s_.r13, s_.r14, s_.spsr, next_pc_, cur_pc_, cycles_, instructions_, lines_);
  if (io.loading()) {
    set_flags(s_.cpsr);
    flush_fetch_region();
    loop_end_ = 0;
    stop_ = CpuStop::None;
  }
}

}  // namespace ev40
