// The ARM7TDMI core: ARMv4T in ARM and Thumb state, its exceptions, register banks and cycle
// counts. It knows only a Bus (memory and devices, with their wait states) and its two interrupt
// inputs; everything about the board lives on the other side of those.
//
// Execution model: every instruction is decoded into an op (cpu_impl.h): a handler specialised at
// compile time on the instruction's form and at decode time on its operands (no PC among the
// registers, a plain register operand, B's condition), with the operands taken out of the word
// once (register numbers, rotated immediates, offsets, register lists, branch targets, literal
// addresses). Code in a DirectRegion runs in decoded blocks (arm7tdmi.cpp): straight runs of
// ops, each handing over to the next with a tail call and no table look-up, and a block going
// straight on into the next one while nothing needs the run loop (no stop address, the slice
// not over, the next block decoded already). Every op still compares its instruction with memory
// before it executes, so code written or loaded at run time (by the program, DMA, the loader, a
// debugger, a snapshot's restore) is decoded again as it is now, operands included, and nothing
// has to be invalidated.
//
// Inside a block an op keeps in memory only what someone may read while it runs: current_pc()
// for ops that access the bus or raise exceptions, r[15] for ops that read the PC, the next PC
// for ops that may branch, the cycle count for ops that are not plain register arithmetic (it is
// handed from op to op in a register). The instruction count and every PC copy are settled where
// a block is left. The condition flags are kept apart from the CPSR word in the form the
// instructions produce them and put together only where the CPSR is read (cpsr(), MRS,
// exceptions, snapshots). Single loads and stores inside the DirectRegion's data part take a
// quick form that reads and writes host memory and nothing else; the rest goes to the bus.
// Other code is fetched through fetch32/fetch16 and decoded one instruction at a time (its ops
// kept by instruction and address). Blocks and the plain path give the same cycles, results and
// hook calls (set_decoded_blocks).
//
// A block that has run often is translated into host code (translator.h), which takes the place
// of its first op and hands over to the ops wherever it does not do the whole instruction itself.
//
// Cost (bench/cpu_bench.cpp on the development machine): about 900 to 1000 simulated MIPS
// translated, about 360 in ARM and in Thumb state in decoded blocks, 110 to 125 in the checking
// loop; per instruction a decoded block spends some 25 to 40 host instructions (compare, fetch
// cycle, handler, hand-over).
//
// Cycles: every instruction costs its own fetch (the region's sequential fetch time), plus the
// cycles the bus reports for its data accesses, plus its internal cycles (1 for a register-
// specified shift, for a load and for SWP; 1..4 for a multiply by the significant bytes of Rs,
// one more for the accumulate and for the long forms). A write to the PC, and every exception
// entry, adds the pipeline refill: one non-sequential and one sequential fetch at the target.
// So with no wait states: ALU 1S, B/BL 2S+1N, LDR 1S+1N+1I, STR 2 cycles, LDM of n registers
// nS+1N+1I, MUL 1S+mI.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/state.h"
#include "cpu/bus.h"

