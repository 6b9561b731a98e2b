// Translated blocks for a WebAssembly host (see translator.h): each hot block becomes a small
// WebAssembly module of its own, made here and instantiated by the embedding JavaScript with the
// core's memory and the few functions it calls as its imports; its one function is put in the
// function table and stands for the block's first op, as x86-64 code does natively.
//
// Op to op, a decoded block costs an indirect tail call and a function's entry in WebAssembly;
// translated, the block is one function: the common instructions (data processing, single
// loads and stores in host memory, branches) are done in place on the core's fields, and every
// other instruction calls its op's handler directly, with the PC copies and the cycle count in
// the core's fields as its op's wrapper would leave them. The cycle count and the condition
// flags stay in locals, in the core's fields only where the code is left or calls a handler;
// the fetch and data costs the code was made for are checked on entry. A branch to a block that
// is decoded goes on into it as Arm7tdmi::leave_block would, round again inside the function
// when it is the block itself.
//
// Like the ops, the code compares each instruction with memory before it executes it (two at a
// time where the first cannot store) and hands over to the op there when it differs, so code
// rewritten at run time is never run stale. A hand-over to op i (rewritten code, a load or store
// outside host memory or with a data hook, the slice or the costs not those the code expects)
// happens before the instruction has changed anything: the op executes it and the rest of the
// block as if the op before it had handed over.
#include "cpu/translator.h"

#include <emscripten.h>

#include <bit>
#include <string>
#include <vector>

namespace ev40 {

// The JavaScript side: compiles the module at `code` (`size` bytes) with the core's memory and
// the functions at the table indices in `fns` as imports, and puts its function at table index
// `slot` (growing the table to hold it); 0 if the host refuses.
EM_JS(uint32_t, ev40_wasm_install,
      (const uint8_t* code, uint32_t size, const uint32_t* fns, uint32_t nfns, uint32_t slot), {
  try {
    var f = {};
    for (var i = 0; i < nfns; ++i) f[i] = wasmTable.get(HEAPU32[(fns >> 2) + i]);
    var module = new WebAssembly.Module(HEAPU8.subarray(code, code + size));
    var instance = new WebAssembly.Instance(module, {e: {m: wasmMemory}, f: f});
    if (slot >= wasmTable.length) wasmTable.grow(slot + 1 - wasmTable.length);
    wasmTable.set(slot, instance.exports.f);
    return slot;
  } catch (e) {
    return 0;
  }
});

// A run of `n` table slots of its own for each translator (so that two cores never share one):
// the first, 0 if the table cannot grow. The runs of translators gone are used again.
EM_JS(uint32_t, ev40_wasm_table_reserve, (uint32_t n), {
  try {
    return wasmTable.grow(n);
  } catch (e) {
    return 0;
  }
});

namespace {

// The translations of one translator take its slots in turn, each counted as kSlotBytes of the
// code space, so that has_room() and reset() keep their sense.
constexpr size_t kSlotBytes = 4096;
constexpr uint32_t kSlots = Translator::kCodeBytes / kSlotBytes;
std::vector<uint32_t>& free_runs() {
  static std::vector<uint32_t> runs;
  return runs;
}

// Opcodes of the WebAssembly the translations use.
enum : uint8_t {
  kBlock = 0x02, kLoop = 0x03, kIf = 0x04, kEnd = 0x0B, kBr = 0x0C, kCall = 0x10, kRetCall = 0x12,
  kGet = 0x20, kSet = 0x21, kTee = 0x22,
  kLd = 0x28, kLd64 = 0x29, kLd8U = 0x2D, kLd16U = 0x2F, kSt = 0x36, kSt64 = 0x37, kSt8 = 0x3A, kSt16 = 0x3B,
  kConst = 0x41, kConst64 = 0x42,
  kEqz = 0x45, kEq = 0x46, kNe = 0x47, kLtU = 0x49, kGtU = 0x4B, kGeU = 0x4F,
  kEq64 = 0x51, kNe64 = 0x52, kLtU64 = 0x54, kGeU64 = 0x5A,
  kAdd = 0x6A, kSub = 0x6B, kMul = 0x6C, kAnd = 0x71, kOr = 0x72, kXor = 0x73, kShl = 0x74,
  kShrS = 0x75, kShrU = 0x76, kRotr = 0x78,
  kAdd64 = 0x7C, kExtendU = 0xAD,
  kVoid = 0x40,
};

// Hand-over to an op as it is now: a translation's hand-overs go through here rather than the
// function table, which translations do not import (every instance importing a table makes
// changes to it dearer).
void resume_op(Arm7tdmi& c, DecodedOp* op, uint64_t cycles) { EV40_HAND_OVER op->fn(c, op, cycles); }

// The functions a translation imports first: resume_op, the block's exit, its first op's own
// ExecFn; the handlers it calls follow.
enum : uint32_t { kResume = 0, kLeave = 1, kFirst = 2, kHandlers = 3 };

// Locals of a translation: the ExecFn's parameters, then the slice's end and scratch values.
// kH is the op an exit is for, kS the count of a hand-over's reason; kN, kZ, kC, kV the
// condition flags as the core keeps them (see Arm7tdmi::nzcv), in its fields only where the
// code is left or calls a handler.
enum : uint32_t {
  kCore = 0, kOp = 1, kCyc = 2, kEndL = 3, kA = 4, kB = 5, kR = 6, kCf = 7, kVf = 8, kT = 9, kH = 10, kS = 11,
  kN = 12, kZ = 13, kC = 14, kV = 15
};
constexpr uint32_t kScratchLocals = 12;

template <class T>
uint32_t field(const Arm7tdmi& c, const T& member) {
  return uint32_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&c));
}

