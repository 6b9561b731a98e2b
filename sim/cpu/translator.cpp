// Translated blocks (see translator.h): each instruction of a block becomes a few x86-64
// instructions working on the core's fields in place.
//
// Register use in translated code:
//   rbx  the core (Arm7tdmi*), every field [rbx + offset]
//   r12  the cycle count (as the ops hand it on: in memory only where the code is left)
//   r13  host address of the block's first instruction, for the comparisons with memory
//   r10, r11, r14, r15, rbp  the block's most used guest registers (see Plan)
//   rax, rcx, rdx, rsi, r8, r9  scratch
// A block is laid out as: its entry (the prologue, then a check that the fetch and data costs are
// those it was made for), the inner entry the blocks before it go on into (the guest registers
// it keeps loaded), the comparison with memory of a loop's body, one slice test for all its
// instructions but the last (else the ops do the block), then each instruction: a comparison
// with memory for it and the next (unless done above; else hand over to its op), its condition
// (ARM), its work; then the slice test after the last one and the way on into the next block. A
// hand-over to op i writes the registers back and jumps to ops[i].fn with the core, &ops[i] and
// the cycle count, exactly as the op before it would have.
#include "cpu/translator.h"

#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "cpu/x64_asm.h"

#if defined(__x86_64__) && defined(__linux__)
#include <sys/mman.h>
#define EV40_TRANSLATE 1
#endif

namespace ev40 {

using namespace x64;

namespace {

template <class T>
int32_t field(const Arm7tdmi& c, const T& member) {
  return int32_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&c));
}

// Where the core's fields are, from the core's address.
struct Offsets {
  int32_t r, fn, fz, fc, fv, next_pc, cur_pc, cycles, loop_end, fetch_n, fetch_s;
  int32_t dhost, dbase, dsize, wsize, data_n, data_s, hooked, all_hooks, granules;
  int32_t stop_pc, instructions, translated, block_pc, block_ops, block_shift, cpsr;
};

// What the first pass over a block found out for the second: uses of each guest register,
// those written, those read before the block writes them (or written only by a conditional
// instruction: they must be loaded where it is entered), whether the block rounds itself (then
// every register written anywhere in it may be unwritten back at any point of it).
constexpr int kPoolSize = 6;
struct Plan {
  uint8_t uses[40][16] = {};  // by op
  uint32_t written = 0, seen = 0, read_first = 0;
  bool loops = false;
  int loop_last = -1;  // the last op that rounds the block again
  int8_t home[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Homes for the most used registers (PC excluded), from the counts; a use inside a loop of
  // the block counts as many.
  void assign() {
    uint32_t weight[16] = {};
    for (int i = 0; i < 40; ++i)
      for (int r = 0; r < 15; ++r) weight[r] += uses[i][r] * (i <= loop_last ? 16u : 1u);
    int k = 0;
    for (int round = 0; round < kPoolSize; ++round) {
      int best = -1;
      for (int r = 0; r < 15; ++r)
        if (home[r] < 0 && weight[r] >= 2 && (best < 0 || weight[r] > weight[best])) best = r;
      if (best < 0) break;
      home[best] = int8_t(k++);
    }
  }
};

class Gen {
 public:
  Gen(Asm& a, const Offsets& o, const BlockTable& t, DecodedOp* ops, uint32_t n, bool thumb, ExecFn first,
      uint64_t* changes, uint32_t fbase, uint32_t fsize, uint32_t fetch_n, uint32_t fetch_s, uint32_t data_n,
      uint32_t data_s, ExecFn leave, Translator::SiteFn site, const Plan& plan)
      : a_(a), o_(o), t_(t), ops_(ops), n_(n), thumb_(thumb), first_(first), changes_(changes), fbase_(fbase),
        fsize_(fsize), fn_(fetch_n), fs_(fetch_s), dn_(data_n), ds_(data_s), leave_(leave), site_(site) {
    std::memcpy(home_, plan.home, sizeof home_);
    loop_last_ = plan.loop_last;
    if (plan.loops) written_ = plan.written;
    else entry_loads_ = plan.read_first;
  }
  // What this pass found (for the next).
  const Plan& plan() const { return plan_out_; }

  // Emits the block; false if not even its first instruction could be translated.
  bool run();
  // Where in it the blocks before it go on into it (past the prologue).
  size_t inner() const { return inner_; }

 private:
  uint32_t size() const { return thumb_ ? 2 : 4; }
  Mem reg(unsigned r) const { return {RBX, o_.r + int32_t(4 * r)}; }

  // The guest registers a block uses most live in host registers for the whole block: loaded
  // where it is entered, written back to the core's fields wherever the code is left (a hand-
  // over, an exit, a call), and only those written since it was entered. The host register
  // always holds the register's value, so writing back one more than needed is never wrong.
  // The choice comes from a first pass over the block that counts the uses (`Plan`).
  static constexpr Reg kPool[kPoolSize] = {R10, R11, R14, R15, RBP, RDI};
  int8_t home_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t written_ = 0;  // registers with a home written since the block was entered
  void count_use(unsigned r, bool read) {
    ++plan_out_.uses[op_][r];
    if (!(plan_out_.seen & (1u << r)) && (read || conditional_)) plan_out_.read_first |= 1u << r;
    plan_out_.seen |= 1u << r;
    if (!read) plan_out_.written |= 1u << r;
  }
  void get(Reg x, unsigned r) {
    count_use(r, true);
    if (home_[r] >= 0) a_.mov(x, kPool[home_[r]]);
    else a_.mov(x, reg(r));
  }
  void alu_guest(Alu op, Reg x, unsigned r) {
    count_use(r, true);
    if (home_[r] >= 0) a_.alu(op, x, kPool[home_[r]]);
    else a_.alu(op, x, reg(r));
  }
  void put(unsigned r, Reg x) {
    count_use(r, false);
    if (home_[r] < 0) return a_.mov(reg(r), x);
    a_.mov(kPool[home_[r]], x);
    written_ |= 1u << r;
  }
  void put_imm(unsigned r, uint32_t v) {
    count_use(r, false);
    if (home_[r] < 0) return a_.mov(reg(r), v);
    a_.mov_keep(kPool[home_[r]], v);
    written_ |= 1u << r;
  }
  // The registers in `mask` with a home back to the core's fields (the flags untouched).
  void write_back(uint32_t mask) {
    for (unsigned r = 0; r < 15; ++r)
      if (home_[r] >= 0 && (mask & (1u << r))) a_.mov(reg(r), kPool[home_[r]]);
  }
  void reload(uint32_t mask = ~0u) {
    for (unsigned r = 0; r < 15; ++r)
      if (home_[r] >= 0 && (mask & (1u << r))) a_.mov(kPool[home_[r]], reg(r));
  }
  uint32_t entry_loads_ = ~0u;
  uint32_t op_ = 0;  // the op being translated
  bool conditional_ = false;  // emitting an instruction that may not execute
  Mem at(int32_t off) const { return {RBX, off}; }