namespace ev40 {

// Processor modes (CPSR bits 4..0).
enum class Mode : uint32_t {
  User = 0x10, Fiq = 0x11, Irq = 0x12, Svc = 0x13, Abort = 0x17, Undefined = 0x1B, System = 0x1F,
};

namespace psr {
constexpr uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
constexpr uint32_t I = 1u << 7, F = 1u << 6, T = 1u << 5, M = 0x1F;
}  // namespace psr

// Exception vectors.
namespace vec {
constexpr uint32_t Reset = 0x00, Undefined = 0x04, Swi = 0x08, PrefetchAbort = 0x0C,
                   DataAbort = 0x10, Irq = 0x18, Fiq = 0x1C;
}

// Registers and banks. `r` is the view of the current mode (r[15] holds the PC as instructions
// read it while one executes); the banks hold the registers of the modes not currently in view.
// Bank index: 0 user/system, 1 FIQ, 2 IRQ, 3 supervisor, 4 abort, 5 undefined.
struct CpuState {
  std::array<uint32_t, 16> r{};
  uint32_t cpsr = 0x10;
  std::array<uint32_t, 5> r8_usr{};  // r8..r12 of every mode but FIQ (while FIQ is in view)
  std::array<uint32_t, 5> r8_fiq{};  // r8..r12 of FIQ (while another mode is in view)
  std::array<uint32_t, 6> r13{};     // r13 per bank (stale for the bank in view)
  std::array<uint32_t, 6> r14{};
  std::array<uint32_t, 6> spsr{};    // spsr[0] is not architectural: user/system have none
};

// Why the last run() returned early, before its budget was used up.
enum class CpuStop : uint8_t {
  None,        // the budget was used up, or end_slice() was called
  StopPc,      // the PC reached the stop address (not executed)
  Breakpoint,  // the PC reached a breakpoint (not executed)
  Step,        // the steps asked for have executed, or an exception handler was entered
  Hook,        // an instruction hook asked to stop before that instruction
  Halt,        // halt() was called (from a hook or a bus access): after the current instruction
};

// One data access the core made (loads, stores, swaps; never instruction fetches), reported to
// the data-access hooks after the access. `addr` is aligned to `size` (1, 2 or 4) as the bus saw
// it; `value` is what was read or written; `abort` is set when the bus refused the access.
struct DataAccess {
  uint32_t addr;
  uint32_t value;
  uint8_t size;
  bool write;
  bool abort;
};

// Why translated code handed an instruction over to its decoded op, which then executes it and
// what follows in its block (the profile's reasons).
enum class HandOver : uint8_t {
  Form,       // a form the translator does not translate
  Device,     // a load or store outside host memory: a device, a write to ROM, unmapped space
  Unaligned,  // a load or store at an unaligned address
  Hooked,     // a data-access hook would see a word of a list (the guard, a watchpoint)
  Rewritten,  // the instruction in memory is no longer the one translated
  Region,     // a branch out of the code region it was translated in
  Slice,      // at the block's entry: the slice ends inside it, or the region's wait states changed
};
inline constexpr size_t kHandOverKinds = 7;
// The hand-overs of one instruction for one reason.
struct HandOverSite {
  uint32_t pc;
  bool thumb;
  HandOver why;
  uint64_t count;
};

// Whether a data-access hook lets the board's fast-forward count passes of a loop without
// executing them. Fast-forward skips only passes it has proved to repeat one that ran with every
// hook in place — the same instructions making the same accesses with the same values, no store
// changing memory — and passes of a simple delay loop, which differ from the one that ran only in
// the value of its counter (a word of plain memory outside the handler slots, or a register other
// than the stack pointer; counted loops make word accesses only).
//   Every       the hook must see every access: nothing is skipped while it is in place
//   SafeToSkip  the hook would see nothing new in such passes: it reports a thing once per kind
//               and place, or reacts only to stores that change what it watches
enum class HookRepeat : uint8_t { Every, SafeToSkip };

// What a data-access hook is called for when it need not see every access (a debugger's
// watchpoints, a checker's rules): the accesses that touch one of `ranges` (base, size) — only
// the stores among them when `stores_only` — and, wherever they go, the accesses made while the
// stack pointer is outside the bounds `stack` gives for the current mode. Translated code tests
// this itself (the ranges' 256-byte granules, the stack pointer against the bounds) and calls
// the hooks only where it may hold; the core calls a hook for exactly these accesses either way.
struct AccessWatch {
  struct Bounds {
    uint32_t lo = 0, hi = ~0u;  // the pointer may be anywhere in [lo, hi]
  };
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  bool stores_only = false;
  std::array<Bounds, 16> stack{};  // by the low four bits of the mode; by default: anywhere
};

// A set of callbacks several tools may subscribe to at once (a debugger and a checker, say).
template <class Fn>
class HookList {
 public:
  int add(Fn f) {
    items_.push_back({++last_id_, std::move(f)});
    return last_id_;
  }
  void remove(int id) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == id) { items_.erase(it); return; }
  }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  template <class... A>
  bool any(A&&... a) {  // calls every one; true if any returned true
    bool r = false;
    for (auto& [id, f] : items_) r |= bool(f(a...));
    return r;
  }
  template <class... A>
  void all(A&&... a) {
    for (auto& [id, f] : items_) f(a...);
  }

 private:
  std::vector<std::pair<int, Fn>> items_;
  int last_id_ = 0;
};

// Bank index of a mode; modes that are not valid on the ARM7TDMI use the user bank.
constexpr unsigned bank_of(uint32_t mode) {
  switch (mode & psr::M) {
    case 0x11: return 1;
    case 0x12: return 2;
    case 0x13: return 3;
    case 0x17: return 4;
    case 0x1B: return 5;
    default: return 0;
  }
}