struct Offsets {
  uint32_t r, fn, fz, fc, fv, next_pc, cur_pc, cycles, loop_end, fetch_n, fetch_s;
  uint32_t dhost, dbase, dsize, wsize, data_n, data_s, hooked, translated, instructions, stop_pc, chain_left, block_pc,
      block_ops;
};

class Gen {
 public:
  Gen(const Offsets& o, DecodedOp* ops, const OpForm* forms, uint32_t n, bool thumb, ExecFn first, ExecFn leave,
      uint64_t* changes,
      uint32_t fbase, uint32_t fsize, uint32_t fn, uint32_t fs, uint32_t dn, uint32_t ds, const BlockTable& table,
      Translator::SiteFn site)
      : o_(o), ops_(ops), forms_(forms), n_(n), thumb_(thumb), changes_(changes), fbase_(fbase),
        fsize_(fsize), table_(table), fn_(fn), fs_(fs), dn_(dn), ds_(ds), site_(std::move(site)) {
    const ExecFn execs[kHandlers] = {&resume_op, leave, first};
    for (ExecFn f : execs) imports_.push_back(uint32_t(reinterpret_cast<uintptr_t>(f)));
  }

  // The module's bytes; its functions imported are those of handlers() (table indices): the
  // ExecFns kResume, kLeave and kFirst, then the handlers it calls.
  std::vector<uint8_t> run();
  const std::vector<uint32_t>& handlers() const { return imports_; }

 private:
  uint32_t size() const { return thumb_ ? 2 : 4; }