  // ---- pieces shared by the instructions ----
  // The host registers the code uses that a caller keeps, pushed on entry (and rsp left 16-byte
  // aligned for the calls it makes).
  static constexpr Reg kSaved[6] = {RBX, RBP, R12, R13, R14, R15};
  void prologue() {
    for (Reg r : kSaved) a_.push(r);
    a_.alu64(SUB, RSP, 8);
  }
  void epilogue() {  // before leaving the code: the host registers as they were
    a_.alu64(ADD, RSP, 8);
    for (int k = 5; k >= 0; --k) a_.pop(kSaved[k]);
  }
  // A branch target in ecx, aligned by `mask`: jumps to `fail` unless it is in this fetch region
  // (a branch out of it has the op look the new region up).
  void target_in_region(uint32_t mask, Label& fail) {
    a_.alu(AND, RCX, mask);
    a_.mov(RSI, RCX);
    a_.alu(SUB, RSI, fbase_);
    a_.alu(CMP, RSI, fsize_);
    a_.jcc(AE, fail);
  }
  // Leaving the code for an ExecFn: its arguments (the core, the cycle count; the op is in rsi)
  // and the host registers as they were.
  void leave_for_op() {
    a_.mov64(RDI, RBX);
    a_.mov64(RDX, R12);
    epilogue();
  }
  void load_reg(Reg d, unsigned r, uint32_t pc_value) {
    if (r == 15) a_.mov(d, pc_value);
    else get(d, r);
  }
  // Cycles known when the code is made are counted here and added to r12 only where the count
  // is looked at (`pending_`); `total_` is the most the block's ops so far may have taken.
  void cycles(uint32_t n) {
    pending_ += n;
    total_ += n;
  }
  void add_cycles_now(uint32_t n) {
    if (n) a_.alu64(ADD, R12, int32_t(n));
  }
  void flush() {  // r12 up to date from here on
    add_cycles_now(pending_);
    pending_ = 0;
  }
  // A flag field (0 or 1) from an x86 condition. C and V are never anything but 0 or 1, so a
  // byte store is enough, and translated code reads them as bytes (a wider load right after a
  // byte store would wait for it). Z from a condition (long multiplies) goes through a register:
  // the field may hold any result.
  void set_flag(Cc cc, int32_t off, Reg tmp) {
    if ((off == o_.fc && (dead_ & kDeadC)) || (off == o_.fv && (dead_ & kDeadV)) || (off == o_.fz && (dead_ & kDeadNZ)))
      return;
    if (off != o_.fz) return a_.setcc(cc, at(off));
    a_.setcc(cc, tmp);
    a_.movzx8(tmp, tmp);
    a_.mov(at(off), tmp);
  }
  // CF = C.
  void carry_in() {
    a_.cmp8(at(o_.fc), 1);  // CF: C is 0
    a_.cmc();
  }
  void set_nz(Reg v) {
    if (dead_ & kDeadNZ) return;
    a_.mov(at(o_.fn), v);
    a_.mov(at(o_.fz), v);
  }
  // Jumps to `fail` unless the ARM condition `cond` holds (0xE: always; no code).
  void cond_test(uint32_t cond, Label& fail);
  // The hand-over to op i for the reason `why`, emitted at the end (each reason counts apart).
  Label& fallback(uint32_t i, HandOver why) { return falls_[i][size_t(why)]; }
  // Host memory for a data access of op i: hands over unless the `bytes` at the address in
  // `addr` (aligned to `align`) are in the direct data region (`write`: writable) and no data
  // hook is subscribed; then r9 + r8 is its host address (r8 the offset).
  void host_address(Reg addr, uint32_t align, uint32_t bytes, bool write, uint32_t i, bool hooks_inline = false);
  // After a single load or store of op i in host memory (its guest address in esi, the value in
  // ecx: as loaded, or as stored): while a data-access hook is subscribed, out of line, the
  // hooks are called as the op calls them (its PC, next PC and cycle count in the core's fields);
  // if one of them ended the slice (a halt, a new breakpoint), the instruction is completed there
  // by `complete` and the block left after it. `op_cycles`: the whole instruction's.
  void report_access(uint32_t i, uint32_t bytes, bool write, uint32_t op_cycles, std::function<void()> complete);
  // Stores `v` at [r9 + r8] (`bytes` wide: 1, 2 or 4), or a word at [r9 + disp] for `bytes` 8 (a
  // word of a list), if it differs, counting the change.
  void store_changed(Reg v, uint32_t bytes, int32_t disp);
  // Before a store of op i of `bytes` at host r9 + r8 (`list`: at r9): hands over if it would
  // write into this block's own instructions, which are compared with memory only where the
  // code reaches them from outside (and a loop's once, where it is entered).
  void not_into_block(uint32_t i, uint32_t bytes, bool list) {
    a_.lea64(RAX, list ? Mem{R9, int32_t(bytes - 1)} : Mem{R9, int32_t(bytes - 1), R8});
    a_.alu64(SUB, RAX, R13);
    a_.alu64(CMP, RAX, int32_t(n_ * size() + bytes - 1));
    a_.jcc(B, fallback(i, HandOver::Rewritten));
  }
  // Compares ops [first, first + count) with memory, 8 bytes at a time; to `fail` if one differs.
  void compare_code(uint32_t first, uint32_t count, Label& fail);
  void load_host(Reg d, uint32_t bytes, bool sign);
  // A handler called as the op would call it (plain register work, maybe internal cycles).
  void call_handler(uint32_t i, bool adds_cycles);
  // Out of line, op i's whole instruction done by its handler, as its op would do it (the
  // registers, PC copies and cycle count in the core's fields), counted at the site as a
  // hand-over for `why`; the block goes on after it unless the instruction branched (an abort),
  // the slice ends within the rest of the block, or memory changed (a device's DMA may have
  // rewritten code ahead).
  Label& by_handler(uint32_t i, HandOver why) {
    for (ByHandler& h : by_handler_)
      if (h.i == i && h.why == why) return h.entry;
    by_handler_.push_back({i, why, pending_, written_, {}});
    uses_join_ = true;
    return by_handler_.back().entry;
  }
  struct ByHandler {
    uint32_t i;
    HandOver why;
    uint32_t pending, dirty;
    Label entry;
  };
  std::deque<ByHandler> by_handler_;
  Label join_[40];  // after op i, where its handler's path comes back
  uint32_t pending_after_[40] = {}, total_after_[40] = {};
  bool uses_join_ = false;
  void emit_by_handler(const ByHandler& h, uint32_t total_before_last);
  // Leaving after op i for `target` (in ecx, inside the fetch region): straight on into the
  // block there when it is decoded and nothing needs the run loop, else as any exit.
  // `other_state`: the target is in the other state (BX), whose T bit is set already; leaving
  // any other way then ends the run loop's round, so that it goes on in that state.
  void branch_exit(uint32_t i, Reg target, bool check_slice = true, bool other_state = false);
  void branch_exit(uint32_t i, uint32_t target, bool check_slice = true);
  void chain(uint32_t i, bool check_slice, bool other_state = false);
  // The core's fields of the running block set to this one, where the code leaves for the core
  // (translated blocks go on into each other without them).
  void own_block(Reg tmp) {
    a_.mov(at(o_.block_pc), ops_[0].pc);
    a_.mov64(tmp, uint64_t(reinterpret_cast<uintptr_t>(ops_)));
    a_.mov64(at(o_.block_ops), tmp);
    a_.mov(at(o_.block_shift), thumb_ ? 1u : 2u);
  }

  // r12 += the multiplier's internal cycles for the value of register `rs` (read first), plus
  // `extra`: 1 to 4 by how many of its top bytes are all zeros (or, signed, all ones).
  void mul_cycles(unsigned rs, bool sign_ok, uint32_t extra);
  // BX to the address in ecx, in this state or the other, inside the fetch region (else the op
  // looks the region up).
  void bx(uint32_t i);

  // ---- instructions; false: not translated (hand over to the op) ----
  bool arm_mul(uint32_t i, uint32_t w);
  bool arm(uint32_t i);
  bool arm_dp(uint32_t i, uint32_t w, uint32_t pc);
  bool arm_sdt(uint32_t i, uint32_t w, uint32_t pc);
  bool arm_hdt(uint32_t i, uint32_t w, uint32_t pc);
  bool arm_bdt(uint32_t i, uint32_t w, uint32_t pc);
  bool thumb(uint32_t i);
  bool thumb_ldst(uint32_t i, Reg addr, uint32_t kind, unsigned d);
  bool list_transfer(uint32_t i, uint32_t start_adj, uint32_t list, bool load, int wb_reg,
                     uint32_t new_base_delta, uint32_t extra_word, bool pop_pc);

  // A second operand: an immediate, or a host register holding it (a guest register's home).
  struct Operand {
    bool imm;
    uint32_t v;
    Reg r;
  };
  static Operand imm_operand(uint32_t v) { return {true, v, RAX}; }
  // Guest register r as an operand (read through `scratch` when it has no home; the PC reads as
  // `pc_value`).
  Operand reg_operand(unsigned r, Reg scratch, uint32_t pc_value) {
    if (r == 15) return imm_operand(pc_value);
    count_use(r, true);
    if (home_[r] >= 0) return {false, 0, kPool[home_[r]]};
    a_.mov(scratch, reg(r));
    return {false, 0, scratch};
  }
  // Data processing `op` (the ARM numbering; `s` sets the flags) of guest register n (< 0: none,
  // for MOV and MVN) and b into guest register d (< 0: none, for the comparisons); worked out in
  // d's home itself where d is n (or there is no n), else in eax. `b` must not be in eax.
  void data_op(uint32_t op, bool s, int d, int n, Operand b, uint32_t pc_value);
  // The address of a single load or store from `base` and `off` (added when `up`, else taken
  // away; pre- or post-indexed) in esi, and with write-back the new base in edx.
  void indexed_address(Reg base, Operand off, bool up, bool pre, bool wb) {
    const Reg to = pre && !wb ? RSI : RDX;
    if (off.imm && off.v == 0) a_.mov(to, base);
    else if (off.imm) a_.lea32(to, {base, int32_t(up ? off.v : 0u - off.v)});
    else if (up) a_.lea32(to, {base, 0, off.r});
    else {
      a_.mov(to, base);
      a_.alu(SUB, to, off.r);
    }
    if (wb) a_.mov(RSI, pre ? RDX : base);
  }
  // ecx = the value in edx shifted (`type`: LSL, LSR, ASR, ROR) by the bottom byte of guest
  // register rs, as the barrel shifter does it (by 0 the value and C unchanged, by 32 and more
  // as far as the bits go); C stored when `set_c`. eax is left alone.
  void shift_by_register(uint32_t type, unsigned rs, bool set_c);