class Arm7tdmi {
 public:
  explicit Arm7tdmi(Bus& bus);
  ~Arm7tdmi();

  // Reset exception: every register cleared, SVC mode, ARM state, I=F=1, PC=0.
  void reset();

  // Executes until at least `budget` cycles have elapsed, end_slice() was called, or the PC
  // reaches the stop address; returns the cycles actually used. The stop check applies to every
  // instruction, the first one of a call included: to go on past the stop address, change or
  // clear it first.
  uint64_t run(uint64_t budget);
  // run() returns after the current instruction (callable from inside a bus access).
  void end_slice();
  // After run(): whether end_slice() cut it short (or was called since).
  bool slice_ended() const { return run_end_ == 0; }
  // Levels of the interrupt inputs (true = request asserted, i.e. nIRQ/nFIQ low). Sampled
  // between instructions; a change made during a bus access is seen before the next one.
  void set_irq(bool asserted);
  void set_fiq(bool asserted);
  bool irq_line() const { return lines_ & psr::I; }
  bool fiq_line() const { return lines_ & psr::F; }

  uint64_t cycles() const { return cycles_; }
  // Of instructions(): those run in translated code, and those fast-forward counted without
  // running them.
  uint64_t translated_instructions() const { return translated_; }
  uint64_t skipped_instructions() const { return skipped_; }
  // Every instruction translated code handed over so far, with its count, per reason.
  std::vector<HandOverSite> hand_overs() const;
  // While a decoded block runs (from a hook or a bus access) the block's own ops are counted
  // from the address of the one executing.
  uint64_t instructions() const {
    return block_pc_ == kNoStop ? instructions_ : instructions_ + ((cur_pc_ - block_pc_) >> block_shift_) + 1;
  }
  // Lets time pass without executing (the core halted in IDLE mode, for instance).
  void add_cycles(uint64_t n) { cycles_ += n; }
  // Fast-forward: counts `cycles` and `instructions` as executed without executing them. The
  // board calls it between run() calls, at a loop head, for whole passes it has proved would
  // repeat exactly (the registers are the same at the end of each), so nothing else changes.
  void skip(uint64_t cycles, uint64_t instructions) {
    cycles_ += cycles;
    instructions_ += instructions;
    skipped_ += instructions;
  }
  // Address of the instruction being executed (or last executed, between calls of run()).
  uint32_t current_pc() const { return cur_pc_; }

  void set_stop_pc(std::optional<uint32_t> addr);
  std::optional<uint32_t> stop_pc() const;
  bool stopped_at_pc() const { return stop_ == CpuStop::StopPc; }
  // Why the last run() returned (None: budget used up or end_slice()).
  CpuStop stop_reason() const { return stop_; }