  // ---- encoding ----
  void b(uint8_t v) { code_.push_back(v); }
  void u(uint32_t v) {
    do {
      uint8_t x = v & 0x7F;
      v >>= 7;
      b(v ? x | 0x80 : x);
    } while (v);
  }
  void s(int64_t v) {
    for (;;) {
      uint8_t x = v & 0x7F;
      v >>= 7;
      if ((v == 0 && !(x & 0x40)) || (v == -1 && (x & 0x40))) { b(x); return; }
      b(x | 0x80);
    }
  }
  void get(uint32_t l) { b(kGet); u(l); }
  void set(uint32_t l) { b(kSet); u(l); }
  void tee(uint32_t l) { b(kTee); u(l); }
  void k(uint32_t v) { b(kConst); s(int32_t(v)); }
  void k64(uint64_t v) { b(kConst64); s(int64_t(v)); }
  void mem(uint8_t op, uint32_t align, uint32_t offset) { b(op); u(align); u(offset); }
  // A core field onto the stack; a local into a core field; a constant into one.
  void field(uint32_t off, uint8_t op = kLd) {
    get(kCore);
    mem(op, op == kLd64 ? 3 : op == kLd8U ? 0 : 2, off);
  }
  void put(uint32_t off, uint32_t local, uint8_t op = kSt) {
    get(kCore);
    get(local);
    mem(op, op == kSt64 ? 3 : 2, off);
  }
  void put_k(uint32_t off, uint32_t v) {
    get(kCore);
    k(v);
    mem(kSt, 2, off);
  }
  void reg(unsigned n) { field(o_.r + 4 * n); }
  void put_reg(unsigned n, uint32_t local) { put(o_.r + 4 * n, local); }
  void if_() {
    b(kIf);
    b(kVoid);
    ++depth_;
  }
  void end() {
    b(kEnd);
    --depth_;
  }
  // A branch out to one of the function's shared exits (see run()), from inside `depth_` open
  // constructs (the loop at the top, ifs).
  enum Exit : uint32_t { kLeavePlain = 0, kLeaveJumped = 1, kHandOver = 2 };
  void br(Exit to) {
    b(kBr);
    u(depth_ + to);
  }
  static constexpr uint32_t kNoStop = 1;  // Arm7tdmi's stop address while there is none
  void add_cycles(uint32_t n) {
    if (n == 0) return;
    get(kCyc);
    k64(n);
    b(kAdd64);
    set(kCyc);
  }
  // A u64 in memory at a fixed address (a hand-over's count, the memory-change count) + 1.
  void count(const uint64_t* at) {
    const uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(at));
    k(a);
    k(a);
    mem(kLd64, 3, 0);
    k64(1);
    b(kAdd64);
    mem(kSt64, 3, 0);
  }
  void count_translated(uint32_t ops) {
    if (ops == 0) return;
    get(kCore);
    field(o_.translated, kLd64);
    k64(ops);
    b(kAdd64);
    mem(kSt64, 3, o_.translated);
  }
  // Tail call of an imported ExecFn (kResume, kLeave, kFirst) with (core, op, cycles).
  void call_exec(uint32_t fn) {
    b(kRetCall);
    u(fn);
  }

  // ---- pieces shared by the instructions ----
  // Hand-over to op i for `why` (the profile counts it); nothing of op i has run.
  void hand_over(uint32_t i, HandOver why) {
    k(uint32_t(reinterpret_cast<uintptr_t>(site_(ops_[i].pc, why))));
    set(kS);
    k(i);
    set(kH);
    br(kHandOver);
  }
  // Op i goes on (the ops before it counted as translated), as it is now.
  void to_op(uint32_t i) {
    count_translated(i);
    get(kCore);
    k(uint32_t(reinterpret_cast<uintptr_t>(&ops_[i])));
    get(kCyc);
    call_exec(i == 0 ? kFirst : kResume);
  }
  // Leaves the block after op i (its PC copies as the op leaves them; the next PC set already
  // when `jumped`).
  void leave(uint32_t i, bool jumped) {
    k(i);
    set(kH);
    br(jumped ? kLeaveJumped : kLeavePlain);
  }
  // The shared exits, op i in kH: leaving after it, and handing over to it (reason's count in kS).
  void exits();
  // The slice test after op i: leaves when it is over.
  void slice_test(uint32_t i) {
    get(kCyc);
    get(kEndL);
    b(kGeU64);
    if_();
    leave(i, false);
    end();
  }
  // An ARM condition as 0 or 1 from the flags (N is bit 31 of fn, Z is fz == 0, C and V 0 or 1).
  void cond(uint32_t c) {
    auto n = [&] { get(kN); k(31); b(kShrU); };
    auto z = [&] { get(kZ); b(kEqz); };
    auto cf = [&] { get(kC); };
    auto v = [&] { get(kV); };
    auto n_ne_v = [&] { n(); v(); b(kXor); };
    switch (c) {
      case 0x0: z(); break;
      case 0x1: get(kZ); k(0); b(kNe); break;
      case 0x2: cf(); break;
      case 0x3: cf(); b(kEqz); break;
      case 0x4: n(); break;
      case 0x5: n(); b(kEqz); break;
      case 0x6: v(); break;
      case 0x7: v(); b(kEqz); break;
      case 0x8: z(); b(kEqz); cf(); b(kAnd); break;
      case 0x9: cf(); b(kEqz); z(); b(kOr); break;
      case 0xA: n_ne_v(); b(kEqz); break;
      case 0xB: n_ne_v(); break;
      case 0xC: z(); n_ne_v(); b(kOr); b(kEqz); break;
      case 0xD: z(); n_ne_v(); b(kOr); break;
      default: k(c == 0xE ? 1 : 0); break;
    }
  }
  // Flags of a result in kR; C in kCf, V in kVf.
  void set_nz() {
    get(kR);
    tee(kN);
    set(kZ);
  }
  void set_c() { get(kCf); set(kC); }
  void set_v() { get(kVf); set(kV); }
  // The flags kept in locals to and from the core's fields (where the code is left, and around
  // a handler's call).
  void store_flags() {
    put(o_.fn, kN);
    put(o_.fz, kZ);
    put(o_.fc, kC);
    put(o_.fv, kV);
  }
  void load_flags() {
    field(o_.fn); set(kN);
    field(o_.fz); set(kZ);
    field(o_.fc); set(kC);
    field(o_.fv); set(kV);
  }
  // kR = kA + kB (+ C for ADC), with the carry and overflow in kCf and kVf.
  void add(bool with_carry) {
    get(kA); get(kB); b(kAdd);
    if (with_carry) { get(kC); b(kAdd); }
    set(kR);
    // The carry out: the sum wrapped below the first operand (or to it, with a carry in).
    get(kR); get(kA); b(kLtU);
    if (with_carry) { get(kR); get(kA); b(kEq); get(kC); b(kAnd); b(kOr); }
    set(kCf);
    get(kA); get(kR); b(kXor); get(kB); get(kR); b(kXor); b(kAnd); k(31); b(kShrU); set(kVf);
  }
  // kR = kA - kB (- 1 + C for SBC, RSC), likewise.
  void sub(bool with_carry) {
    get(kA); get(kB); b(kSub);
    if (with_carry) { k(1); get(kC); b(kSub); b(kSub); }
    set(kR);
    if (with_carry) {
      // No borrow: a > b, or a == b with the carry in.
      get(kA); get(kB); b(kGtU);
      get(kA); get(kB); b(kEq); get(kC); b(kAnd); b(kOr);
    } else {
      get(kA); get(kB); b(kGeU);
    }
    set(kCf);
    get(kA); get(kB); b(kXor); get(kA); get(kR); b(kXor); b(kAnd); k(31); b(kShrU); set(kVf);
  }
  // Data processing in the ARM numbering on kA (first operand) and kB; kCf holds the shifter's
  // carry for the logical ones. Result in kR; flags when `s`; Rd when not a comparison.
  void alu(uint32_t op, bool s, int d) {
    const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
    auto bin = [&](uint8_t x) { get(kA); get(kB); b(x); set(kR); };
    switch (op) {
      case 0: case 8: bin(kAnd); break;
      case 1: case 9: bin(kXor); break;
      case 2: case 10: sub(false); break;
      case 3: swap_ab(); sub(false); break;
      case 4: case 11: add(false); break;
      case 5: add(true); break;
      case 6: sub(true); break;
      case 7: swap_ab(); sub(true); break;
      case 12: bin(kOr); break;
      case 13: get(kB); set(kR); break;
      case 14: get(kA); get(kB); k(~0u); b(kXor); b(kAnd); set(kR); break;
      default: get(kB); k(~0u); b(kXor); set(kR); break;
    }
    if (d >= 0) put_reg(unsigned(d), kR);
    if (s) {
      set_nz();
      set_c();
      if (!logical) set_v();
    }
  }
  void swap_ab() {
    get(kA); get(kB); set(kA); set(kB);
  }
  // An immediate shift of kB (ARM encoding: LSR/ASR #0 mean #32, ROR #0 is RRX); its carry-out
  // in kCf when `carry` (which then holds the C flag on entry).
  void shift_imm(uint32_t type, uint32_t amount, bool carry) {
    if (type == 0 && amount == 0) return;
    if (carry) {
      if (type == 0) { get(kB); k(32 - amount); b(kShrU); k(1); b(kAnd); set(kCf); }
      else if (amount == 0 && type != 3) { get(kB); k(31); b(kShrU); set(kCf); }
      else if (amount == 0) { /* RRX below */ }
      else { get(kB); k(amount - 1); b(kShrU); k(1); b(kAnd); set(kCf); }
    }
    switch (type) {
      case 0: get(kB); k(amount); b(kShl); set(kB); break;
      case 1:
        if (amount == 0) { k(0); set(kB); }
        else { get(kB); k(amount); b(kShrU); set(kB); }
        break;
      case 2: get(kB); k(amount == 0 ? 31 : amount); b(kShrS); set(kB); break;
      default:
        if (amount == 0) {
          get(kC); k(31); b(kShl); get(kB); k(1); b(kShrU); b(kOr);
          if (carry) { get(kB); k(1); b(kAnd); set(kCf); }
          set(kB);
        } else {
          get(kB); k(amount); b(kRotr); set(kB);
        }
        break;
    }
  }
  // The host address of a single access at the guest address in kA, `bytes` wide, into kT:
  // hands over unless it is in the direct data region (writable for a store) with no data hook.
  void host_address(uint32_t i, uint32_t bytes, bool write) {
    get(kA);
    if (bytes > 1) { k(~(bytes - 1)); b(kAnd); }
    field(o_.dbase);
    b(kSub);
    tee(kT);
    field(write ? o_.wsize : o_.dsize);
    b(kGeU);
    field(o_.hooked, kLd8U);
    b(kOr);
    if_();
    hand_over(i, HandOver::Device);
    end();
    field(o_.dhost);
    get(kT);
    b(kAdd);
    set(kT);
  }
  // Load into kR from the host address in kT (the guest address in kA): a word or half-word at
  // an unaligned address rotated as the ARM7TDMI does.
  void load(uint32_t bytes) {
    get(kT);
    mem(bytes == 4 ? kLd : bytes == 2 ? kLd16U : kLd8U, 0, 0);
    if (bytes > 1) {
      get(kA); k(bytes - 1); b(kAnd); k(3); b(kShl); b(kRotr);
    }
    set(kR);
  }
  // Store of kR (`bytes` of it) at the host address in kT, counted when it changes memory.
  void store(uint32_t bytes) {
    const uint8_t ld = bytes == 4 ? kLd : bytes == 2 ? kLd16U : kLd8U, st = bytes == 4 ? kSt : bytes == 2 ? kSt16 : kSt8;
    if (bytes < 4) { get(kR); k(bytes == 2 ? 0xFFFF : 0xFF); b(kAnd); set(kR); }
    get(kT); mem(ld, 0, 0); get(kR); b(kNe);
    if_();
    get(kT); get(kR); mem(st, 0, 0);
    count(changes_);
    end();
  }
  // The branch of op i to `target`: the pipeline refill, the next PC, out of the block. Only
  // inside the fetch region the block is in (see in_region), which a branch out of has the op
  // look up anew. Where the core would go straight on into the block at the target on leaving
  // this one (Arm7tdmi::leave_block: nothing needs the run loop, the block is decoded), the code
  // does so itself: round again without leaving when it is this block, else on into that
  // block's first op.
  bool in_region(uint32_t target) const { return target - fbase_ < fsize_; }
  void branch(uint32_t i, uint32_t target) {
    put_k(o_.next_pc, target);
    add_cycles(fn_ + fs_);
    const bool again = target == ops_[0].pc;
    const uint32_t slot = uint32_t(uintptr_t(table_.slots)) +
                          table_.stride * ((((target >> 1) * table_.hash) >> table_.shift) % table_.count);
    get(kCyc); get(kEndL); b(kLtU64);
    field(o_.stop_pc); k(kNoStop); b(kEq); b(kAnd);
    field(o_.chain_left); k(0); b(kNe); b(kAnd);
    if (!again) {
      k(slot); mem(kLd64, 3, uint32_t(table_.key_off)); k64((uint64_t(target) << 1) | (thumb_ ? 1 : 0)); b(kEq64);
      b(kAnd);
    }
    if_();
    get(kCore); field(o_.chain_left); k(1); b(kSub); mem(kSt, 2, o_.chain_left);
    get(kCore); field(o_.instructions, kLd64); k64(i + 1); b(kAdd64); mem(kSt64, 3, o_.instructions);
    count_translated(i + 1);
    if (again) {
      b(kBr);
      u(depth_ - 1);  // to the top (see run())
    } else {
      // The copies as the op leaves them, the block there the one running.
      const uint32_t pc = ops_[i].pc, ops = slot + uint32_t(table_.ops_off);
      put(o_.cycles, kCyc, kSt64);
      put_k(o_.cur_pc, pc);
      put_k(o_.r + 60, pc + 2 * size());
      put_k(o_.block_pc, target);
      put_k(o_.block_ops, ops);
      store_flags();
      get(kCore);
      k(ops);
      get(kCyc);
      call_exec(kResume);
    }
    end();
    leave(i, true);
  }
  // The module around the function's code.
  std::vector<uint8_t> wrap() const;

  // ---- instructions ----
  // Any instruction, through its op's handler.
  void generic(uint32_t i);
  // Op i done in place, by its form (op_form.h: a Thumb instruction has the form of the ARM one
  // that does the same); false: not done here (nothing emitted).
  bool op(uint32_t i);
  uint32_t import(OpFn h) {
    const uint32_t idx = uint32_t(reinterpret_cast<uintptr_t>(h));
    for (uint32_t j = kHandlers; j < imports_.size(); ++j)
      if (imports_[j] == idx) return j;
    imports_.push_back(idx);
    return uint32_t(imports_.size() - 1);
  }

  const Offsets& o_;
  DecodedOp* ops_;
  const OpForm* forms_;
  uint32_t n_;
  bool thumb_;
  uint64_t* changes_;
  uint32_t fbase_, fsize_;  // the fetch region the block is in
  const BlockTable& table_;  // the core's blocks
  uint32_t fn_, fs_, dn_, ds_;  // the fetch and data costs the code is made for
  Translator::SiteFn site_;
  std::vector<uint8_t> code_;
  std::vector<uint32_t> imports_;
  uint32_t depth_ = 0;  // ifs open where code is emitted
};