  Asm& a_;
  const Offsets& o_;
  const BlockTable& t_;
  DecodedOp* ops_;
  uint32_t n_;
  bool thumb_;
  ExecFn first_;
  uint64_t* changes_;
  uint32_t fbase_, fsize_, fn_, fs_, dn_, ds_;
  ExecFn leave_;
  Translator::SiteFn site_;
  // Hand-overs by op and reason; the last column is the block's end op after a last instruction
  // whose successor is outside the region, which is no hand-over.
  static constexpr size_t kPlainEnd = kHandOverKinds;
  Label falls_[40][kHandOverKinds + 1];
  // Instructions run in translated code, counted where they are counted for the core.
  void count_translated(uint32_t n) {
    if (n) a_.alu64(ADD, Mem{RBX, o_.translated}, int32_t(n));
  }
  Label exit_common_, exit_branch_, fall_common_, round_, round_tested_;
  std::vector<size_t> bounds_;  // where the block's slice bound goes
  int loop_last_ = -1;
  // Code out of the straight line, emitted after the last op (report_access).
  struct Cold {
    size_t made_at;
    Label entry, back;
    std::function<void()> emit;
  };
  std::deque<Cold> cold_;
  uint32_t pending_ = 0, total_ = 0;
  // Flags the instruction being translated need not store: the next one overwrites them before
  // anything can look (see flags_overwritten).
  static constexpr uint32_t kDeadNZ = 1, kDeadC = 2, kDeadV = 4;
  uint32_t dead_ = 0;
  size_t inner_ = 0;
  uint32_t pending_at_[40] = {};  // pending_ where op i begins (its hand-over adds them)
  uint32_t written_at_[41] = {};  // written_ there (its hand-over writes them back)
  Plan plan_out_;
};

void Gen::cond_test(uint32_t cond, Label& fail) {
  switch (cond) {
    case 0x0: a_.alu(CMP, at(o_.fz), 0u); a_.jcc(NE, fail); break;   // EQ: Z
    case 0x1: a_.alu(CMP, at(o_.fz), 0u); a_.jcc(E, fail); break;    // NE
    case 0x2: a_.cmp8(at(o_.fc), 0); a_.jcc(E, fail); break;    // CS
    case 0x3: a_.cmp8(at(o_.fc), 0); a_.jcc(NE, fail); break;   // CC
    case 0x4: a_.alu(CMP, at(o_.fn), 0u); a_.jcc(GE, fail); break;   // MI
    case 0x5: a_.alu(CMP, at(o_.fn), 0u); a_.jcc(L, fail); break;    // PL
    case 0x6: a_.cmp8(at(o_.fv), 0); a_.jcc(E, fail); break;    // VS
    case 0x7: a_.cmp8(at(o_.fv), 0); a_.jcc(NE, fail); break;   // VC
    case 0x8:                                                         // HI: C and not Z
      a_.cmp8(at(o_.fc), 0); a_.jcc(E, fail);
      a_.alu(CMP, at(o_.fz), 0u); a_.jcc(E, fail);
      break;
    case 0x9: {  // LS: not C or Z
      Label pass;
      a_.cmp8(at(o_.fc), 0); a_.jcc(E, pass);
      a_.alu(CMP, at(o_.fz), 0u); a_.jcc(NE, fail);
      a_.bind(pass);
      break;
    }
    case 0xA: case 0xB:  // GE, LT: N == V, N != V
      a_.mov(RAX, at(o_.fn)); a_.shift(SHR, RAX, 31); a_.cmp8(at(o_.fv), RAX);
      a_.jcc(cond == 0xA ? NE : E, fail);
      break;
    case 0xC:  // GT: not Z and N == V
      a_.alu(CMP, at(o_.fz), 0u); a_.jcc(E, fail);
      a_.mov(RAX, at(o_.fn)); a_.shift(SHR, RAX, 31); a_.cmp8(at(o_.fv), RAX);
      a_.jcc(NE, fail);
      break;
    case 0xD: {  // LE: Z or N != V
      Label pass;
      a_.alu(CMP, at(o_.fz), 0u); a_.jcc(E, pass);
      a_.mov(RAX, at(o_.fn)); a_.shift(SHR, RAX, 31); a_.cmp8(at(o_.fv), RAX);
      a_.jcc(E, fail);
      a_.bind(pass);
      break;
    }
    case 0xE: break;
    default: a_.jmp(fail); break;  // never, on ARMv4
  }
}

void Gen::host_address(Reg addr, uint32_t align, uint32_t bytes, bool write, uint32_t i, bool hooks_inline) {
  // A single access of an instruction that always executes: outside host memory, or unaligned,
  // its op's handler does it from here (by_handler), and the block goes on.
  const bool inline_op = hooks_inline && !conditional_;
  Label& fail = inline_op ? by_handler(i, HandOver::Device) : fallback(i, HandOver::Device);
  if (align > 1) {
    a_.test(addr, align - 1);
    a_.jcc(NE, inline_op ? by_handler(i, HandOver::Unaligned) : fallback(i, HandOver::Unaligned));
  }
  a_.mov(R8, addr);
  a_.alu(SUB, R8, at(o_.dbase));
  if (bytes <= 4) {
    a_.alu(CMP, R8, at(write ? o_.wsize : o_.dsize));
    a_.jcc(AE, fail);
  } else {  // the whole run of words inside: off < size and size - off >= bytes
    a_.mov(RCX, at(write ? o_.wsize : o_.dsize));
    a_.alu(CMP, R8, RCX);
    a_.jcc(AE, fail);
    a_.alu(SUB, RCX, R8);
    a_.alu(CMP, RCX, bytes);
    a_.jcc(B, fail);
  }
  if (!hooks_inline) {
    a_.cmp8(at(o_.hooked), 0);
    a_.jcc(NE, fallback(i, HandOver::Hooked));
  }
  a_.mov64(R9, at(o_.dhost));
}

void Gen::report_access(uint32_t i, uint32_t bytes, bool write, uint32_t op_cycles, std::function<void()> complete) {
  cold_.emplace_back();
  cold_.back().made_at = a_.size();
  Label& hook = cold_.back().entry;
  Label& back = cold_.back().back;
  a_.cmp8(at(o_.hooked), 0);
  a_.jcc(NE, hook);
  a_.bind(back);
  const uint32_t pc = ops_[i].pc, before = pending_ + fs_, after = pending_ + op_cycles, dirty = written_;
  cold_.back().emit = [this, &hook, &back, pc, bytes, write, before, after, dirty, complete = std::move(complete)] {
    a_.bind(hook);
    // Only hooks with ranges: none of them where the access's granule holds none.
    Label call;
    a_.cmp8(at(o_.all_hooks), 0);
    a_.jcc(NE, call);
    a_.mov64(RAX, at(o_.granules));
    a_.test64(RAX, RAX);
    a_.jcc(E, call);
    a_.mov(R9, R8);
    a_.shift(SHR, R9, 8);
    a_.cmp8(Mem{RAX, 0, R9}, 0);
    a_.jcc(E, back);
    a_.bind(call);
    write_back(dirty);  // the hooks may look at the registers
    own_block(RAX);
    for (Reg r : {R10, R11, RDI, RCX, RDX, RAX}) a_.push(r);  // (16-byte alignment kept for the call)
    a_.mov(at(o_.cur_pc), pc);
    a_.mov(at(o_.next_pc), pc + size());
    a_.lea64(RAX, {R12, int32_t(before)});
    a_.mov64(at(o_.cycles), RAX);
    a_.mov64(RDI, RBX);
    a_.mov(RDX, RCX);
    if (bytes < 4) a_.alu(AND, RDX, (1u << (8 * bytes)) - 1);
    a_.mov(RCX, bytes | (write ? 0x100u : 0u));
    a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(&Translator::report_access)));
    a_.call(RAX);
    for (Reg r : {RAX, RDX, RCX, RDI, R11, R10}) a_.pop(r);
    a_.lea64(RAX, {R12, int32_t(before)});
    a_.alu64(CMP, RAX, at(o_.loop_end));
    a_.jcc(B, back);
    const uint32_t later = written_;
    written_ = dirty;
    complete();
    write_back(written_);
    written_ = later;
    add_cycles_now(after);
    a_.mov(RAX, pc);
    a_.jmp(exit_common_);
  };
}

void Gen::compare_code(uint32_t first, uint32_t count, Label& fail) {
  for (uint32_t i = first; i < first + count;) {
    uint32_t span = std::min(8 / size(), first + count - i);
    if (thumb_ && span == 3) span = 2;
    uint64_t expect = 0;
    for (uint32_t k = 0; k < span; ++k) expect |= uint64_t(ops_[i + k].instr) << (8 * size() * k);
    const Mem at_code{R13, int32_t(size() * i)};
    const uint32_t bytes = span * size();
    if (bytes == 2) {
      a_.cmp16(at_code, uint16_t(expect));
    } else if (bytes == 4) {
      a_.alu(CMP, at_code, uint32_t(expect));
    } else {
      a_.mov64(RAX, expect);
      a_.alu64(CMP, RAX, at_code);
    }
    a_.jcc(NE, fail);
    i += span;
  }
}

void Gen::store_changed(Reg v, uint32_t bytes, int32_t disp) {
  Label same;
  const Mem m = bytes > 4 ? Mem{R9, disp} : Mem{R9, 0, R8};
  if (bytes == 1) {
    a_.cmp8(m, v);
    a_.jcc(E, same);
    a_.mov8(m, v);
  } else if (bytes == 2) {
    a_.cmp16(m, v);
    a_.jcc(E, same);
    a_.mov16(m, v);
  } else {
    a_.alu(CMP, m, v);
    a_.jcc(E, same);
    a_.mov(m, v);
  }
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(changes_)));
  a_.inc64({RAX, 0});
  a_.bind(same);
}

void Gen::load_host(Reg d, uint32_t bytes, bool sign) {
  Mem m{R9, 0, R8};
  if (bytes == 1) sign ? a_.movsx8(d, m) : a_.movzx8(d, m);
  else if (bytes == 2) sign ? a_.movsx16(d, m) : a_.movzx16(d, m);
  else a_.mov(d, m);
}

void Gen::emit_by_handler(const ByHandler& h, uint32_t total_before_last) {
  const uint32_t i = h.i, pc = ops_[i].pc;
  a_.bind(const_cast<Label&>(h.entry));
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(site_(pc, h.why))));
  a_.inc64({RAX, 0});
  write_back(h.dirty);
  own_block(RAX);
  a_.mov(at(o_.cur_pc), pc);
  a_.mov(reg(15), pc + 2 * size());
  a_.mov(at(o_.next_pc), pc + size());
  a_.lea64(RAX, {R12, int32_t(h.pending + fs_)});
  a_.mov64(at(o_.cycles), RAX);
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(changes_)));
  a_.mov64(RAX, Mem{RAX, 0});
  a_.push(RAX);
  a_.push(RAX);  // (16-byte alignment kept for the call)
  a_.mov64(RDI, RBX);
  a_.mov64(RSI, uint64_t(reinterpret_cast<uintptr_t>(&ops_[i])));
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(ops_[i].h)));
  a_.call(RAX);
  a_.pop(RDX);
  a_.pop(RDX);
  reload();
  a_.mov64(R12, at(o_.cycles));
  Label after, jumped;
  a_.alu(CMP, at(o_.next_pc), pc + size());
  a_.jcc(NE, jumped);
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(changes_)));
  a_.alu64(CMP, RDX, Mem{RAX, 0});
  a_.jcc(NE, after);
  // The rest of the block within the slice, as its slice test at the top would have it.
  const uint32_t rest = total_before_last > total_after_[i] ? total_before_last - total_after_[i] : 0;
  a_.lea64(RAX, {R12, int32_t(rest)});
  a_.alu64(CMP, RAX, at(o_.loop_end));
  a_.jcc(AE, after);
  a_.alu64(SUB, R12, int32_t(pending_after_[i]));  // the block's count of known cycles goes on
  a_.jmp(join_[i]);
  a_.bind(jumped);
  a_.mov(RAX, pc);
  a_.mov(RCX, at(o_.next_pc));
  a_.jmp(exit_branch_);
  a_.bind(after);
  a_.mov(RAX, pc);
  a_.jmp(exit_common_);
}