  // ---- Hooks for debuggers and checkers (GDB stub, memory guard, record/replay) ----
  //
  // Cost: with no step or instruction hook in place, run() uses decoded blocks, which check the
  // stop address and the breakpoints where the run loop enters a block (a block with either
  // inside is entered only from there, and its ops stop short of it); with either it uses a
  // checking loop, one instruction at a time. Data-access hooks cost one predictable branch per load or store while
  // none is subscribed. Both loops keep this contract:
  //   - before every instruction, the first of a run() call included: stop address, breakpoints,
  //     then the instruction hooks; a stop there leaves the instruction unexecuted and costs no
  //     cycle;
  //   - after every instruction: the step count;
  //   - every exception entry (interrupts included) calls the exception hooks and ends a step,
  //     with the PC at the vector, before the handler's first instruction has executed;
  //   - every data access of the core goes to the data-access hooks, DMA's do not;
  //   - a hook may call halt(), add or remove breakpoints and hooks; the change applies from the
  //     next instruction on.
  //
  // Breakpoints are kept here, not written into memory: they work in ROM and survive code being
  // rewritten. They match the address of an instruction in either state.
  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  void clear_breakpoints();
  bool has_breakpoint(uint32_t addr) const;
  // run() stops (CpuStop::Step) once `n` more instructions have executed, or as soon as an
  // exception or interrupt is entered, whichever comes first; n = 0 cancels. A step that begins
  // with an interrupt pending enters its handler and stops there, executing nothing. A
  // breakpoint at the address the step begins at does not stop it (the step leaves it).
  void step(uint64_t n);
  bool stepping() const { return step_end_ != kNever; }
  // Ends run() after the current instruction (at once between instructions) with CpuStop::Halt.
  void halt();
  // Called with the PC before each instruction; returning true stops run() there (CpuStop::Hook).
  int add_instruction_hook(std::function<bool(uint32_t pc)> f);
  void remove_instruction_hook(int id);
  // Called after every data access of the core. `repeat` says whether the board's fast-forward
  // may skip passes of a loop while the hook is in place (see HookRepeat).
  int add_data_hook(std::function<void(const DataAccess&)> f, HookRepeat repeat = HookRepeat::Every);
  // The same for a hook that sees only the accesses that touch one of the `ranges` (base, size)
  // — a debugger's watchpoints: translated code looks the ranges' 256-byte granules up itself
  // and calls the hooks only there, so the rest of memory keeps its speed.
  int add_data_hook(std::function<void(const DataAccess&)> f, HookRepeat repeat,
                    std::vector<std::pair<uint32_t, uint32_t>> ranges);
  // A hook called only for the accesses `watch` names (see AccessWatch); watch_data_hook gives
  // such a hook another watch (a checker told of one more area).
  int add_data_hook(std::function<void(const DataAccess&)> f, HookRepeat repeat, AccessWatch watch);
  void watch_data_hook(int id, AccessWatch watch);
  void remove_data_hook(int id);
  // The kinds of access some subscribed data hook may want to see, as the core and translated
  // code test them before asking the hooks: a store-only watch whose stack bounds are
  // everywhere (a debugger's write watchpoints) sees no load.
  static constexpr uint8_t kHookedLoads = 1, kHookedStores = 2;
  // Called on every exception entry, after the mode switch, with the vector address.
  int add_exception_hook(std::function<void(uint32_t vector)> f);
  void remove_exception_hook(int id);
  // Whether run() is using the checking loop.
  bool debug_active() const { return debug_; }
  // Whether anything at all is in place that must see every instruction or access: a step or
  // hook of any kind but data hooks that are HookRepeat::SafeToSkip (a stop address alone is not:
  // decoded blocks check it themselves). Breakpoints are not: a loop's pass that ran through
  // them without stopping meets none when it repeats exactly, so only what was learnt before
  // they changed is wrong (see watch_changes()).
  bool observed() const { return debug_ || every_access_hooks_ || !exc_hooks_.empty(); }
  // Counts the changes of the breakpoints and the data hooks: what the board learnt about the
  // program's passes under the old ones no longer holds.
  uint64_t watch_changes() const { return watch_changes_; }

  // Decoded blocks (on by default) or the checking loop for every instruction: the same cycles,
  // results and hooks either way; off is for comparing the two.
  void set_decoded_blocks(bool on);
  bool decoded_blocks() const { return blocks_on_; }
  // Hot decoded blocks translated into host code (translator.h; on by default where the host
  // allows it): the same cycles, results and hooks; off is for comparing the two. A block is
  // translated on its `after_runs`-th run (tests translate everything with 1).
  void set_translation(bool on, uint32_t after_runs = 16);
  bool translation() const { return translate_on_; }

  // Registers of the current mode. r(15) is the address of the next instruction to execute;
  // set_r(15, a) makes execution continue at a (in the current state).
  uint32_t r(unsigned n) const { return n == 15 ? next_pc_ : s_.r[n & 15]; }
  void set_r(unsigned n, uint32_t v);
  uint32_t cpsr() const { return (s_.cpsr & ~kFlags) | nzcv(); }
  // Writes the whole CPSR; a mode change switches the register banks, the T bit the state.
  void set_cpsr(uint32_t v);
  // SPSR of the current mode. User and system mode have none: there the CPSR is read and
  // writes are ignored.
  uint32_t spsr() const;
  void set_spsr(uint32_t v);
  bool thumb() const { return s_.cpsr & psr::T; }
  Mode mode() const { return static_cast<Mode>(s_.cpsr & psr::M); }
  // Register n (0..14) as mode m sees it, whichever mode is current.
  uint32_t banked_r(Mode m, unsigned n) const;
  void set_banked_r(Mode m, unsigned n, uint32_t v);
  uint32_t banked_spsr(Mode m) const;
  CpuState state() const {
    CpuState s = s_;
    s.cpsr = cpsr();
    return s;
  }