void Gen::generic(uint32_t i) {
  const DecodedOp& op = ops_[i];
  const uint32_t pc = op.pc;
  put_k(o_.cur_pc, pc);
  put_k(o_.r + 60, pc + 2 * size());
  put_k(o_.next_pc, pc + size());
  add_cycles(fs_);
  put(o_.cycles, kCyc, kSt64);
  const uint32_t c = thumb_ ? 0xE : op.instr >> 28;
  if (c != 0xE) { cond(c); if_(); }
  store_flags();
  get(kCore);
  k(uint32_t(reinterpret_cast<uintptr_t>(&op)));
  b(kCall);
  u(import(op.h));
  load_flags();
  if (c != 0xE) end();
  field(o_.cycles, kLd64);
  set(kCyc);
  field(o_.loop_end, kLd64);
  set(kEndL);
  field(o_.next_pc);
  k(pc + size());
  b(kNe);
  if_();
  leave(i, true);
  end();
}

bool Gen::op(uint32_t i) {
  const OpForm& f = forms_[i];
  const uint32_t pc = ops_[i].pc;
  if (f.cond == 0xF) return false;
  auto guarded = [&](auto body) {
    if (!f.always()) { cond(f.cond); if_(); }
    body();
    if (!f.always()) end();
  };
  switch (f.kind) {
    case OpKind::Branch: {
      if (!in_region(f.imm)) return false;
      add_cycles(fs_);
      guarded([&] {
        if (f.has(OpForm::Link)) put_k(o_.r + 56, pc + 4);
        branch(i, f.imm);
      });
      return true;
    }
    case OpKind::LinkHigh:
      k(f.imm);
      set(kR);
      put_reg(14, kR);
      add_cycles(fs_);
      return true;
    case OpKind::Alu: {
      // Not into the PC, nor with it as an operand; no shift by a register.
      const bool uses_n = f.rn != OpForm::kNone, imm = f.has(OpForm::Imm);
      if (f.has(OpForm::RegShift) || f.rd == 15 || (uses_n && f.rn == 15) || (!imm && f.rm == 15)) return false;
      add_cycles(fs_);
      guarded([&] {
        if (uses_n) { reg(f.rn); set(kA); }
        const bool carry = f.has(OpForm::S) && f.logical();
        if (carry) { get(kC); set(kCf); }
        if (imm) {
          k(f.imm);
          set(kB);
          if (carry && f.has(OpForm::Rotated)) { k(f.imm >> 31); set(kCf); }
        } else {
          reg(f.rm);
          set(kB);
          shift_imm(f.shift, f.amount, carry);
        }
        alu(f.op, f.has(OpForm::S), f.test() ? -1 : int(f.rd));
      });
      return true;
    }
    case OpKind::Transfer: {
      // Words, bytes and unsigned half-words, not the PC; a literal's address is known.
      const Xfer x = Xfer(f.op);
      const bool is_load = f.has(OpForm::Load), literal = f.has(OpForm::Literal), wb = f.has(OpForm::Writeback);
      if (x == Xfer::SByte || x == Xfer::SHalf || f.rd == 15 || (literal && !is_load) ||
          (!literal && (f.rn == 15 || (!f.has(OpForm::Imm) && f.rm == 15))))
        return false;
      const uint32_t bytes = x == Xfer::Word ? 4 : x == Xfer::Byte ? 1 : 2;
      guarded([&] {
        if (literal) {
          k(f.imm);
          set(kA);
        } else {
          // kB the moved base, kA the address
          reg(f.rn);
          set(kA);
          if (!f.has(OpForm::Imm)) {
            reg(f.rm);
            set(kB);
            get(kC);
            set(kCf);
            shift_imm(f.shift, f.amount, false);
          } else {
            k(f.imm);
            set(kB);
          }
          get(kA); get(kB); b(f.has(OpForm::Up) ? kAdd : kSub); set(kB);
          if (f.has(OpForm::Pre)) { get(kB); set(kA); }
        }
        host_address(i, bytes, !is_load);
        if (is_load) {
          load(bytes);
          if (wb) put_reg(f.rn, kB);
          put_reg(f.rd, kR);
          add_cycles(dn_ + 1);
        } else {
          reg(f.rd);
          set(kR);
          store(bytes);
          if (wb) put_reg(f.rn, kB);
          add_cycles(dn_);
        }
      });
      add_cycles(fs_);  // (after the hand-over's test: the op counts its own fetch)
      return true;
    }
    default: return false;
  }
}