void Gen::call_handler(uint32_t i, bool adds_cycles) {
  write_back(written_);
  if (adds_cycles) {
    flush();
    total_ += 1;  // its internal cycle
    a_.mov64(at(o_.cycles), R12);
  }
  a_.mov64(RDI, RBX);
  a_.mov64(RSI, uint64_t(reinterpret_cast<uintptr_t>(&ops_[i])));
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(ops_[i].h)));
  a_.call(RAX);
  reload();  // the call clobbers some, and the handler wrote registers
  if (adds_cycles) a_.mov64(R12, at(o_.cycles));
}

void Gen::branch_exit(uint32_t i, Reg target, bool check_slice, bool other_state) {
  add_cycles_now(pending_);  // on this path only
  write_back(written_);
  if (target != RCX) a_.mov(RCX, target);
  a_.mov(RAX, ops_[i].pc);
  // The slot of ecx in rsi, its key in rdx.
  a_.mov(RSI, RCX);
  a_.shift(SHR, RSI, 1);
  a_.imul(RSI, RSI, t_.hash);
  a_.shift(SHR, RSI, uint8_t(t_.shift));
  a_.imul(RSI, RSI, t_.stride);
  a_.mov64(RDX, uint64_t(reinterpret_cast<uintptr_t>(t_.slots)));
  a_.alu64(ADD, RSI, RDX);
  a_.lea64(RDX, {RCX, 0, RCX});
  if (thumb_ != other_state) a_.alu64(OR, RDX, 1);
  chain(i, check_slice, other_state);
}
void Gen::branch_exit(uint32_t i, uint32_t target, bool check_slice) {
  add_cycles_now(pending_);  // on this path only
  if (target == ops_[0].pc) {
    // Round this block again (a loop in one block), as the chain would, without leaving, with
    // the registers where they are, and past the comparison of the loop's instructions with
    // memory (nothing can have rewritten them: see not_into_block). Where the slice cannot end
    // inside the next round, past the block's slice test too.
    plan_out_.loops = true;
    plan_out_.loop_last = std::max(plan_out_.loop_last, int(i));
    Label leave, tight;
    a_.lea64(RAX, {R12, 0x7FFFFFF});  // the block's bound, as at its slice test
    bounds_.push_back(a_.size() - 4);
    a_.alu64(CMP, RAX, at(o_.loop_end));
    a_.jcc(AE, tight);
    a_.alu(CMP, at(o_.stop_pc), 1u);
    a_.jcc(NE, leave);
    a_.alu64(ADD, Mem{RBX, o_.instructions}, int32_t(i + 1));
    count_translated(i + 1);
    a_.jmp(round_tested_);
    a_.bind(tight);
    if (check_slice) {
      a_.alu64(CMP, R12, at(o_.loop_end));
      a_.jcc(AE, leave);
    }
    a_.alu(CMP, at(o_.stop_pc), 1u);
    a_.jcc(NE, leave);
    a_.alu64(ADD, Mem{RBX, o_.instructions}, int32_t(i + 1));
    count_translated(i + 1);
    a_.jmp(round_);
    a_.bind(leave);
    a_.mov(RCX, target);
    a_.mov(RAX, ops_[i].pc);
    write_back(written_);
    a_.jmp(exit_branch_);
    return;
  }
  a_.mov(RCX, target);
  a_.mov(RAX, ops_[i].pc);
  write_back(written_);
  const uint32_t slot = ((target >> 1) * t_.hash) >> t_.shift;
  a_.mov64(RSI, uint64_t(reinterpret_cast<uintptr_t>(t_.slots + size_t(slot) * t_.stride)));
  a_.mov64(RDX, (uint64_t(target) << 1) | (thumb_ ? 1 : 0));
  chain(i, check_slice);
}
void Gen::chain(uint32_t i, bool check_slice, bool other_state) {
  // eax: op i's address, ecx: the next PC, rsi: its slot, rdx: the key it would have.
  Label end_round;
  Label& leave = other_state ? end_round : exit_branch_;
  if (check_slice) {
    a_.alu64(CMP, R12, at(o_.loop_end));
    a_.jcc(AE, leave);
  }
  a_.alu(CMP, at(o_.stop_pc), 1u);  // no stop address (kNoStop)
  a_.jcc(NE, leave);
  a_.alu64(CMP, RDX, Mem{RSI, t_.key_off});
  a_.jcc(NE, leave);
  a_.alu64(ADD, Mem{RBX, o_.instructions}, int32_t(i + 1));
  count_translated(i + 1);
  a_.mov64(RAX, Mem{RSI, t_.inner_off});
  // A translated block is entered past its prologue, with this one's host registers as they
  // are; it names itself the running block wherever it leaves (own_block).
  Label untranslated;
  a_.test64(RAX, RAX);
  a_.jcc(E, untranslated);
  a_.jmp(RAX);
  a_.bind(untranslated);
  a_.mov(at(o_.block_pc), RCX);
  if (other_state) a_.mov(at(o_.block_shift), thumb_ ? 2u : 1u);
  a_.lea64(RSI, {RSI, t_.ops_off});
  a_.mov64(at(o_.block_ops), RSI);
  leave_for_op();
  a_.jmp(Mem{RSI, 0});  // its first op
  if (other_state) {
    a_.bind(end_round);
    a_.mov64(RDX, uint64_t(0));
    a_.mov64(at(o_.loop_end), RDX);  // break_loop(): the run loop goes on in the new state
    a_.jmp(exit_branch_);
  }
}

void Gen::shift_by_register(uint32_t type, unsigned rs, bool set_c) {
  Label by_zero, done;
  get(RCX, rs);
  a_.alu(AND, RCX, 0xFFu);
  a_.jcc(E, by_zero);
  // In 64 bits the amounts up to 40 come out right with the carry one bit beyond the result,
  // and every amount above 32 acts as 40 does.
  if (type != 3) {
    Label small;
    a_.alu(CMP, RCX, 40u);
    a_.jcc(BE, small);
    a_.mov(RCX, 40u);
    a_.bind(small);
  }
  switch (type) {
    case 0:  // the carry in bit 32
      a_.shift64_cl(SHL, RDX);
      a_.bt64(RDX, 32);
      break;
    case 1:  // one bit up first: the carry comes out at bit 0
      a_.alu64(ADD, RDX, RDX);
      a_.shift64_cl(SHR, RDX);
      a_.shift64(SHR, RDX, 1);
      break;
    case 2:
      a_.movsxd(RDX, RDX);
      a_.alu64(ADD, RDX, RDX);
      a_.shift64_cl(SAR, RDX);
      a_.shift64(SAR, RDX, 1);
      break;
    default:  // by a multiple of 32 the value stays and C is its bit 31, as after any rotation
      a_.shift_cl(ROR, RDX);
      a_.bt(RDX, 31);
      break;
  }
  if (set_c) set_flag(B, o_.fc, RCX);
  a_.bind(by_zero);
  a_.mov(RCX, RDX);
}

void Gen::data_op(uint32_t op, bool s, int d, int n, Operand b, uint32_t pc_value) {
  const bool reverse = op == 3 || op == 7;
  const bool direct = d >= 0 && home_[d] >= 0 && (n == d || n < 0) && !reverse;
  const Reg acc = direct ? kPool[home_[d]] : RAX;
  if (n >= 0) {
    if (direct) count_use(unsigned(n), true);
    else load_reg(RAX, unsigned(n), pc_value);
  }
  const auto with_b = [&](Alu x) {
    if (b.imm) a_.alu(x, acc, b.v);
    else a_.alu(x, acc, b.r);
  };
  const auto b_in_rcx = [&] {
    if (b.imm) a_.mov_keep(RCX, b.v);
    else if (b.r != RCX) a_.mov(RCX, b.r);
  };
  switch (op) {
    case 0: case 8: with_b(AND); break;
    case 1: case 9: with_b(XOR); break;
    case 2: case 10: with_b(SUB); break;
    case 4: case 11: with_b(ADD); break;
    case 12: with_b(OR); break;
    case 5: carry_in(); with_b(ADC); break;
    case 6: a_.cmp8(at(o_.fc), 1); with_b(SBB); break;
    case 3: b_in_rcx(); a_.alu(SUB, RCX, RAX); a_.mov(RAX, RCX); break;
    case 7: b_in_rcx(); a_.cmp8(at(o_.fc), 1); a_.alu(SBB, RCX, RAX); a_.mov(RAX, RCX); break;
    case 13:
      if (b.imm) a_.mov_keep(acc, b.v);
      else if (b.r != acc) a_.mov(acc, b.r);
      break;
    case 14:
      if (b.imm) {
        a_.alu(AND, acc, ~b.v);
      } else {
        b_in_rcx();
        a_.not_(RCX);
        a_.alu(AND, acc, RCX);
      }
      break;
    default:  // MVN
      if (b.imm) {
        a_.mov_keep(acc, ~b.v);
      } else {
        if (b.r != acc) a_.mov(acc, b.r);
        a_.not_(acc);
      }
      break;
  }
  if (s) {
    const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
    if (!logical) {
      const bool sub = op == 2 || op == 3 || op == 6 || op == 7 || op == 10;
      set_flag(sub ? AE : B, o_.fc, RDX);
      set_flag(O, o_.fv, RSI);
    }
    set_nz(acc);
  }
  if (d < 0) return;
  if (!direct) return put(unsigned(d), RAX);
  count_use(unsigned(d), false);
  written_ |= 1u << d;
}

