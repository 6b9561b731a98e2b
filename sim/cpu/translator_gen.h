// The code generator of translated blocks (translator.cpp's opening comment has the layout):
// one back end, `Gen`, that owns the host registers, the guest registers' homes, the cycle
// count, memory accesses, hand-overs and the ways out of a block (translator.cpp), and a front
// end that turns each form of instruction (op_form.h: the instruction sets' decoders made them)
// into calls of it (translator_forms.cpp). Private to those two files.
#pragma once
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "cpu/translator.h"
#include "cpu/x64_asm.h"

namespace ev40::xlate {

using namespace x64;


template <class T>
int32_t field(const Arm7tdmi& c, const T& member) {
  return int32_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&c));
}

// Where the core's fields are, from the core's address.
struct Offsets {
  int32_t r, fn, fz, fc, fv, next_pc, cur_pc, cycles, loop_end, fetch_n, fetch_s;
  int32_t dhost, dbase, dsize, wsize, single_dsize, single_wsize, data_n, data_s, hooked, granules, stack_now;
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
  uint64_t targets = 0;  // the ops branches inside the block go to, by bit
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
  Gen(Asm& a, const Offsets& o, const BlockTable& t, DecodedOp* ops, const OpForm* forms, uint32_t n, bool thumb,
      ExecFn first, uint64_t* changes, uint32_t fbase, uint32_t fsize, uint32_t fetch_n, uint32_t fetch_s,
      uint32_t data_n, uint32_t data_s, ExecFn leave, Translator::SiteFn site, const Plan& plan)
      : a_(a), o_(o), t_(t), ops_(ops), forms_(forms), n_(n), thumb_(thumb), first_(first), changes_(changes), fbase_(fbase),
        fsize_(fsize), fn_(fetch_n), fs_(fetch_s), dn_(data_n), ds_(data_s), leave_(leave), site_(site) {
    std::memcpy(home_, plan.home, sizeof home_);
    loop_last_ = plan.loop_last;
    targets_ = plan.targets;
    if (plan.loops) written_ = plan.written;
    else entry_loads_ = plan.read_first;
  }
  void set_hooked(uint8_t kinds) { hooked_ = kinds; }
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
    peek(x, r);
  }
  void peek(Reg x, unsigned r) {  // get() again, where the use is counted already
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
  // CF = C; CF = not C (a borrow). From the host's own flags where the instruction before set
  // them and nothing since has changed them (carry_live_), else from C's field.
  void carry_in() {
    if (carry_live_) {
      if (flags_from_ == LiveFlags::Sub) a_.cmc();
      return;
    }
    a_.cmp8(at(o_.fc), 1);  // CF: C is 0
    a_.cmc();
  }
  void borrow_in() {
    if (carry_live_) {
      if (flags_from_ != LiveFlags::Sub) a_.cmc();
      return;
    }
    a_.cmp8(at(o_.fc), 1);
  }
  // Set by a front end where the host's CF holds the guest's C (as after an addition, or as
  // after a subtraction: see flags_from_) and nothing will change the host's flags before the
  // carry is read; data_op clears it.
  bool carry_live_ = false;
  void set_nz(Reg v) {
    if (dead_ & kDeadNZ) return;
    a_.mov(at(o_.fn), v);
    a_.mov(at(o_.fz), v);
  }
  // Jumps to `fail` unless the ARM condition `cond` holds (0xE: always; no code). True where it
  // left the host's flags as they were (it took the condition from them, or there is none).
  bool cond_test(uint32_t cond, Label& fail);
  // The same from the host's flags where the instruction just before set them and nothing has
  // been emitted since (false where they cannot tell).
  bool live_cond_test(uint32_t cond, Label& fail);
  enum class LiveFlags : uint8_t { NZ, NZC, Add, Sub };  // NZC: C as after an addition, no V
  size_t flags_at_ = ~size_t(0);  // where the host's flags are the guest's
  bool flags_live_ = false;        // they are where the instruction being translated begins
  bool data_op_keeps_flags_ = false;  // the last data_op emitted nothing that changes them
  bool keeps_flags_ = false;          // nor did the front end for the instruction being translated
  LiveFlags flags_from_ = LiveFlags::NZ;
  // The hand-over to op i for the reason `why`, emitted at the end (each reason counts apart).
  Label& fallback(uint32_t i, HandOver why) { return falls_[i][size_t(why)]; }
  // Host memory for a data access of op i: hands over unless the `bytes` at the guest address in
  // `addr` (aligned to `align`; best r8, which then gets its offset in the region) are in the
  // direct data region (`write`: writable); then r9 + r8 is its host address. `single`: one access (then its hooks are called by
  // report_access), else the words of a list (list_watched).
  void host_address(Reg addr, uint32_t align, uint32_t bytes, bool write, uint32_t i, bool single = false);
  // While data-access hooks are subscribed, the test of whether they may want to see an access,
  // as the core publishes it: the stack pointer in `sp` (clobbered) outside the bounds of the
  // current mode, or the granule at offset `off` (clobbered) watched for this kind of access;
  // jumps to `hit` if so (rax clobbered).
  void stack_outside(Reg sp, Label& hit);
  // Whether the stack pointer's home holds its value here (loaded where the block was entered,
  // or written since), else the core's field does; sp_now reads it from there into `x`.
  bool sp_in_home() const {
    return home_[13] >= 0 && (((entry_loads_ | written_) >> 13) & 1);
  }
  void sp_now(Reg x, bool in_home) {
    if (in_home) a_.mov(x, kPool[home_[13]]);
    else a_.mov(x, reg(13));
  }
  void granule_watched(Reg off, bool write, Label& hit);
  // For the words of a list of op i (`bytes` from r8, stored when `write`): hands over to the op
  // (which calls the hooks word by word) unless no hook would see any of them; `sp_written`: the
  // list moves the stack pointer (new value in edx), `sp_loaded`: it loads it. rax, rcx clobbered.
  void list_watched(uint32_t i, uint32_t bytes, bool write, bool sp_written, bool sp_loaded);
  // After a single load or store of op i in host memory (its offset in the data region in r8, the value in
  // ecx: as loaded, or as stored): while a data-access hook is subscribed, out of line, the
  // hooks are called as the op calls them (its PC, next PC and cycle count in the core's fields);
  // if one of them ended the slice (a halt, a new breakpoint), the instruction is completed there
  // by `complete` and the block left after it. `op_cycles`: the whole instruction's.
  // `access` emits the access again (out of line, for the way with the hooks).
  void report_access(uint32_t i, uint32_t bytes, bool write, uint32_t op_cycles, std::function<void()> access,
                     std::function<void()> complete);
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
  // The rest of a single load (`sign`: sign-extended) or store of op i of `bytes` into or from
  // guest register d, after host_address: the access, its hooks, the write-back of edx into
  // wb_reg (>= 0) and the cycles.
  void single_transfer(uint32_t i, uint32_t bytes, bool load, bool sign, int wb_reg, unsigned d);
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
  Label op_entry_[40];  // before op i, for the branches in the block to it
  uint64_t targets_ = 0;  // those ops (Plan::targets)
  uint32_t span_end_[40] = {};  // the ops before it are compared with memory where op i begins
  // A branch ahead to op k, by way of `entry` (emitted after the block's ops).
  struct Ahead {
    uint32_t k;
    size_t made_at;
    Label entry;
  };
  std::deque<Ahead> ahead_;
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
  // Before going round again inside the block: to `tight` unless the slice cannot end within
  // the block's ops, to `leave` if a stop address is set; `unflushed`: the cycles pending that
  // are not in r12 yet.
  void round_test(Label& tight, Label& leave, uint32_t unflushed);
  // At `leave`: out of the block after op i, to `target`, as any exit.
  void leave_for(uint32_t i, uint32_t target, Label& leave);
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

  // ---- instructions, by form (translator_forms.cpp) ----
  // Whether op i's form is translated here (else it is handed over to its op).
  bool translates(const OpForm& f) const;
  // A return from an exception: SUBS pc, lr, #4 and its kin, LDM of the PC with the S bit.
  static bool returns(const OpForm& f);
  // The flags the instruction of form `f` overwrites before anything can read them, if it is
  // one that is always translated, never hands over nor leaves before it writes them, and
  // always executes (kDeadNZ, kDeadC, kDeadV; 0 for any other): the one before it need not
  // store those.
  uint32_t flags_overwritten(const OpForm& f) const;
  // Op i; false: not translated (nothing emitted that stays).
  bool op(uint32_t i);
  void alu(uint32_t i, const OpForm& f);
  void mul(const OpForm& f);
  void mul_long(const OpForm& f);
  void transfer(uint32_t i, const OpForm& f);
  void block(uint32_t i, const OpForm& f);
  bool list_transfer(uint32_t i, uint32_t start_adj, uint32_t list, bool load, int wb_reg,
                     uint32_t new_base_delta, uint32_t extra_word, bool pop_pc, bool restore_cpsr = false);
  // MSR by op i's handler, the block going on after it with the registers of the mode it
  // selects, unless it lets a pending interrupt request in (the core then ends the inner loop):
  // then the block is left after it.
  void status_write(uint32_t i);
  // The return from an exception of op i, the last of its block, to the address in ecx, its own
  // cycles counted: the CPSR from the SPSR, then on into the block there as any branch does,
  // unless the restored CPSR needs the run loop (a pending interrupt let in, the other state).
  void exception_return(uint32_t i);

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
  // away; pre- or post-indexed) in r8d, and with write-back the new base in edx.
  void indexed_address(Reg base, Operand off, bool up, bool pre, bool wb) {
    const Reg to = pre && !wb ? R8 : RDX;
    if (off.imm && off.v == 0) a_.mov(to, base);
    else if (off.imm) a_.lea32(to, {base, int32_t(up ? off.v : 0u - off.v)});
    else if (up) a_.lea32(to, {base, 0, off.r});
    else {
      a_.mov(to, base);
      a_.alu(SUB, to, off.r);
    }
    if (wb) a_.mov(R8, pre ? RDX : base);
  }
  // ecx = the value in edx shifted (`type`: LSL, LSR, ASR, ROR) by the bottom byte of guest
  // register rs, as the barrel shifter does it (by 0 the value and C unchanged, by 32 and more
  // as far as the bits go); C stored when `set_c`. eax is left alone.
  void shift_by_register(uint32_t type, unsigned rs, bool set_c);

  Asm& a_;
  const Offsets& o_;
  const BlockTable& t_;
  DecodedOp* ops_;
  const OpForm* forms_;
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
  std::vector<size_t> bounds_;  // where the bound of the block's first stretch goes (see run)
  std::vector<uint32_t> bound_extra_;  // added to it there (cycles not yet in r12)
  int loop_back_ = -1;  // the last op so far that rounds the block again
  int loop_last_ = -1;
  // Code out of the straight line, emitted after the last op (report_access).
  struct Cold {
    size_t made_at;
    Label entry, back;
    std::function<void()> emit;
  };
  std::deque<Cold> cold_;
  // The single access host_address tested last: its way out of line, where it fails, whether a store.
  struct Single {
    Cold* cold;
    Label* fail;
    bool write;
    bool hooks_inline;  // the hooks' test right after the access rather than out of line
  } single_{};
  // The kinds of access some data hook wanted when the block was translated (kHookedLoads,
  // kHookedStores): those test for the hooks inline, as they will be seen again and again.
  uint8_t hooked_ = 0;
  uint32_t pending_ = 0, total_ = 0;
  // Flags the instruction being translated need not store: the next one overwrites them before
  // anything can look (flags_overwritten).
  static constexpr uint32_t kDeadNZ = 1, kDeadC = 2, kDeadV = 4;
  uint32_t dead_ = 0;
  size_t inner_ = 0;
  uint32_t pending_at_[40] = {};  // pending_ where op i begins (its hand-over adds them)
  uint32_t written_at_[41] = {};  // written_ there (its hand-over writes them back)
  Plan plan_out_;
};

}  // namespace ev40::xlate