void Gen::exits() {
  const uint32_t shift = thumb_ ? 1 : 2;
  // Leaving after op i, which went on to the next address.
  end();
  get(kCore);
  get(kH); k(shift); b(kShl); k(ops_[0].pc + size()); b(kAdd);
  mem(kSt, 2, o_.next_pc);
  // Leaving after op i, the next PC set.
  end();
  store_flags();
  put(o_.cycles, kCyc, kSt64);
  get(kH); k(shift); b(kShl); k(ops_[0].pc); b(kAdd); set(kA);
  put(o_.cur_pc, kA);
  get(kCore); get(kA); k(2 * size()); b(kAdd); mem(kSt, 2, o_.r + 60);
  get(kCore); field(o_.translated, kLd64); get(kH); b(kExtendU); b(kAdd64); k64(1); b(kAdd64);
  mem(kSt64, 3, o_.translated);
  get(kCore); k(0); get(kCyc);
  call_exec(kLeave);
  // Handing over to op i: its reason counted, the ops before it as translated.
  end();
  store_flags();
  get(kS); get(kS); mem(kLd64, 3, 0); k64(1); b(kAdd64); mem(kSt64, 3, 0);
  get(kCore); field(o_.translated, kLd64); get(kH); b(kExtendU); b(kAdd64); mem(kSt64, 3, o_.translated);
  get(kH); b(kEqz);
  if_();
  get(kCore); k(uint32_t(reinterpret_cast<uintptr_t>(&ops_[0]))); get(kCyc);
  call_exec(kFirst);
  end();
  get(kCore);
  get(kH); k(uint32_t(sizeof(DecodedOp))); b(kMul); k(uint32_t(reinterpret_cast<uintptr_t>(&ops_[0]))); b(kAdd);
  get(kCyc);
  call_exec(kResume);
}