void Gen::mul_cycles(unsigned rs, bool sign_ok, uint32_t extra) {
  get(RDX, rs);
  if (sign_ok) {
    a_.mov(RSI, RDX);
    a_.shift(SAR, RSI, 31);
    a_.alu(XOR, RDX, RSI);
  }
  cycles(4 + extra);
  for (uint32_t limit : {0x100u, 0x10000u, 0x1000000u}) {
    a_.alu(CMP, RDX, limit);
    a_.alu64(SBB, R12, 0);
  }
}

void Gen::bx(uint32_t i) {
  Label& fail = fallback(i, HandOver::Region);
  Label other;
  a_.test(RCX, 1);
  a_.jcc(thumb_ ? E : NE, other);
  target_in_region(thumb_ ? ~1u : ~3u, fail);
  const uint32_t p0 = pending_;
  cycles(fs_ + fn_ + fs_);
  branch_exit(i, RCX);
  pending_ = p0;
  // Into the other state: Thumb code at an odd address, ARM code at a word.
  a_.bind(other);
  target_in_region(thumb_ ? ~3u : ~1u, fail);
  constexpr uint32_t kT = 0x20;
  if (thumb_) a_.alu(AND, at(o_.cpsr), ~kT);
  else a_.alu(OR, at(o_.cpsr), kT);
  cycles(fs_ + fn_ + fs_);
  branch_exit(i, RCX, true, true);
}

// ---- ARM ----

// MUL, MLA, UMULL, UMLAL, SMULL, SMLAL (no PC among the registers).
bool Gen::arm_mul(uint32_t, uint32_t w) {
  const bool acc = w & (1u << 21), s = w & (1u << 20);
  const unsigned m = w & 15, rs = (w >> 8) & 15, r12_15 = (w >> 12) & 15, r16_19 = (w >> 16) & 15;
  if ((w & 0x0FC000F0) == 0x00000090) {
    mul_cycles(rs, true, (acc ? 1 : 0) + fs_);
    get(RAX, m);
    get(RCX, rs);
    a_.imul(RAX, RCX);
    if (acc) alu_guest(ADD, RAX, r12_15);
    put(r16_19, RAX);
    if (s) set_nz(RAX);
    return true;
  }
  const bool sign = w & (1u << 22);
  mul_cycles(rs, sign, 1 + (acc ? 1 : 0) + fs_);
  if (sign) {
    get(RAX, m);
    get(RCX, rs);
    a_.movsxd(RAX, RAX);
    a_.movsxd(RCX, RCX);
  } else {
    get(RAX, m);
    get(RCX, rs);
  }
  a_.imul64(RAX, RCX);
  if (acc) {
    get(RDX, r12_15);
    get(RSI, r16_19);
    a_.shift64(SHL, RSI, 32);
    a_.alu64(OR, RSI, RDX);
    a_.alu64(ADD, RAX, RSI);
  }
  a_.mov64(RDX, RAX);
  a_.shift64(SHR, RDX, 32);
  put(r12_15, RAX);
  put(r16_19, RDX);
  if (s) {
    if (!(dead_ & kDeadNZ)) a_.mov(at(o_.fn), RDX);
    a_.test64(RAX, RAX);
    set_flag(NE, o_.fz, RCX);
  }
  return true;
}

bool Gen::arm_dp(uint32_t, uint32_t w, uint32_t pc) {
  const bool imm = w & (1u << 25);
  const uint32_t op = (w >> 21) & 15;
  const bool s = w & (1u << 20);
  const unsigned d = (w >> 12) & 15, n = (w >> 16) & 15, m = w & 15;
  const bool test = op >= 8 && op <= 11;
  const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
  const bool uses_n = op != 13 && op != 15;
  // Into the PC: a branch, or for a comparison the SPSR's return to the CPSR; the op does those.
  if (d == 15) return false;
  if (test && !s) return false;  // MRS/MSR/BX space
  if (!imm && (w & 0x10)) {
    // Register-specified shift, one internal cycle (with the PC as an operand, 12 ahead: the op).
    if (n == 15 || m == 15 || ((w >> 8) & 15) == 15) return false;
    get(RDX, m);
    shift_by_register((w >> 5) & 3, (w >> 8) & 15, s && logical);
    data_op(op, s, test ? -1 : int(d), uses_n ? int(n) : -1, {false, 0, RCX}, pc + 8);
    cycles(fs_ + 1);
    return true;
  }
  const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
  Operand b{false, 0, RCX};
  if (imm) {
    const uint32_t rot = (w >> 7) & 0x1E;
    const uint32_t v = ror32(w & 0xFF, rot);
    b = imm_operand(v);
    if (s && logical && rot != 0 && !(dead_ & kDeadC)) a_.mov(at(o_.fc), v >> 31);
  } else if (type == 0 && amount == 0) {
    b = reg_operand(m, RCX, pc + 8);
  } else {
    load_reg(RCX, m, pc + 8);
    bool carry = true;  // the shift leaves its carry-out in CF
    switch (type) {
      case 0:
        if (amount == 0) carry = false;
        else a_.shift(SHL, RCX, uint8_t(amount));
        break;
      case 1:
        if (amount == 0) { a_.bt(RCX, 31); a_.mov_keep(RCX, 0); }
        else a_.shift(SHR, RCX, uint8_t(amount));
        break;
      case 2:
        if (amount == 0) { a_.shift(SAR, RCX, 31); a_.bt(RCX, 0); }
        else a_.shift(SAR, RCX, uint8_t(amount));
        break;
      default:
        if (amount == 0) { carry_in(); a_.shift(RCR, RCX, 1); }
        else a_.shift(ROR, RCX, uint8_t(amount));
        break;
    }
    if (carry && s && logical) set_flag(B, o_.fc, RDX);
  }
  data_op(op, s, test ? -1 : int(d), uses_n ? int(n) : -1, b, pc + 8);
  cycles(fs_);
  return true;
}

bool Gen::arm_sdt(uint32_t i, uint32_t w, uint32_t pc) {
  const bool reg_off = w & (1u << 25), pre = w & (1u << 24), up = w & (1u << 23);
  const bool byte = w & (1u << 22), load = w & (1u << 20);
  const bool wb = !pre || (w & (1u << 21));
  const unsigned d = (w >> 12) & 15, n = (w >> 16) & 15, m = w & 15;
  if (d == 15) return false;
  const uint32_t bytes = byte ? 1 : 4;
  if (n == 15) {
    // A literal: the address is known; no write-back from the PC.
    if (reg_off || wb) return false;
    const uint32_t addr = pc + 8 + (up ? (w & 0xFFF) : 0u - (w & 0xFFF));
    if (!load || (addr & (bytes - 1))) return false;
    a_.mov(RSI, addr);
  } else {
    Operand off = imm_operand(w & 0xFFF);
    if (reg_off) {
      if (m == 15) return false;
      const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
      if (amount == 0 && type != 0) return false;  // #32 and RRX: the op does them
      if (amount) {
        get(RCX, m);
        a_.shift(type == 0 ? SHL : type == 1 ? SHR : type == 2 ? SAR : ROR, RCX, uint8_t(amount));
        off = {false, 0, RCX};
      } else {
        off = reg_operand(m, RCX, 0);
      }
    }
    indexed_address(reg_operand(n, RAX, 0).r, off, up, pre, wb);
  }
  host_address(RSI, bytes, bytes, !load, i, true);
  if (load) {
    load_host(RCX, bytes, false);
    auto complete = [this, wb, n, d] {
      if (wb && n != 15) put(n, RDX);
      put(d, RCX);
    };
    report_access(i, bytes, false, dn_ + fs_ + 1, complete);
    complete();
    cycles(dn_ + fs_ + 1);
  } else {
    not_into_block(i, bytes, false);
    get(RCX, d);
    store_changed(RCX, bytes, 0);
    auto complete = [this, wb, n] {
      if (wb) put(n, RDX);
    };
    report_access(i, bytes, true, dn_ + fs_, complete);
    complete();
    cycles(dn_ + fs_);
  }
  return true;
}

bool Gen::arm_hdt(uint32_t i, uint32_t w, uint32_t) {
  const bool pre = w & (1u << 24), up = w & (1u << 23), imm = w & (1u << 22), load = w & (1u << 20);
  const bool wb = !pre || (w & (1u << 21));
  const unsigned d = (w >> 12) & 15, n = (w >> 16) & 15, m = w & 15;
  const uint32_t sh = (w >> 5) & 3;  // 1 H, 2 SB, 3 SH
  if (d == 15 || n == 15 || (!imm && m == 15) || sh == 0) return false;
  if (!load && sh != 1) return false;
  const uint32_t bytes = sh == 2 ? 1 : 2;
  const Operand off = imm ? imm_operand(((w >> 4) & 0xF0) | (w & 0xF)) : reg_operand(m, RCX, 0);
  indexed_address(reg_operand(n, RAX, 0).r, off, up, pre, wb);
  host_address(RSI, bytes, bytes, !load, i, true);
  if (load) {
    load_host(RCX, bytes, sh != 1);
    auto complete = [this, wb, n, d] {
      if (wb) put(n, RDX);
      put(d, RCX);
    };
    report_access(i, bytes, false, dn_ + fs_ + 1, complete);
    complete();
    cycles(dn_ + fs_ + 1);
  } else {
    not_into_block(i, 2, false);
    get(RCX, d);
    store_changed(RCX, 2, 0);
    auto complete = [this, wb, n] {
      if (wb) put(n, RDX);
    };
    report_access(i, bytes, true, dn_ + fs_, complete);
    complete();
    cycles(dn_ + fs_);
  }
  return true;
}