  // Registers, banks, counters and interrupt inputs, for snapshots (core/state.h). Loading
  // forgets whatever the core keeps about code it has seen, as after a write into it.
  void state(StateIO& io);

  // Forget the cached fetch and data regions (call when the memory map changes under the core).
  // Decoded blocks are dropped too (they point into the regions' host memory).
  void flush_fetch_region();

  // Called for every SWI before the exception is taken, with the comment field (24 bits in ARM
  // state, 8 in Thumb) and the state. Returning true means "handled": execution continues with
  // the next instruction and no exception is taken.
  std::function<bool(Arm7tdmi&, uint32_t comment, bool thumb)> swi_hook;
  // Called with the new mode bits whenever the processor mode changes (signal traces); costs
  // one test per mode switch.
  std::function<void(uint32_t mode)> on_mode;

 private:
  friend struct CpuOps;
  friend class Translator;

  // The checking loop of one state (ARM or Thumb): the debugger's checks, fetch, condition,
  // execute, one instruction after the other until the slice ends or the state changes.
  template <bool kThumb>
  void run_loop();
  // The loop of one state while nothing is checked per instruction: decoded blocks.
  template <bool kThumb>
  void run_blocks();
  void run_block(uint32_t pc, uint32_t shift, struct DecodedOp* ops);
  // Where a block is left: counts its ops, and goes straight on into the block at the next PC
  // when that one is decoded already and nothing needs the run loop's attention.
  template <bool kThumb>
  void leave_block();
  // One instruction fetched the plain way: the part of both loops after the checks.
  template <bool kThumb>
  void step_plain(uint32_t pc);
  // The checks before an instruction in the checking loop; true stops run() before it.
  bool debug_stop_before(uint32_t pc);
  void update_debug();
  void breakpoints_changed();
  void stop_with(CpuStop why);
  void report_access(uint32_t addr, uint32_t value, uint8_t size, bool write, const BusCost& k);
  bool take_interrupt();
  void refetch_region(uint32_t pc);
  // A fetch outside the cached region: looks the region up again, else asks the bus.
  template <bool kThumb>
  uint32_t slow_fetch(uint32_t pc, bool& abort);

  // Mode change with bank switching (CPSR mode bits updated too).
  void switch_mode(uint32_t new_mode);
  // Writes the CPSR from an instruction; leaves the inner loop where the run loop must look
  // again: the state changed, or a pending interrupt request is let in (taken after it).
  void write_cpsr(uint32_t v);
  // The condition flags live apart from the CPSR word (whose top four bits are not kept up to
  // date), in the form the instructions produce them: N is bit 31 of fn_, Z is set when fz_ is
  // 0, C and V are fc_ and fv_ (0 or 1). cpsr() puts them together.
  static constexpr uint32_t kFlags = 0xF0000000u;
  uint32_t nzcv() const { return (fn_ & psr::N) | (fz_ == 0 ? psr::Z : 0u) | (fc_ << 29) | (fv_ << 28); }
  void set_flags(uint32_t v) {
    fn_ = v & psr::N;
    fz_ = ~v & psr::Z;
    fc_ = (v >> 29) & 1;
    fv_ = (v >> 28) & 1;
  }
  // Enters an exception: mode, LR, SPSR, ARM state, I (and F) set, PC at the vector.
  void exception(uint32_t mode, uint32_t vector, uint32_t lr);
  // PC writes from instructions, with the pipeline refill's cycles.
  inline void branch(uint32_t target);
  // Leave the inner loop after this instruction and re-examine interrupts and state.
  void break_loop() { loop_end_ = 0; }