// The function: the ops' code inside three blocks, whose ends are the shared exits.
std::vector<uint8_t> Gen::run() {
  load_flags();
  field(o_.loop_end, kLd64);
  set(kEndL);
  for (int x = 0; x < 3; ++x) {
    b(kBlock);
    b(kVoid);
  }
  // The top, where a branch back to the block's start goes round again: depth_ counts it, so
  // that br() reaches the exits past it.
  b(kLoop);
  b(kVoid);
  depth_ = 1;
  // Entry: made for these fetch and data costs, else the ops. (Each pair in one load where the
  // core keeps them side by side.)
  auto costs = [&](uint32_t n_at, uint32_t n, uint32_t s_at, uint32_t s) {
    if (s_at == n_at + 4) {
      field(n_at, kLd64); k64(n | (uint64_t(s) << 32)); b(kNe64);
    } else {
      field(n_at); k(n); b(kNe);
      field(s_at); k(s); b(kNe); b(kOr);
    }
  };
  costs(o_.fetch_n, fn_, o_.fetch_s, fs_);
  costs(o_.data_n, dn_, o_.data_s, ds_);
  b(kOr);
  if_();
  hand_over(0, HandOver::Slice);
  end();
  uint32_t checked_to = 0;  // the ops before it are compared with memory already
  for (uint32_t i = 0; i < n_; ++i) {
    const size_t mark = code_.size();
    const size_t imports = imports_.size();
    const bool done = op(i);
    if (!done) {
      code_.resize(mark);
      imports_.resize(imports);
      depth_ = 1;
      generic(i);
    }
    if (i >= checked_to) {
      // The instruction as translated, or the op decodes it again; with the next one when this
      // one is done in place and cannot store. Put before the instruction's code.
      std::vector<uint8_t> work(code_.begin() + ptrdiff_t(mark), code_.end());
      code_.resize(mark);
      const bool pair = done && i + 1 < n_ && !forms_[i].may_store();
      k(uint32_t(reinterpret_cast<uintptr_t>(ops_[i].src)));
      if (pair && thumb_) {
        mem(kLd, 0, 0);
        k(ops_[i].instr | (ops_[i + 1].instr << 16));
        b(kNe);
      } else if (pair) {
        mem(kLd64, 0, 0);
        k64(ops_[i].instr | (uint64_t(ops_[i + 1].instr) << 32));
        b(kNe64);
      } else {
        mem(thumb_ ? kLd16U : kLd, 0, 0);
        k(ops_[i].instr);
        b(kNe);
      }
      if_();
      hand_over(i, HandOver::Rewritten);
      end();
      code_.insert(code_.end(), work.begin(), work.end());
      checked_to = i + (pair ? 2 : 1);
    }
    slice_test(i);
  }
  store_flags();
  to_op(n_);  // the block's end op: on into the next block
  end();  // the loop
  exits();
  return wrap();
}