// The words of an LDM/STM/PUSH/POP in host memory. The start address is the base (in eax) plus
// `start_adj`; `list` the registers (ascending from the lowest address), then `extra_word`: 0
// none, 1 LR stored (PUSH), 2 the PC loaded (POP/LDM with it: a branch). `wb_reg` >= 0 takes
// base + new_base_delta, before the loads (a loaded base keeps the loaded value) or after the
// stores (a stored base that is not first in the list goes out with its new value).
bool Gen::list_transfer(uint32_t i, uint32_t start_adj, uint32_t list, bool load, int wb_reg,
                        uint32_t new_base_delta, uint32_t extra_word, bool pop_pc) {
  const uint32_t words = uint32_t(std::popcount(list)) + (extra_word ? 1 : 0);
  if (words == 0) return false;
  a_.mov(RDX, RAX);
  if (new_base_delta) a_.alu(ADD, RDX, new_base_delta);
  a_.mov(RSI, RAX);
  if (start_adj) a_.alu(ADD, RSI, start_adj);
  host_address(RSI, 4, words * 4, !load, i);
  a_.alu64(ADD, R9, R8);  // r9: host address of the first word
  if (load) {
    if (pop_pc) {
      // The target must be in this fetch region (else the op branches, looking it up).
      a_.mov(RCX, Mem{R9, int32_t(4 * (words - 1))});
      target_in_region(thumb_ ? ~1u : ~3u, fallback(i, HandOver::Region));
    }
    if (wb_reg >= 0) put(unsigned(wb_reg), RDX);
    uint32_t k = 0;
    for (uint32_t l = list; l; l &= l - 1, ++k) {
      a_.mov(RAX, Mem{R9, int32_t(4 * k)});
      put(unsigned(std::countr_zero(l)), RAX);
    }
  } else {
    not_into_block(i, words * 4, true);
    uint32_t k = 0;
    bool first = true;
    for (uint32_t l = list; l; l &= l - 1, ++k) {
      const unsigned r = unsigned(std::countr_zero(l));
      if (wb_reg >= 0 && int(r) == wb_reg && !first) a_.mov(RCX, RDX);
      else get(RCX, r);
      first = false;
      store_changed(RCX, 8, int32_t(4 * k));
    }
    if (extra_word == 1) {
      get(RCX, 14);
      store_changed(RCX, 8, int32_t(4 * k));
    }
    if (wb_reg >= 0) put(unsigned(wb_reg), RDX);
  }
  // One N cycle, then S cycles; a load's internal cycle.
  cycles(dn_ + (words - 1) * ds_ + fs_ + (load ? 1 : 0));
  if (pop_pc) {
    cycles(fn_ + fs_);  // the pipeline refill
    branch_exit(i, RCX);
  }
  return true;
}

bool Gen::arm_bdt(uint32_t i, uint32_t w, uint32_t) {
  const bool pre = w & (1u << 24), up = w & (1u << 23), sbit = w & (1u << 22), wb = w & (1u << 21);
  const bool load = w & (1u << 20);
  const unsigned n = (w >> 16) & 15;
  uint32_t list = w & 0xFFFF;
  if (sbit || n == 15 || list == 0) return false;
  const bool pc = list & 0x8000;
  if (pc && (!load || (w >> 28) != 0xE)) return false;
  list &= 0x7FFF;
  const uint32_t bytes = uint32_t(std::popcount(w & 0xFFFF)) * 4;
  uint32_t start;
  if (up) start = pre ? 4 : 0;
  else start = 0u - bytes + (pre ? 0 : 4);
  get(RAX, n);
  return list_transfer(i, start, list, load, wb ? int(n) : -1, up ? bytes : 0u - bytes, pc ? 2 : 0, pc);
}

bool Gen::arm(uint32_t i) {
  const DecodedOp& op = ops_[i];
  const uint32_t w = op.instr, pc = op.pc;
  const uint32_t cond = w >> 28;
  Label skip, done;
  const bool conditional = cond != 0xE;
  // Forms first, so that nothing is emitted for one that is not translated.
  const uint32_t top = (w >> 25) & 7;
  enum { None, Dp, Mul, Mrs, Sdt, Hdt, Bdt, Br, Bx } form = None;
  if (top == 5) form = Br;
  else if ((w & 0x0FFFFFF0) == 0x012FFF10 && (w & 15) != 15) form = Bx;
  else if (top == 4) form = Bdt;
  else if (top == 2 || (top == 3 && !(w & 0x10))) form = Sdt;
  else if (top == 0 && (w & 0x90) == 0x90) {
    if ((w & 0x60) == 0) {
      if ((w & 0x0FC000F0) == 0x00000090 || (w & 0x0F8000F0) == 0x00800090) form = Mul;
    } else {
      form = Hdt;
    }
  } else if (top == 0 || top == 1) {
    if ((w & 0x0FBF0FFF) == 0x010F0000) form = Mrs;
    else if ((w & 0x01900000) != 0x01000000) form = Dp;
  }
  if (form == None) return false;
  if (form == Mul && ((w & 15) == 15 || ((w >> 8) & 15) == 15 || ((w >> 12) & 15) == 15 || ((w >> 16) & 15) == 15))
    return false;
  if (form == Mrs && ((w >> 12) & 15) == 15) return false;
  const uint32_t p0 = pending_;
  if (conditional && form != Br) cond_test(cond, skip);
  conditional_ = conditional;
  bool ok = true;
  switch (form) {
    case Dp: ok = arm_dp(i, w, pc); break;
    case Mul: ok = arm_mul(i, w); break;
    case Bx:
      get(RCX, w & 15);
      bx(i);
      break;
    case Mrs: call_handler(i, false); cycles(fs_); break;
    case Sdt: ok = arm_sdt(i, w, pc); break;
    case Hdt: ok = arm_hdt(i, w, pc); break;
    case Bdt: ok = arm_bdt(i, w, pc); break;
    case Br: {
      const uint32_t target = op.imm;
      if (target - fbase_ >= fsize_) return false;
      cond_test(cond, skip);
      if (w & (1u << 24)) put_imm(14, pc + 4);
      cycles(fs_ + fn_ + fs_);
      branch_exit(i, target);
      break;
    }
    default: break;
  }
  if (!ok) return false;
  if (conditional) {
    // Each path adds its own cycles; both leave pending_ as it was before the op.
    add_cycles_now(pending_ - p0);
    pending_ = p0;
    a_.jmp(done);
    a_.bind(skip);
    add_cycles_now(fs_);
    a_.bind(done);
  }
  return true;
}

// ---- Thumb ----

bool Gen::thumb_ldst(uint32_t i, Reg addr, uint32_t kind, unsigned d) {
  // kind as the handlers number them: 0 STR, 1 STRH, 2 LDR, 3 LDSB, 4 STRB, 5 LDRH, 6 LDRB, 7 LDSH
  const bool store = kind == 0 || kind == 1 || kind == 4;
  const uint32_t bytes = kind == 0 || kind == 2 ? 4 : kind == 1 || kind == 5 || kind == 7 ? 2 : 1;
  if (addr != RSI) a_.mov(RSI, addr);
  host_address(RSI, bytes, bytes, store, i, true);
  if (store) {
    not_into_block(i, bytes, false);
    get(RCX, d);
    store_changed(RCX, bytes, 0);
    report_access(i, bytes, true, dn_ + fs_, [] {});
    cycles(dn_ + fs_);
  } else {
    load_host(RCX, bytes, kind == 3 || kind == 7);
    auto complete = [this, d] { put(d, RCX); };
    report_access(i, bytes, false, dn_ + fs_ + 1, complete);
    complete();
    cycles(dn_ + fs_ + 1);
  }
  return true;
}

