// Translated blocks (see translator.h): each instruction of a block becomes a few x86-64
// instructions. This file is the back end (translator_gen.h): registers, memory, hand-overs,
// the block's entry and ways out; translator_forms.cpp is the front end.
//
// Register use in translated code:
//   rbx  the core (Arm7tdmi*), every field [rbx + offset]
//   r12  the cycle count (as the ops hand it on: in memory only where the code is left)
//   r13  host address of the block's first instruction, for the comparisons with memory
//   r10, r11, r14, r15, rbp, rdi  the block's most used guest registers (see Plan)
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cpu/translator_gen.h"

#if defined(__x86_64__) && defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define EV40_TRANSLATE 1
#endif

namespace ev40 {
namespace xlate {

bool Gen::cond_test(uint32_t cond, Label& fail) {
  if (cond == 0xE || live_cond_test(cond, fail)) return true;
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
  return false;
}

void Gen::host_address(Reg addr, uint32_t align, uint32_t bytes, bool write, uint32_t i, bool single) {
  // A single access of an instruction that always executes: outside host memory, or unaligned,
  // its op's handler does it from here (by_handler), and the block goes on.
  const bool inline_op = single && !conditional_;
  Label& fail = inline_op ? by_handler(i, HandOver::Device) : fallback(i, HandOver::Device);
  if (align > 1) {
    a_.test(addr, align - 1);
    a_.jcc(NE, inline_op ? by_handler(i, HandOver::Unaligned) : fallback(i, HandOver::Unaligned));
  }
  if (addr != R8) a_.mov(R8, addr);
  a_.alu(SUB, R8, at(o_.dbase));
  if (single) {
    const bool hooks_inline = hooked_ & (write ? Arm7tdmi::kHookedStores : Arm7tdmi::kHookedLoads);
    cold_.emplace_back();
    cold_.back().made_at = a_.size();
    single_ = {&cold_.back(), &fail, write, hooks_inline};
    if (hooks_inline) {
      // Translated while a hook wants this kind of access: the region's own size, and the hooks'
      // test after the access (report_access).
      a_.alu(CMP, R8, at(write ? o_.wsize : o_.dsize));
      a_.jcc(AE, fail);
    } else {
      // Against the sizes that are 0 while a data hook may see this kind of access: out of
      // line, the access is tested again against the region's own, and made there with the
      // hooks' test after it.
      a_.alu(CMP, R8, at(write ? o_.single_wsize : o_.single_dsize));
      a_.jcc(AE, cold_.back().entry);
    }
  } else if (bytes <= 4) {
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
  a_.mov64(R9, at(o_.dhost));
}

void Gen::stack_outside(Reg sp, Label& hit) {
  a_.alu(SUB, sp, at(o_.stack_now));
  a_.alu(CMP, sp, at(o_.stack_now + 4));
  a_.jcc(A, hit);
}

void Gen::granule_watched(Reg off, bool write, Label& hit) {
  a_.mov64(RAX, at(o_.granules));
  a_.shift(SHR, off, 8);
  a_.test8(Mem{RAX, 0, off}, write ? 2 : 1);
  a_.jcc(NE, hit);
}

void Gen::list_watched(uint32_t i, uint32_t bytes, bool write, bool sp_written, bool sp_loaded) {
  Label& fail = fallback(i, HandOver::Hooked);
  a_.test8(at(o_.hooked), write ? Arm7tdmi::kHookedStores : Arm7tdmi::kHookedLoads);
  if (sp_loaded) return a_.jcc(NE, fail);  // the hooks would see the pointer change in between
  cold_.emplace_back();
  cold_.back().made_at = a_.size();
  Label& entry = cold_.back().entry;
  Label& back = cold_.back().back;
  a_.jcc(NE, entry);
  a_.bind(back);
  const bool sp_home = sp_in_home();
  cold_.back().emit = [this, &entry, &back, &fail, bytes, write, sp_written, sp_home] {
    // Any access the op would show a hook: the op does the instruction, calling them.
    a_.bind(entry);
    sp_now(RCX, sp_home);
    stack_outside(RCX, fail);
    if (sp_written) {  // the op may show them either pointer
      a_.mov(RCX, RDX);
      stack_outside(RCX, fail);
    }
    a_.mov(RCX, R8);
    granule_watched(RCX, write, fail);
    a_.lea32(RCX, {R8, int32_t(bytes - 1)});
    granule_watched(RCX, write, fail);
    a_.jmp(back);
  };
}

void Gen::report_access(uint32_t i, uint32_t bytes, bool write, uint32_t op_cycles, std::function<void()> access,
                        std::function<void()> complete) {
  Cold& cold = *single_.cold;
  Label& back = cold.back;
  Label& fail = *single_.fail;
  const bool hooks_inline = single_.hooks_inline;
  const bool sp_home = sp_in_home();
  // Only hooks with a watch: none of them where the stack pointer is within every one's bounds
  // and the access's granule holds none of their ranges.
  const auto hooks_test = [this, write, sp_home](Label& call) {
    sp_now(R9, sp_home);
    stack_outside(R9, call);
    a_.mov(R9, R8);
    granule_watched(R9, write, call);
  };
  if (hooks_inline) hooks_test(cold.entry);
  a_.bind(back);
  const uint32_t pc = ops_[i].pc, before = pending_ + fs_, after = pending_ + op_cycles, dirty = written_;
  cold.emit = [this, &cold, &back, &fail, pc, bytes, write, before, after, dirty, hooks_inline, hooks_test,
               access = std::move(access), complete = std::move(complete)] {
    Label call;
    if (hooks_inline) {
      a_.bind(cold.entry);  // a hook would see the access: call them
    } else {
      // Outside host memory, or a data hook subscribed: the one, the handler; the other, the
      // access, then the test of whether a hook would see it.
      a_.bind(cold.entry);
      a_.alu(CMP, R8, at(write ? o_.wsize : o_.dsize));
      a_.jcc(AE, fail);
      a_.mov64(R9, at(o_.dhost));
      access();
      hooks_test(call);
      a_.jmp(back);
      a_.bind(call);
    }
    write_back(dirty);  // the hooks may look at the registers
    own_block(RAX);
    for (Reg r : {R10, R11, RDI, RCX, RDX, RAX}) a_.push(r);  // (16-byte alignment kept for the call)
    a_.mov(at(o_.cur_pc), pc);
    a_.mov(at(o_.next_pc), pc + size());
    a_.lea64(RAX, {R12, int32_t(before)});
    a_.mov64(at(o_.cycles), RAX);
    a_.mov64(RDI, RBX);
    a_.mov(RSI, R8);  // the guest address
    a_.alu(ADD, RSI, at(o_.dbase));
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

void Gen::single_transfer(uint32_t i, uint32_t bytes, bool load, bool sign, int wb_reg, unsigned d) {
  if (load) {
    auto access = [this, bytes, sign] { load_host(RCX, bytes, sign); };
    access();
    auto complete = [this, wb_reg, d] {
      if (wb_reg >= 0) put(unsigned(wb_reg), RDX);
      put(d, RCX);
    };
    report_access(i, bytes, false, dn_ + fs_ + 1, access, complete);
    complete();
    cycles(dn_ + fs_ + 1);
    return;
  }
  not_into_block(i, bytes, false);
  get(RCX, d);
  store_changed(RCX, bytes, 0);
  auto access = [this, i, bytes, d] {
    not_into_block(i, bytes, false);
    peek(RCX, d);
    store_changed(RCX, bytes, 0);
  };
  auto complete = [this, wb_reg] {
    if (wb_reg >= 0) put(unsigned(wb_reg), RDX);
  };
  report_access(i, bytes, true, dn_ + fs_, access, complete);
  complete();
  cycles(dn_ + fs_);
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
void Gen::round_test(Label& tight, Label& leave, uint32_t unflushed) {
  a_.lea64(RAX, {R12, 0x7FFFFFF});  // the block's bound, as at its slice test
  bounds_.push_back(a_.size() - 4);
  bound_extra_.push_back(unflushed);
  a_.alu64(CMP, RAX, at(o_.loop_end));
  a_.jcc(AE, tight);
  a_.alu(CMP, at(o_.stop_pc), 1u);
  a_.jcc(NE, leave);
}

void Gen::leave_for(uint32_t i, uint32_t target, Label& leave) {
  a_.bind(leave);
  a_.mov(RCX, target);
  a_.mov(RAX, ops_[i].pc);
  write_back(written_);
  a_.jmp(exit_branch_);
}

void Gen::branch_exit(uint32_t i, uint32_t target, bool check_slice) {
  const uint32_t back = target - ops_[0].pc, k = back / size();
  bool ahead = k > i && k < n_;  // on to a later op of the block, if it and all before it are translated
  for (uint32_t j = i + 1; ahead && j <= k; ++j) ahead = translates(forms_[j]);
  if (target != ops_[0].pc && back % size() == 0 && (k <= i || ahead)) {
    // To op k of this block (a loop inside it, or a branch ahead): there, with the registers in
    // place, as a loop that is the whole block rounds itself. Every register the block writes is
    // written back wherever it is left (Plan::loops), and op k takes no flags from the host's.
    // A loop's instructions are compared with memory where the block is entered; ahead, op k and
    // the others compared with it are compared on the way there.
    plan_out_.loops = true;
    if (!ahead) plan_out_.loop_last = std::max(plan_out_.loop_last, int(i));
    plan_out_.targets |= uint64_t(1) << k;
    // The cycles pending go into r12 only on the way that needs them: going round, op k counts
    // on from what was pending where it begins, so r12 takes the difference (less than nothing
    // where the count was brought up to date between op k and this one).
    Label leave;
    round_test(leave, leave, pending_);
    // The ops of this pass are counted from op 0 where the block is left: those from op k again
    // (or those skipped, not).
    const int32_t ran = int32_t(i + 1) - int32_t(k);
    if (ran) {
      a_.alu64(ADD, Mem{RBX, o_.instructions}, ran);
      a_.alu64(ADD, Mem{RBX, o_.translated}, ran);
    }
    if (ahead) {
      add_cycles_now(pending_);
      ahead_.push_back({k, a_.size(), {}});
      a_.jmp(ahead_.back().entry);
    } else {
      add_cycles_now(pending_ - pending_at_[k]);
      a_.jmp(op_entry_[k]);
    }
    Label flushed;
    a_.bind(leave);
    add_cycles_now(pending_);
    leave_for(i, target, flushed);
    return;
  }
  add_cycles_now(pending_);  // on this path only
  if (target == ops_[0].pc) {
    loop_back_ = int(i);
    // Round this block again (a loop in one block), as the chain would, without leaving, with
    // the registers where they are, and past the comparison of the loop's instructions with
    // memory (nothing can have rewritten them: see not_into_block). Where the slice cannot end
    // inside the next round, past the block's slice test too.
    plan_out_.loops = true;
    plan_out_.loop_last = std::max(plan_out_.loop_last, int(i));
    Label leave, tight;
    round_test(tight, leave, 0);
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
    leave_for(i, target, leave);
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
  // Without S, MOV, MVN and additions (and subtractions of an immediate) by LEA leave the host's
  // flags as they were.
  const auto lea_add = [&](bool minus) {
    if (b.imm) a_.lea32(acc, {acc, int32_t(minus ? 0u - b.v : b.v)});
    else a_.lea32(acc, {acc, 0, b.r});
  };
  data_op_keeps_flags_ = !s && (op == 13 || op == 15 || op == 4 || (op == 2 && b.imm));
  switch (op) {
    case 0: case 8: with_b(AND); break;
    case 1: case 9: with_b(XOR); break;
    case 2: case 10:
      if (!s && b.imm) lea_add(true);
      else with_b(SUB);
      break;
    case 4: case 11:
      if (!s) lea_add(false);
      else with_b(ADD);
      break;
    case 12: with_b(OR); break;
    case 5: carry_in(); with_b(ADC); break;
    case 6: borrow_in(); with_b(SBB); break;
    case 3: b_in_rcx(); a_.alu(SUB, RCX, RAX); a_.mov(RAX, RCX); break;
    case 7: b_in_rcx(); borrow_in(); a_.alu(SBB, RCX, RAX); a_.mov(RAX, RCX); break;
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
  carry_live_ = false;
  if (s) {
    const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
    if (!logical) {
      const bool sub = op == 2 || op == 3 || op == 6 || op == 7 || op == 10;
      set_flag(sub ? AE : B, o_.fc, RDX);
      set_flag(O, o_.fv, RSI);
    }
    set_nz(acc);
  }
  if (d >= 0 && !direct) put(unsigned(d), RAX);
  if (d >= 0 && direct) {
    count_use(unsigned(d), false);
    written_ |= 1u << d;
  }
  // The host's flags now say what the guest's do (for MOV and MVN nothing: they set none).
  if (s && op != 13 && op != 15) {
    flags_at_ = a_.size();
    const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
    const bool sub = op == 2 || op == 3 || op == 6 || op == 7 || op == 10;
    flags_from_ = logical ? LiveFlags::NZ : sub ? LiveFlags::Sub : LiveFlags::Add;
  }
}

bool Gen::live_cond_test(uint32_t cond, Label& fail) {
  if (a_.size() != flags_at_) return false;
  const bool nz_only = flags_from_ == LiveFlags::NZ, sub = flags_from_ == LiveFlags::Sub;
  // The x86 condition under which the ARM one fails: C is the carry after an addition, no
  // borrow after a subtraction.
  Cc fails;
  switch (cond) {
    case 0x0: fails = NE; break;
    case 0x1: fails = E; break;
    case 0x4: fails = NS; break;
    case 0x5: fails = S; break;
    default:
      if (nz_only) return false;
      if (flags_from_ == LiveFlags::NZC && cond != 0x2 && cond != 0x3) return false;
      switch (cond) {
        case 0x2: fails = sub ? B : AE; break;
        case 0x3: fails = sub ? AE : B; break;
        case 0x6: fails = NO; break;
        case 0x7: fails = O; break;
        case 0x8: if (!sub) return false; fails = BE; break;  // HI: no borrow and not zero
        case 0x9: if (!sub) return false; fails = A; break;
        case 0xA: fails = L; break;
        case 0xB: fails = GE; break;
        case 0xC: fails = LE; break;
        case 0xD: fails = G; break;
        default: return false;
      }
  }
  a_.jcc(fails, fail);
  return true;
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

// The words of an LDM/STM/PUSH/POP in host memory. The start address is the base (in eax) plus
// `start_adj`; `list` the registers (ascending from the lowest address), then `extra_word`: 0
// none, 1 LR stored (PUSH), 2 the PC loaded (POP/LDM with it: a branch). `wb_reg` >= 0 takes
// base + new_base_delta, before the loads (a loaded base keeps the loaded value) or after the
// stores (a stored base that is not first in the list goes out with its new value).
bool Gen::list_transfer(uint32_t i, uint32_t start_adj, uint32_t list, bool load, int wb_reg,
                        uint32_t new_base_delta, uint32_t extra_word, bool pop_pc, bool restore_cpsr) {
  const uint32_t words = uint32_t(std::popcount(list)) + (extra_word ? 1 : 0);
  if (words == 0) return false;
  a_.mov(RDX, RAX);
  if (new_base_delta) a_.alu(ADD, RDX, new_base_delta);
  a_.mov(R8, RAX);
  if (start_adj) a_.alu(ADD, R8, start_adj);
  host_address(R8, 4, words * 4, !load, i);
  list_watched(i, words * 4, !load, wb_reg == 13, load && (list & (1u << 13)));
  a_.alu64(ADD, R9, R8);  // r9: host address of the first word
  if (load) {
    if (pop_pc || restore_cpsr) a_.mov(RCX, Mem{R9, int32_t(4 * (words - 1))});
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
    Label other_region;
    target_in_region(thumb_ ? ~1u : ~3u, other_region);
    const uint32_t before_refill = pending_;
    cycles(fn_ + fs_);  // the pipeline refill
    branch_exit(i, RCX);
    const uint32_t after = pending_;
    pending_ = before_refill;
    // Into another fetch region (a handler's dispatcher in ROM going on into SDRAM, say): the
    // core's branch looks it up and counts the refill there, and the run loop goes on.
    a_.bind(other_region);
    flush();
    write_back(written_);
    a_.mov64(at(o_.cycles), R12);
    a_.mov64(RDI, RBX);
    a_.mov(RSI, RCX);
    a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(thumb_ ? &CpuOps::branch_thumb : &CpuOps::branch_arm)));
    a_.call(RAX);
    a_.mov64(R12, at(o_.cycles));
    a_.mov(RCX, at(o_.next_pc));
    a_.mov(RAX, ops_[i].pc);
    a_.jmp(exit_branch_);
    pending_ = after;
  }
  if (restore_cpsr) exception_return(i);
  return true;
}

void Gen::status_write(uint32_t i) {
  const uint32_t pc = ops_[i].pc;
  // As the op has it for its handler: its fetch counted, the count and its address in the
  // core's fields (a hook told of the mode change may look at them).
  cycles(fs_);
  flush();
  a_.mov64(at(o_.cycles), R12);
  a_.mov(at(o_.cur_pc), pc);
  call_handler(i, false);  // every register with a home goes back and comes again: banks may switch
  a_.alu64(CMP, R12, at(o_.loop_end));
  a_.mov_keep(RAX, pc);
  a_.jcc(AE, exit_common_);
}

void Gen::exception_return(uint32_t i) {
  const uint32_t pc = ops_[i].pc;
  flush();
  write_back(written_);
  a_.mov64(at(o_.cycles), R12);
  a_.mov(at(o_.cur_pc), pc);
  a_.mov64(RDI, RBX);
  a_.mov(RSI, RCX);
  a_.mov64(RAX, uint64_t(reinterpret_cast<uintptr_t>(&CpuOps::return_in_block)));
  a_.call(RAX);
  // The mode's registers, the refill's cycles and the next PC are the core's now: nothing of
  // this block's is written back from here on.
  a_.mov64(R12, at(o_.cycles));
  a_.mov(RCX, at(o_.next_pc));
  a_.mov(RAX, pc);
  target_in_region(~0u, exit_branch_);
  const uint32_t dirty = written_;
  written_ = 0;
  branch_exit(i, RCX);
  written_ = dirty;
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
  // The slice is tested once here for all the ops but the last (the test after it follows):
  // where it cannot end before the last one, none of them needs the test; else the ops do the
  // block from here, one by one, so that a slice ends at the same instruction as theirs. A loop
  // that rounds the block from inside it is tested for its own ops only, here and where it
  // rounds; the ops after it get a test of their own, where the loop is left.
  a_.lea64(RAX, {R12, 0x7FFFFFF});  // displacement set below
  bounds_.push_back(a_.size() - 4);
  bound_extra_.push_back(0);
  a_.alu64(CMP, RAX, at(o_.loop_end));
  a_.jcc(AE, fallback(0, HandOver::Slice));
  a_.bind(round_tested_);

  uint32_t done = 0;
  uint32_t total_before_last = 0;
  // The stretch being made (the first: up to the loop's last round): where its test's bound
  // goes (the first's: bounds_), the cycles pending and the block's most so far where it begins.
  size_t stretch_at = 0;
  uint32_t stretch_pending = 0, stretch_total = 0, first_bound = 0;
  bool first_closed = false;
  for (uint32_t i = 0; i < n_; ++i) {
    if (i + 1 < n_ && loop_back_ >= 0 && uint32_t(loop_back_) + 1 == i) {
      const uint32_t bound = stretch_pending + (total_ - stretch_total);
      if (first_closed) a_.patch32(stretch_at, bound);
      else first_bound = bound;
      first_closed = true;
      a_.lea64(RAX, {R12, 0x7FFFFFF});
      stretch_at = a_.size() - 4;
      a_.alu64(CMP, RAX, at(o_.loop_end));
      a_.jcc(AE, fallback(i, HandOver::Slice));
      stretch_pending = pending_;
      stretch_total = total_;
    }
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
    if (i + 1 < n_ && i + 1 < checked_to) dead_ = flags_overwritten(forms_[i + 1]);
    span_end_[i] = checked_to;
    if ((targets_ >> i) & 1) {  // a branch in the block comes here
      flags_at_ = ~size_t(0);
      a_.bind(op_entry_[i]);
    }
    const bool ok = op(i);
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
      while (!ahead_.empty() && ahead_.back().made_at >= mark) ahead_.pop_back();
      break;
    }
    ++done;
    total_before_last = total_before;
    pending_after_[i] = pending_;
    total_after_[i] = total_;
    a_.bind(join_[i]);
  }
  if (done == 0) return false;
  // The last stretch ends before the last op (which may be its first: then it needs no test,
  // and its bound is what is pending, never reached there).
  const uint32_t last_bound = stretch_pending + (total_before_last > stretch_total ? total_before_last - stretch_total : 0);
  if (first_closed) a_.patch32(stretch_at, last_bound);
  for (size_t b = 0; b < bounds_.size(); ++b)
    a_.patch32(bounds_[b], (first_closed ? first_bound : total_before_last) + bound_extra_[b]);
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

  // Branches ahead in the block: the cycles op k counts on, its instructions compared.
  for (Ahead& h : ahead_) {
    a_.bind(h.entry);
    if (pending_at_[h.k]) a_.alu64(SUB, R12, int32_t(pending_at_[h.k]));
    compare_code(h.k, span_end_[h.k] - h.k, fallback(h.k, HandOver::Rewritten));
    a_.jmp(op_entry_[h.k]);
  }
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

}  // namespace xlate

using namespace xlate;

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
  // For profiling translated code: perf reads the blocks' names from /tmp/perf-PID.map.
  const char* map = std::getenv("EV40_PERF_MAP");
  if (code_ && map && *map && *map != '0') {
    const std::string path = "/tmp/perf-" + std::to_string(getpid()) + ".map";
    perf_map_ = std::fopen(path.c_str(), "a");
  }
#endif
}

Translator::~Translator() {
#ifdef EV40_TRANSLATE
  if (code_) munmap(code_, kCodeBytes);
  if (perf_map_) std::fclose(perf_map_);
#endif
}

ExecFn Translator::translate(DecodedOp* ops, const OpForm* forms, uint32_t n, bool thumb, ExecFn first, void** inner) {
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
  o.single_dsize = field(c, c.single_dsize_);
  o.single_wsize = field(c, c.single_wsize_);
  o.granules = field(c, c.watch_granules_);
  o.stack_now = field(c, c.stack_now_);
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
    Gen g(a, o, table_, ops, forms, n, thumb, first, c.bus_.memory_change_counter(), c.fbase_, c.fsize_, c.fetch_n_,
          c.fetch_s_, c.data_n_, c.data_s_, leave, site_of, plan);
    g.set_hooked(c.data_hooked_);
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
  if (perf_map_) {
    std::fprintf(perf_map_, "%lx %zx ev40 %s block %08x\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(at)),
                 a.size(), thumb ? "Thumb" : "ARM", ops[0].pc);
    std::fflush(perf_map_);
  }
  // Blocks go on into each other without looking at the costs: all those of a fetch region
  // with an inner entry were made for the same ones. Made for others, the ones before in the
  // region lose theirs; those of other regions (a boot ROM's, with its own wait states) keep
  // theirs, as no block here goes on into them.
  const uint32_t costs = c.fetch_n_ | (c.fetch_s_ << 8) | (c.data_n_ << 16) | (c.data_s_ << 24);
  auto region = std::find_if(chain_costs_.begin(), chain_costs_.end(),
                             [&](const RegionCosts& r) { return r.base == c.fbase_ && r.size == c.fsize_; });
  if (region == chain_costs_.end()) {
    chain_costs_.push_back({c.fbase_, c.fsize_, costs});
  } else if (region->costs != costs) {
    for (uint32_t k = 0; k < table_.count; ++k) {
      uint8_t* slot = table_.slots + size_t(k) * table_.stride;
      const uint32_t pc = uint32_t(*reinterpret_cast<const uint64_t*>(slot + table_.key_off) >> 1);
      if (pc - c.fbase_ < c.fsize_) *reinterpret_cast<void**>(slot + table_.inner_off) = nullptr;
    }
    region->costs = costs;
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