std::vector<uint8_t> Gen::wrap() const {
  std::vector<uint8_t> m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  auto leb = [](std::vector<uint8_t>& v, uint32_t x) {
    do {
      uint8_t y = x & 0x7F;
      x >>= 7;
      v.push_back(x ? y | 0x80 : y);
    } while (x);
  };
  auto name = [&](std::vector<uint8_t>& v, const std::string& s) {
    leb(v, uint32_t(s.size()));
    v.insert(v.end(), s.begin(), s.end());
  };
  auto section = [&](uint8_t id, const std::vector<uint8_t>& body) {
    m.push_back(id);
    leb(m, uint32_t(body.size()));
    m.insert(m.end(), body.begin(), body.end());
  };
  // Types: 0 the ExecFn (core, op, cycles), 1 the OpFn (core, op).
  section(1, {2, 0x60, 3, 0x7F, 0x7F, 0x7E, 0, 0x60, 2, 0x7F, 0x7F, 0});
  // Imports: the memory, then the functions.
  std::vector<uint8_t> im;
  leb(im, uint32_t(imports_.size() + 1));
  name(im, "e"); name(im, "m"); im.insert(im.end(), {0x02, 0x00, 0x00});
  for (uint32_t j = 0; j < imports_.size(); ++j) {
    name(im, "f");
    name(im, std::to_string(j));
    im.insert(im.end(), {0x00, uint8_t(j < kHandlers ? 0 : 1)});
  }
  section(2, im);
  section(3, {1, 0});
  std::vector<uint8_t> ex;
  leb(ex, 1);
  name(ex, "f");
  ex.push_back(0x00);
  leb(ex, uint32_t(imports_.size()));
  section(7, ex);
  // The function: its locals (the slice's end; scratch), its code.
  std::vector<uint8_t> body = {2, 1, 0x7E, uint8_t(kScratchLocals), 0x7F};
  body.insert(body.end(), code_.begin(), code_.end());
  body.push_back(kEnd);
  std::vector<uint8_t> code;
  leb(code, 1);
  leb(code, uint32_t(body.size()));
  code.insert(code.end(), body.begin(), body.end());
  section(10, code);
  return m;
}

}  // namespace