  Bus& bus_;
  CpuState s_;
  uint32_t fn_ = 0, fz_ = 1, fc_ = 0, fv_ = 0;
  uint32_t next_pc_ = 0;
  uint32_t cur_pc_ = 0;
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;  // in a decoded block: those before its first op
  uint64_t translated_ = 0;     // run in translated code (counted there)
  uint64_t skipped_ = 0;
  uint32_t block_pc_ = 1;      // the running block's first address (kNoStop between blocks)
  uint32_t block_shift_ = 2;   // log2 of its instructions' size
  struct DecodedOp* block_ops_ = nullptr;  // its ops
  uint32_t chain_left_ = 0;    // blocks that may still follow on without the run loop
  uint64_t loop_end_ = 0;  // the inner loops run while cycles_ < loop_end_
  uint64_t run_end_ = 0;   // run() returns once cycles_ >= run_end_
  static constexpr uint32_t kNoStop = 1;  // odd, so never the address of an instruction
  static constexpr uint64_t kNever = ~uint64_t(0);
  static constexpr uint32_t kMaxChain = 64;  // blocks one dispatch of the run loop may run
  uint32_t stop_pc_ = kNoStop;
  CpuStop stop_ = CpuStop::None;
  bool debug_ = false;       // the checking loop is needed
  bool blocks_on_ = true;
  uint8_t data_hooked_ = 0;  // kHookedLoads, kHookedStores: what some data-access hook may want to see
  // Data hooks with a watch: their watches by hook id (the ranges merged, sorted); for translated
  // code, a byte per 256-byte granule of the direct data region (null while no data hook is
  // subscribed), bit 0 set where a hook may want to see a load, bit 1 a store (everywhere while a
  // hook has no watch), and the stack bounds all hooks allow, by mode: the stack pointer minus
  // `lo` above `span` is outside one hook's.
  struct Watch;
  bool watches(const Watch& w, const DataAccess& a) const;
  std::vector<std::pair<int, std::shared_ptr<Watch>>> hook_watches_;
  std::vector<uint8_t> watch_map_;
  const uint8_t* watch_granules_ = nullptr;
  struct StackSpan {
    uint32_t lo = 0, span = ~0u;
  };
  std::array<StackSpan, 16> stack_spans_{};
  StackSpan stack_now_{};  // those of the current mode (set with the mode)
  void rebuild_watch_map();
  bool every_access_hooks_ = false;    // one of them is HookRepeat::Every
  std::vector<int> skippable_hooks_;  // ids of the data hooks that are HookRepeat::SafeToSkip
  uint64_t step_end_ = kNever;  // instructions_ count at which a step ends
  uint32_t step_from_ = kNoStop;  // where the step began: a breakpoint there does not stop it
  std::vector<uint32_t> breakpoints_;
  uint64_t watch_changes_ = 0;
  std::array<uint64_t, 64> bp_filter_{};  // bit (addr >> 1) % 4096 set: a breakpoint may be there
  HookList<std::function<bool(uint32_t)>> instr_hooks_;
  HookList<std::function<void(const DataAccess&)>> data_hooks_;
  HookList<std::function<void(uint32_t)>> exc_hooks_;
  uint32_t lines_ = 0;  // psr::I while IRQ is asserted, psr::F while FIQ is

  // Cached direct fetch region: guest [fbase_, fbase_ + fsize_) is at fhost_.
  const uint8_t* fhost_ = nullptr;
  uint32_t fbase_ = 0;
  uint32_t fsize_ = 0;
  uint32_t fetch_n_ = 1;  // cycles of a non-sequential and a sequential fetch there
  uint32_t fetch_s_ = 1;
  // Decoded blocks of code in direct regions, built on first use (arm7tdmi.cpp).
  struct BlockCache;
  std::unique_ptr<BlockCache> blocks_;
  std::unique_ptr<class Translator> translator_;
  bool translate_on_ = true;
  uint32_t translate_after_ = 16;
  // The first op of a block not translated yet: counts its runs and translates it once hot.
  template <bool kThumb>
  static void translate_when_hot(Arm7tdmi& c, struct DecodedOp* op, uint64_t cycles);
  // Cached direct data region (the last fetch region that offered one): loads inside
  // [dbase_, dbase_ + dsize_), stores inside [dbase_, dbase_ + wsize_), go to dhost_.
  uint8_t* dhost_ = nullptr;
  uint32_t dbase_ = 0;
  uint32_t dsize_ = 0;
  uint32_t wsize_ = 0;
  // The sizes translated code tests a single load or store against: dsize_ and wsize_ while no
  // data-access hook may want to see that kind of access, else 0, so that one compare sends an
  // access its hooks may want to see the way that calls them (set by sync_single_sizes).
  uint32_t single_dsize_ = 0;
  uint32_t single_wsize_ = 0;
  void sync_single_sizes() {
    single_dsize_ = data_hooked_ & kHookedLoads ? 0 : dsize_;
    single_wsize_ = data_hooked_ & kHookedStores ? 0 : wsize_;
  }
  uint32_t data_n_ = 1;
  uint32_t data_s_ = 1;
};

}  // namespace ev40