bool Gen::thumb(uint32_t i) {
  const DecodedOp& op = ops_[i];
  const uint32_t w = op.instr, pc = op.pc;
  const uint32_t top5 = w >> 11;
  const unsigned rd = w & 7, rs = (w >> 3) & 7;
  if (top5 < 3) {  // LSL/LSR/ASR #imm
    const uint32_t amount = (w >> 6) & 31;
    get(RCX, rs);
    bool carry = true;
    if (top5 == 0) {
      if (amount == 0) carry = false;
      else a_.shift(SHL, RCX, uint8_t(amount));
    } else if (top5 == 1) {
      if (amount == 0) { a_.bt(RCX, 31); a_.mov_keep(RCX, 0); }
      else a_.shift(SHR, RCX, uint8_t(amount));
    } else {
      if (amount == 0) { a_.shift(SAR, RCX, 31); a_.bt(RCX, 0); }
      else a_.shift(SAR, RCX, uint8_t(amount));
    }
    if (carry) set_flag(B, o_.fc, RDX);
    put(rd, RCX);
    set_nz(RCX);
    cycles(fs_);
    return true;
  }
  if (top5 == 3) {  // ADD/SUB register or imm3
    const bool imm = w & 0x400, sub = w & 0x200;
    const unsigned rn = (w >> 6) & 7;
    data_op(sub ? 2 : 4, true, int(rd), int(rs), imm ? imm_operand(rn) : reg_operand(rn, RCX, 0), 0);
    cycles(fs_);
    return true;
  }
  if (top5 < 8) {  // MOV/CMP/ADD/SUB #imm8
    const unsigned d = (w >> 8) & 7;
    const uint32_t opc = top5 & 3, imm = w & 0xFF;
    if (opc == 0) data_op(13, true, int(d), -1, imm_operand(imm), 0);
    else data_op(opc == 2 ? 4 : opc == 1 ? 10 : 2, true, opc == 1 ? -1 : int(d), int(d), imm_operand(imm), 0);
    cycles(fs_);
    return true;
  }
  if (top5 == 8) {
    if ((w & 0x400) == 0) {  // ALU
      const uint32_t opc = (w >> 6) & 15;
      if (opc == 13) {  // MUL: the multiplier is Rd
        mul_cycles(rd, true, fs_);
        get(RAX, rd);
        get(RCX, rs);
        a_.imul(RAX, RCX);
        put(rd, RAX);
        set_nz(RAX);
        return true;
      }
      if (opc == 2 || opc == 3 || opc == 4 || opc == 7) {  // LSL LSR ASR ROR by Rs, one internal cycle
        get(RDX, rd);
        shift_by_register(opc == 7 ? 3 : opc - 2, rs, true);
        put(rd, RCX);
        set_nz(RCX);
        cycles(fs_ + 1);
        return true;
      }
      // As the ARM data-processing ops: AND EOR - - - ADC SBC - TST NEG CMP CMN ORR - BIC MVN.
      // NEG is RSB with 0.
      static constexpr uint8_t kArm[16] = {0, 1, 0, 0, 0, 5, 6, 0, 8, 3, 10, 11, 12, 0, 14, 15};
      const bool test = opc == 8 || opc == 10 || opc == 11;
      if (opc == 9) data_op(3, true, int(rd), int(rs), imm_operand(0), 0);
      else data_op(kArm[opc], true, test ? -1 : int(rd), opc == 15 ? -1 : int(rd), reg_operand(rs, RCX, 0), 0);
      cycles(fs_);
      return true;
    }
    // Hi registers: ADD, CMP, MOV; BX is not translated.
    const uint32_t opc = (w >> 8) & 3;
    const unsigned d = rd | ((w >> 4) & 8), m = (w >> 3) & 15;
    if (opc == 3) {  // BX
      if (m == 15) return false;
      get(RCX, m);
      bx(i);
      return true;
    }
    if (d == 15) return false;
    const Operand b = reg_operand(m, RCX, pc + 4);
    if (opc == 0) data_op(4, false, int(d), int(d), b, pc + 4);
    else if (opc == 1) data_op(10, true, -1, int(d), b, pc + 4);
    else data_op(13, false, int(d), -1, b, pc + 4);
    cycles(fs_);
    return true;
  }
  if (top5 == 9) {  // LDR Rd, [PC, #imm8*4]
    a_.mov(RSI, op.imm);
    return thumb_ldst(i, RSI, 2, (w >> 8) & 7);
  }
  if (top5 < 12) {  // register offset
    static constexpr uint8_t kMap[8] = {0, 1, 4, 3, 2, 5, 6, 7};
    const Operand ro = reg_operand((w >> 6) & 7, RCX, 0);
    indexed_address(reg_operand(rs, RAX, 0).r, ro, true, true, false);
    return thumb_ldst(i, RSI, kMap[(w >> 9) & 7], rd);
  }
  if (top5 < 18) {  // immediate offset: word, byte, halfword
    uint32_t kind, scale;
    if (top5 < 16) {
      const bool byte = top5 & 2, load = top5 & 1;
      kind = byte ? (load ? 6 : 4) : (load ? 2 : 0);
      scale = byte ? 1 : 4;
    } else {
      kind = (top5 & 1) ? 5 : 1;
      scale = 2;
    }
    indexed_address(reg_operand(rs, RAX, 0).r, imm_operand(((w >> 6) & 31) * scale), true, true, false);
    return thumb_ldst(i, RSI, kind, rd);
  }
  if (top5 < 20) {  // [SP, #imm8*4]
    indexed_address(reg_operand(13, RAX, 0).r, imm_operand((w & 0xFF) * 4), true, true, false);
    return thumb_ldst(i, RSI, (top5 & 1) ? 2 : 0, (w >> 8) & 7);
  }
  if (top5 < 22) {  // ADD Rd, PC|SP, #imm8*4
    const unsigned d = (w >> 8) & 7;
    if (top5 & 1) {
      get(RAX, 13);
      if (op.imm) a_.alu(ADD, RAX, op.imm);
    } else {
      a_.mov(RAX, op.imm);
    }
    put(d, RAX);
    cycles(fs_);
    return true;
  }
  if (top5 < 24) {
    const uint32_t b11_8 = (w >> 8) & 15;
    if (b11_8 == 0) {  // ADD SP, #+/-imm7*4
      const uint32_t off = (w & 0x7F) * 4;
      get(RAX, 13);
      a_.alu((w & 0x80) ? SUB : ADD, RAX, off);
      put(13, RAX);
      cycles(fs_);
      return true;
    }
    if ((b11_8 & 6) != 4) return false;
    const bool pop = b11_8 & 8, r = b11_8 & 1;
    const uint32_t list = w & 0xFF;
    const uint32_t bytes = (uint32_t(std::popcount(list)) + (r ? 1 : 0)) * 4;
    if (bytes == 0) return false;
    get(RAX, 13);
    if (pop) return list_transfer(i, 0, list, true, 13, bytes, r ? 2 : 0, r);
    return list_transfer(i, 0u - bytes, list, false, 13, 0u - bytes, r ? 1 : 0, false);
  }
  if (top5 < 26) {  // LDMIA/STMIA Rb!, {list}
    const unsigned n = (w >> 8) & 7;
    const uint32_t list = w & 0xFF;
    if (list == 0) return false;
    get(RAX, n);
    const bool load = top5 & 1;
    return list_transfer(i, 0, list, load, int(n), uint32_t(std::popcount(list)) * 4, 0, false);
  }
  if (top5 < 28) {  // B<cond>
    const uint32_t cond = (w >> 8) & 15;
    if (cond >= 14) return false;
    const uint32_t target = op.imm;
    if (target - fbase_ >= fsize_) return false;
    Label skip;
    cond_test(cond, skip);
    const uint32_t p0 = pending_;
    cycles(fs_ + fn_ + fs_);
    branch_exit(i, target);
    pending_ = p0;  // the taken path has left
    a_.bind(skip);
    cycles(fs_);
    return true;
  }
  if (top5 == 28) {  // B
    if (op.imm - fbase_ >= fsize_) return false;
    cycles(fs_ + fn_ + fs_);
    branch_exit(i, op.imm);
    return true;
  }
  if (top5 == 30) {  // BL, first half
    put_imm(14, op.imm);
    cycles(fs_);
    return true;
  }
  if (top5 == 31) {  // BL, second half: the target in LR's region, else the op branches
    get(RCX, 14);
    a_.alu(ADD, RCX, (w & 0x7FF) << 1);
    target_in_region(~1u, fallback(i, HandOver::Region));
    put_imm(14, (pc + 2) | 1);
    cycles(fs_ + fn_ + fs_);
    branch_exit(i, RCX);
    return true;
  }
  return false;
}

// The flags an instruction overwrites without reading them first, if it is one that is always
// translated, never hands over nor leaves before it writes them, and always executes (0 for
// any other). The instruction before it need not store those flags.
uint32_t flags_overwritten(uint32_t w, bool thumb) {
  constexpr uint32_t NZ = 1, C = 2, V = 4;
  if (thumb) {
    const uint32_t top5 = w >> 11;
    if (top5 <= 2) return NZ | (top5 == 0 && ((w >> 6) & 31) == 0 ? 0 : C);  // LSL/LSR/ASR #imm
    if (top5 == 3) return NZ | C | V;                                        // ADD/SUB
    if (top5 <= 7) return (top5 & 3) == 0 ? NZ : NZ | C | V;                 // MOV/CMP/ADD/SUB #imm8
    if (top5 != 8) return 0;
    if ((w & 0x400) == 0) {
      switch ((w >> 6) & 15) {
        case 0: case 1: case 8: case 12: case 13: case 14: case 15: return NZ;  // logical, MUL
        case 9: case 10: case 11: return NZ | C | V;                           // NEG, CMP, CMN
        case 5: case 6: return NZ | V;                                          // ADC, SBC read C
        default: return 0;                                                      // shifts by register
      }
    }
    const unsigned d = (w & 7) | ((w >> 4) & 8);
    return ((w >> 8) & 3) == 1 && d != 15 ? NZ | C | V : 0;  // CMP of high registers
  }
  if ((w >> 28) != 0xE || !(w & (1u << 20)) || ((w >> 12) & 15) == 15) return 0;
  const uint32_t top = (w >> 25) & 7;
  if (top > 1 || (top == 0 && (w & 0x90) == 0x90) || (top == 0 && (w & 0x10))) return 0;
  const uint32_t op = (w >> 21) & 15;
  const bool imm = top == 1;
  const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
  const bool rrx = !imm && type == 3 && amount == 0;  // reads C
  const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
  if (logical) {
    const bool carry = imm ? ((w >> 8) & 15) != 0 : !(type == 0 && amount == 0);
    return NZ | (carry && !rrx ? C : 0);
  }
  if (op >= 5 && op <= 7) return NZ | V;  // ADC, SBC, RSC read C
  return NZ | V | (rrx ? 0 : C);
}