Translator::Translator(Arm7tdmi& core, const BlockTable& table) : c_(core), table_(table) {
  uint32_t base;
  if (!free_runs().empty()) {
    base = free_runs().back();
    free_runs().pop_back();
  } else {
    base = ev40_wasm_table_reserve(kSlots);
  }
  // The translations' ExecFns are table slots; owns() takes them for addresses from code_ on.
  if (base) code_ = reinterpret_cast<uint8_t*>(uintptr_t(base));
}

Translator::~Translator() {
  if (code_) free_runs().push_back(uint32_t(reinterpret_cast<uintptr_t>(code_)));
}

ExecFn Translator::translate(DecodedOp* ops, const OpForm* forms, uint32_t n, bool thumb, ExecFn first, void** inner) {
  *inner = nullptr;  // translations go on into the next block through the core
  if (!code_ || !has_room() || n == 0) return nullptr;
  Arm7tdmi& c = c_;
  Offsets o{};
  o.r = field(c, c.s_.r);
  o.fn = field(c, c.fn_);
  o.fz = field(c, c.fz_);
  o.fc = field(c, c.fc_);
  o.fv = field(c, c.fv_);
  o.next_pc = field(c, c.next_pc_);
  o.cur_pc = field(c, c.cur_pc_);
  o.cycles = field(c, c.cycles_);
  o.loop_end = field(c, c.loop_end_);
  o.fetch_n = field(c, c.fetch_n_);
  o.fetch_s = field(c, c.fetch_s_);
  o.dhost = field(c, c.dhost_);
  o.dbase = field(c, c.dbase_);
  o.dsize = field(c, c.dsize_);
  o.wsize = field(c, c.wsize_);
  o.data_n = field(c, c.data_n_);
  o.data_s = field(c, c.data_s_);
  o.hooked = field(c, c.data_hooked_);
  o.translated = field(c, c.translated_);
  o.instructions = field(c, c.instructions_);
  o.stop_pc = field(c, c.stop_pc_);
  o.chain_left = field(c, c.chain_left_);
  o.block_pc = field(c, c.block_pc_);
  o.block_ops = field(c, c.block_ops_);
  const ExecFn leave = thumb ? &CpuOps::leave_thumb : &CpuOps::leave_arm;
  Gen g(o, ops, forms, n, thumb, first, leave, c.bus_.memory_change_counter(), c.fbase_, c.fsize_, c.fetch_n_, c.fetch_s_,
        c.data_n_, c.data_s_, table_, [this, thumb](uint32_t pc, HandOver why) { return site(pc, thumb, why); });
  const std::vector<uint8_t> module = g.run();
  const uint32_t slot = uint32_t(reinterpret_cast<uintptr_t>(code_) + used_ / kSlotBytes);
  const std::vector<uint32_t>& fns = g.handlers();
  // Refused (a page's policy against compiling at run time, say): this block runs as its ops.
  if (ev40_wasm_install(module.data(), uint32_t(module.size()), fns.data(), uint32_t(fns.size()), slot) != slot)
    return nullptr;
  used_ += kSlotBytes;
  return reinterpret_cast<ExecFn>(uintptr_t(slot));
}

void Translator::report_access(Arm7tdmi& c, uint32_t addr, uint32_t value, uint32_t size_write) {
  c.report_access(addr, value, uint8_t(size_write & 0xFF), (size_write & 0x100) != 0, BusCost{});
}

uint64_t* Translator::site(uint32_t pc, bool thumb, HandOver why) {
  const uint64_t key = (uint64_t(pc) << 8) | (uint64_t(thumb) << 7) | uint64_t(why);
  auto [it, fresh] = site_index_.try_emplace(key, sites_.size());
  if (fresh) sites_.push_back({pc, thumb, why, 0});
  return &sites_[it->second].count;
}

}  // namespace ev40