bool Gen::run() {
  // Entry: the ops' calling convention, (core, op, cycles).
  a_.endbr64();
  prologue();
  a_.mov64(RBX, RDI);
  a_.mov64(R12, RDX);
  // The code was made for this region's fetch and data costs. Translated code changes none of
  // them, and blocks go on into each other only where they were made for the same ones (see
  // Translator::translate), so only this entry looks.
  Label other_costs;
  a_.alu(CMP, at(o_.fetch_n), fn_);
  a_.jcc(NE, other_costs);
  a_.alu(CMP, at(o_.fetch_s), fs_);
  a_.jcc(NE, other_costs);
  a_.alu(CMP, at(o_.data_n), dn_);
  a_.jcc(NE, other_costs);
  a_.alu(CMP, at(o_.data_s), ds_);
  a_.jcc(NE, other_costs);
  inner_ = a_.size();  // where the blocks before it enter, rbx and r12 set
  reload(entry_loads_);
  a_.mov64(R13, uint64_t(reinterpret_cast<uintptr_t>(ops_[0].src)));
  // A loop's instructions are compared with memory here, where it is entered; the others where
  // the code reaches them.
  uint32_t checked_to = 0;  // ops before it are compared with memory already
  if (loop_last_ >= 0) {
    checked_to = uint32_t(loop_last_) + 1;
    compare_code(0, checked_to, fallback(0, HandOver::Rewritten));
  }
  a_.bind(round_);
  // The slice is tested once here for all the ops but the last: if it cannot end before the
  // last one, none of them needs the test; else the ops do it all, one by one.
  a_.lea64(RAX, {R12, 0x7FFFFFF});  // displacement set below
  bounds_.push_back(a_.size() - 4);
  a_.alu64(CMP, RAX, at(o_.loop_end));
  a_.jcc(AE, fallback(0, HandOver::Slice));
  a_.bind(round_tested_);

  uint32_t done = 0;
  uint32_t total_before_last = 0;
  for (uint32_t i = 0; i < n_; ++i) {
    const size_t mark = a_.size();
    const uint32_t pending_before = pending_, total_before = total_, written_before = written_;
    const Plan plan_before = plan_out_;
    pending_at_[i] = pending_;
    written_at_[i] = written_;
    op_ = i;
    if (i >= checked_to) {
      // The instructions from here are compared with memory together, up to 8 bytes of them
      // (a store in between cannot rewrite them: see not_into_block).
      const uint32_t span = std::min(8 / size(), n_ - i);
      compare_code(i, span, fallback(i, HandOver::Rewritten));
      checked_to = i + span;
    }
    // Nothing can look at the flags between this instruction and the next when the next is
    // compared with memory together with this one.
    dead_ = i + 1 < n_ && i + 1 < checked_to ? flags_overwritten(ops_[i + 1].instr, thumb_) : 0;
    const bool ok = thumb_ ? thumb(i) : arm(i);
    dead_ = 0;
    conditional_ = false;
    if (!ok) {
      // Not translated: the op from here on; what was emitted for it is dropped.
      a_.rewind(mark);
      pending_ = pending_before;
      total_ = total_before;
      written_ = written_before;
      plan_out_ = plan_before;
      for (auto& per_op : falls_)
        for (Label& l : per_op) std::erase_if(l.uses, [&](int32_t u) { return size_t(u) >= mark; });
      while (!cold_.empty() && cold_.back().made_at >= mark) cold_.pop_back();
      while (!by_handler_.empty() && by_handler_.back().i == i) by_handler_.pop_back();
      break;
    }
    ++done;
    total_before_last = total_before;
    pending_after_[i] = pending_;
    total_after_[i] = total_;
    a_.bind(join_[i]);
  }
  if (done == 0) return false;
  for (size_t at : bounds_) a_.patch32(at, total_before_last);
  written_at_[done] = written_;
  // The slice test after the last op.
  flush();
  write_back(written_);
  written_ = 0;
  a_.alu64(CMP, R12, at(o_.loop_end));
  a_.mov_keep(RAX, ops_[done - 1].pc);  // (for the exit: a mov leaves the flags)
  a_.jcc(AE, exit_common_);
  // Whatever follows: the op after the last translated one; after the block's last, the block
  // at the next address (the slice was tested after that op).
  const uint32_t end = ops_[n_ - 1].pc + size();
  if (done == n_ && end - fbase_ < fsize_) branch_exit(n_ - 1, end, false);
  else a_.jmp(done == n_ ? falls_[n_][kPlainEnd] : fallback(done, HandOver::Form));

  // Exits: eax the address of the last instruction run; the next PC follows it.
  a_.bind(exit_common_);
  a_.lea64(RCX, {RAX, int32_t(size())});
  a_.bind(exit_branch_);  // eax: the instruction's address, ecx: the next PC
  own_block(RSI);
  a_.mov(RDX, RAX);
  a_.alu(SUB, RDX, ops_[0].pc);
  a_.shift(SHR, RDX, thumb_ ? 1 : 2);
  a_.alu64(ADD, RDX, 1);
  a_.alu64(ADD, Mem{RBX, o_.translated}, RDX);
  a_.mov64(at(o_.cycles), R12);
  a_.mov(at(o_.cur_pc), RAX);
  a_.mov(at(o_.next_pc), RCX);
  a_.lea64(RCX, {RAX, int32_t(2 * size())});
  put(15, RCX);
  a_.mov64(RDI, RBX);
  epilogue();
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(leave_)));
  a_.jmp(RAX);

  // Hand-overs to op i, which executes as if the op before it had handed over.
  for (Cold& c : cold_) c.emit();
  for (const ByHandler& h : by_handler_) emit_by_handler(h, total_before_last);
  // Each reason first counts itself at its site (the profile's hand-overs).
  for (uint32_t i = 0; i <= done && i <= n_; ++i) {
    Label handover;
    bool any = false;
    for (size_t why = 0; why <= kHandOverKinds; ++why) {
      Label& l = falls_[i][why];
      if (l.uses.empty()) continue;
      any = true;
      a_.bind(l);
      if (why < kHandOverKinds) {
        a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(site_(ops_[i].pc, HandOver(why)))));
        a_.inc64({RAX, 0});
      }
      a_.jmp(handover);
    }
    if (!any) continue;
    a_.bind(handover);
    if (i < done) {
      add_cycles_now(pending_at_[i]);  // (after the last op, flushed already)
      write_back(written_at_[i]);
    }
    count_translated(i);
    own_block(RCX);
    a_.mov64(RSI, uint64_t(reinterpret_cast<uintptr_t>(&ops_[i])));
    if (i == 0) {
      a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(first_)));
      leave_for_op();
      a_.jmp(RAX);
    } else {
      a_.jmp(fall_common_);
    }
  }
  a_.bind(fall_common_);
  leave_for_op();
  a_.jmp(Mem{RSI, 0});  // ops[i].fn
  // Other costs at the entry, before any register was loaded: the first op as it is.
  a_.bind(other_costs);
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(site_(ops_[0].pc, HandOver::Slice))));
  a_.inc64({RAX, 0});
  a_.mov64(RSI, uint64_t(reinterpret_cast<uintptr_t>(ops_)));
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(first_)));
  leave_for_op();
  a_.jmp(RAX);
  return true;
}

}  // namespace

// The code space is never writable and executable at once: a block is assembled in a scratch
// buffer (its code does not depend on where it lies), and the pages it goes to are made writable
// only while it is copied there, with no translated code running.
Translator::Translator(Arm7tdmi& core, const BlockTable& table) : c_(core), table_(table) {
#ifdef EV40_TRANSLATE
  void* p = mmap(nullptr, kCodeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    code_ = static_cast<uint8_t*>(p);
    scratch_ = std::make_unique<uint8_t[]>(kMaxBlockBytes);
  }
#endif
}

Translator::~Translator() {
#ifdef EV40_TRANSLATE
  if (code_) munmap(code_, kCodeBytes);
#endif
}

ExecFn Translator::translate(DecodedOp* ops, uint32_t n, bool thumb, ExecFn first, void** inner) {
  if (!code_ || !has_room() || n == 0 || n >= 40) return nullptr;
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
  o.all_hooks = field(c, c.all_access_hooks_);
  o.granules = field(c, c.watch_granules_);
  o.stop_pc = field(c, c.stop_pc_);
  o.instructions = field(c, c.instructions_);
  o.translated = field(c, c.translated_);
  o.block_pc = field(c, c.block_pc_);
  o.block_ops = field(c, c.block_ops_);
  o.block_shift = field(c, c.block_shift_);
  o.cpsr = field(c, c.s_.cpsr);
  const ExecFn leave = thumb ? &CpuOps::leave_thumb : &CpuOps::leave_arm;
  Asm a(scratch_.get(), kMaxBlockBytes);
  const auto site_of = [this, thumb](uint32_t pc, HandOver why) { return site(pc, thumb, why); };
  // Twice: the first pass counts the registers' uses, the second gives the most used homes.
  Plan plan;
  size_t inner_at = 0;
  for (int pass = 0; pass < 2; ++pass) {
    a.rewind(0);
    Gen g(a, o, table_, ops, n, thumb, first, c.bus_.memory_change_counter(), c.fbase_, c.fsize_, c.fetch_n_,
          c.fetch_s_, c.data_n_, c.data_s_, leave, site_of, plan);
    if (!g.run() || a.overflowed()) return nullptr;
    if (pass == 0) {
      plan = g.plan();
      plan.assign();
    } else {
      inner_at = g.inner();
    }
  }
  uint8_t* at = code_ + used_;
  if (!install(at, a.size())) return nullptr;
  // Blocks go on into each other without looking at the costs: all those with an inner entry
  // were made for the same ones. Made for others, the ones before lose theirs.
  const uint32_t costs = c.fetch_n_ | (c.fetch_s_ << 8) | (c.data_n_ << 16) | (c.data_s_ << 24);
  if (chain_costs_ != costs) {
    for (uint32_t k = 0; k < table_.count; ++k)
      *reinterpret_cast<void**>(table_.slots + size_t(k) * table_.stride + table_.inner_off) = nullptr;
    chain_costs_ = costs;
  }
  *inner = at + inner_at;
  used_ += (a.size() + 15) & ~size_t(15);
  return reinterpret_cast<ExecFn>(at);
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

bool Translator::install(uint8_t* at, size_t bytes) {
#ifdef EV40_TRANSLATE
  const uintptr_t page = 4096;
  uint8_t* from = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(at) & ~(page - 1));
  const size_t len = ((reinterpret_cast<uintptr_t>(at) + bytes + page - 1) & ~(page - 1)) -
                     reinterpret_cast<uintptr_t>(from);
  if (mprotect(from, len, PROT_READ | PROT_WRITE) != 0) return disable();
  std::memcpy(at, scratch_.get(), bytes);
  if (mprotect(from, len, PROT_READ | PROT_EXEC) != 0) return disable();
  return true;
#else
  (void)at;
  (void)bytes;
  return false;
#endif
}

// A host that refuses executable memory: the decoded ops run everything.
bool Translator::disable() {
#ifdef EV40_TRANSLATE
  munmap(code_, kCodeBytes);
#endif
  code_ = nullptr;
  return false;
}

}  // namespace ev40
