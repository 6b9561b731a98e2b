// Thumb-state instructions, one handler template per format, indexed by instruction bits 15..6
// (see thumb_index). While a Thumb instruction executes r[15] reads as its address + 4.
#include <utility>

#include "cpu/cpu_impl.h"

namespace ev40 {
namespace {

using O = CpuOps;
using Dop = DecodedOp;

template <OpFn H, unsigned kKind>
void set(Dop& o) {
  O::set<H, kKind, true>(o);
}

// The form of an instruction as the ARM one that does the same (see op_form.h).
void alu_form(OpForm& f, uint32_t op, bool s, unsigned d, unsigned n) {
  f.kind = OpKind::Alu;
  f.op = uint8_t(op);
  f.rd = uint8_t(d);
  f.rn = uint8_t(n);
  if (s) f.bits |= OpForm::S;
}
void imm_operand(OpForm& f, uint32_t v) {
  f.bits |= OpForm::Imm;
  f.imm = v;
}
void reg_operand(OpForm& f, unsigned m, uint32_t shift = 0, uint32_t amount = 0) {
  f.rm = uint8_t(m);
  f.shift = uint8_t(shift);
  f.amount = uint8_t(amount);
}

// Forms that are their handler alone, with the form from `F`.
template <OpFn H, unsigned kKind, void (*F)(OpForm&, uint32_t)>
void dec_plain(Dop& o, OpForm& f) {
  F(f, o.instr);
  set<H, kKind>(o);
}

void undef_form(OpForm& f, uint32_t) { f.kind = OpKind::Undefined; }
void swi_form(OpForm& f, uint32_t i) {
  f.kind = OpKind::Swi;
  f.imm = i & 0xFF;
}

void t_undef(Arm7tdmi& c, const Dop&) { O::undefined(c, true); }

void t_swi(Arm7tdmi& c, const Dop& o) { O::swi(c, o.instr & 0xFF, true); }

// Move shifted register: LSL, LSR, ASR by an immediate (LSR/ASR #0 mean #32).
template <uint32_t Op>
void shift_form(OpForm& f, uint32_t i) {
  alu_form(f, 13, true, i & 7, OpForm::kNone);
  reg_operand(f, (i >> 3) & 7, Op, (i >> 6) & 31);
}

template <uint32_t Op>
void t_shift(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  uint32_t carry = O::carry(c);
  const uint32_t res = shift_imm<Op>(s.r[(i >> 3) & 7], (i >> 6) & 31, carry);
  s.r[i & 7] = res;
  O::set_nzc(c, res, carry);
}

// ADD/SUB with a register or a 3-bit immediate.
template <uint32_t Op>
void addsub_form(OpForm& f, uint32_t i) {
  alu_form(f, (Op & 1) ? 2 : 4, true, i & 7, (i >> 3) & 7);
  if (Op & 2) imm_operand(f, (i >> 6) & 7);
  else reg_operand(f, (i >> 6) & 7);
}

template <uint32_t Op>
void t_addsub(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  constexpr bool kImm = Op & 2, kSub = Op & 1;
  auto& s = O::st(c);
  const uint32_t a = s.r[(i >> 3) & 7];
  const uint32_t b = kImm ? ((i >> 6) & 7) : s.r[(i >> 6) & 7];
  uint32_t cf, vf;
  const uint32_t res = kSub ? sub_flags(a, b, 1, cf, vf) : add_flags(a, b, 0, cf, vf);
  s.r[i & 7] = res;
  O::set_nzcv(c, res, cf, vf);
}

// MOV, CMP, ADD, SUB with an 8-bit immediate.
template <uint32_t Op>
void imm_form(OpForm& f, uint32_t i) {
  const unsigned d = (i >> 8) & 7;
  constexpr uint32_t kArm[4] = {13, 10, 4, 2};  // MOV CMP ADD SUB
  alu_form(f, kArm[Op], true, Op == 1 ? OpForm::kNone : d, Op == 0 ? OpForm::kNone : d);
  imm_operand(f, i & 0xFF);
}

template <uint32_t Op>
void t_imm(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  const unsigned d = (i >> 8) & 7;
  const uint32_t imm = i & 0xFF;
  if constexpr (Op == 0) {
    s.r[d] = imm;
    O::set_nz(c, imm);
  } else {
    uint32_t cf, vf, res;
    if constexpr (Op == 2) res = add_flags(s.r[d], imm, 0, cf, vf);
    else res = sub_flags(s.r[d], imm, 1, cf, vf);
    if constexpr (Op != 1) s.r[d] = res;
    O::set_nzcv(c, res, cf, vf);
  }
}

// ALU operations on low registers: Rd = Rd op Rs, as the ARM operations AND EOR MOV(LSL by Rs)
// MOV(LSR) MOV(ASR) ADC SBC MOV(ROR) TST RSB(NEG: Rs from 0) CMP CMN ORR MUL BIC MVN.
template <uint32_t Op>
void alu_reg_form(OpForm& f, uint32_t i) {
  const unsigned d = i & 7, m = (i >> 3) & 7;
  if constexpr (Op == 2 || Op == 3 || Op == 4 || Op == 7) {
    alu_form(f, 13, true, d, OpForm::kNone);
    reg_operand(f, d, Op == 7 ? 3 : Op - 2);
    f.bits |= OpForm::RegShift;
    f.rs = uint8_t(m);
  } else if constexpr (Op == 9) {
    alu_form(f, 3, true, d, m);
    imm_operand(f, 0);
  } else if constexpr (Op == 13) {
    f.kind = OpKind::Mul;
    f.bits = OpForm::S;
    f.rd = uint8_t(d);
    f.rm = uint8_t(m);
    f.rs = uint8_t(d);
  } else {
    constexpr uint32_t kArm[16] = {0, 1, 0, 0, 0, 5, 6, 0, 8, 0, 10, 11, 12, 0, 14, 15};
    constexpr bool kTest = Op == 8 || Op == 10 || Op == 11;
    alu_form(f, kArm[Op], true, kTest ? OpForm::kNone : d, Op == 15 ? OpForm::kNone : d);
    reg_operand(f, m);
  }
}

template <uint32_t Op>
void t_alu(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  const unsigned d = i & 7;
  const uint32_t a = s.r[d], b = s.r[(i >> 3) & 7];
  const uint32_t cin = O::carry(c);
  uint32_t res, cf = cin, vf = 0;
  constexpr bool kArith = Op == 5 || Op == 6 || Op == 9 || Op == 10 || Op == 11;
  if constexpr (Op == 0 || Op == 8) res = a & b;
  else if constexpr (Op == 1) res = a ^ b;
  else if constexpr (Op == 2 || Op == 3 || Op == 4 || Op == 7) {
    constexpr uint32_t kType = Op == 2 ? 0 : Op == 3 ? 1 : Op == 4 ? 2 : 3;
    res = shift_reg<kType>(a, b & 0xFF, cf);
    O::add_cycles(c, 1);
  } else if constexpr (Op == 5) res = add_flags(a, b, cin, cf, vf);
  else if constexpr (Op == 6) res = sub_flags(a, b, cin, cf, vf);
  else if constexpr (Op == 9) res = sub_flags(0, b, 1, cf, vf);
  else if constexpr (Op == 10) res = sub_flags(a, b, 1, cf, vf);
  else if constexpr (Op == 11) res = add_flags(a, b, 0, cf, vf);
  else if constexpr (Op == 12) res = a | b;
  else if constexpr (Op == 13) {
    res = a * b;
    O::add_cycles(c, mul_cycles(a, true));
  } else if constexpr (Op == 14) res = a & ~b;
  else res = ~b;
  if constexpr (Op != 8 && Op != 10 && Op != 11) s.r[d] = res;
  if constexpr (kArith) O::set_nzcv(c, res, cf, vf);
  else if constexpr (Op == 13) O::set_nz(c, res);
  else O::set_nzc(c, res, cf);
}

// ADD, CMP, MOV on any registers, and BX.
template <uint32_t Op>
void hireg_form(OpForm& f, uint32_t i) {
  const unsigned d = (i & 7) | ((i >> 4) & 8), m = (i >> 3) & 15;
  if constexpr (Op == 3) {
    f.kind = OpKind::Bx;
    f.rm = uint8_t(m);
    return;
  } else {
    constexpr uint32_t kArm[3] = {4, 10, 13};  // ADD CMP MOV
    alu_form(f, kArm[Op], Op == 1, Op == 1 ? OpForm::kNone : d, Op == 2 ? OpForm::kNone : d);
    reg_operand(f, m);
  }
}

template <uint32_t Op>
void t_hireg(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  const unsigned d = (i & 7) | ((i >> 4) & 8), m = (i >> 3) & 15;
  const uint32_t v = s.r[m];
  if constexpr (Op == 0 || Op == 2) {
    const uint32_t res = Op == 0 ? s.r[d] + v : v;
    if (d == 15) O::branch_thumb(c, res);
    else s.r[d] = res;
  } else if constexpr (Op == 1) {
    uint32_t cf, vf;
    const uint32_t res = sub_flags(s.r[d], v, 1, cf, vf);
    O::set_nzcv(c, res, cf, vf);
  } else {
    O::branch_exchange(c, v);
  }
}

// The transfer of every single load and store, Rd a low register. Op: 0 STR, 1 STRH, 2 LDR,
// 3 LDSB, 4 STRB, 5 LDRH, 6 LDRB, 7 LDSH. A load that aborts leaves Rd as it was.
template <uint32_t Op>
constexpr bool kStore = Op == 0 || Op == 1 || Op == 4;
template <uint32_t Op>
constexpr Xfer kXfer = Op == 0 || Op == 2 ? Xfer::Word
                       : Op == 1 || Op == 5 ? Xfer::Half
                       : Op == 4 || Op == 6 ? Xfer::Byte
                       : Op == 3 ? Xfer::SByte : Xfer::SHalf;

template <uint32_t Op>
EV40_INLINE void t_transfer(Arm7tdmi& c, uint32_t addr, unsigned d) {
  auto& s = O::st(c);
  BusCost k;
  if constexpr (kStore<Op>) {
    O::store_as<kXfer<Op>>(c, addr, s.r[d], k);
    O::add_cycles(c, k.cycles);
    if (EV40_UNLIKELY(k.abort)) O::data_abort(c);
  } else {
    const uint32_t v = O::load_as<kXfer<Op>>(c, addr, k);
    O::add_cycles(c, k.cycles + 1);
    if (EV40_UNLIKELY(k.abort)) { O::data_abort(c); return; }
    s.r[d] = v;
  }
}

// The quick form of t_transfer (see CpuOps::exec_quick): false, having changed nothing, where
// the access needs more than host memory.
template <uint32_t Op>
EV40_INLINE bool t_transfer_quick(Arm7tdmi& c, uint32_t addr, unsigned d) {
  auto& s = O::st(c);
  if constexpr (kStore<Op>) {
    return O::try_store_as<kXfer<Op>>(c, addr, s.r[d]);
  } else {
    uint32_t v;
    if (!O::try_load_as<kXfer<Op>>(c, addr, v)) return false;
    O::add_cycles(c, 1);
    s.r[d] = v;
    return true;
  }
}

// How single loads and stores form their address: `imm` the literal's address (LDR Rd, [PC,
// #imm8*4], from the word-aligned PC); Rn + Rm; Rn + `imm` (5 bits scaled by the size); SP + `imm`.
enum class TAddr { Literal, RegReg, RegImm, SpImm };

// Loads and stores: STR STRH LDR LDSB STRB LDRH LDRB LDSH (Op as in t_transfer), whole or in
// their quick form (kQuick, which returns whether it could).
template <uint32_t Op, TAddr kA, bool kQuick = false>
bool t_ldst_as(Arm7tdmi& c, const Dop& o) {
  auto& s = O::st(c);
  uint32_t a;
  if constexpr (kA == TAddr::Literal) a = o.imm;
  else if constexpr (kA == TAddr::RegReg) a = s.r[o.n] + s.r[o.m];
  else if constexpr (kA == TAddr::RegImm) a = s.r[o.n] + o.imm;
  else a = s.r[13] + o.imm;
  if constexpr (kQuick) {
    return t_transfer_quick<Op>(c, a, o.d);
  } else {
    t_transfer<Op>(c, a, o.d);
    return true;
  }
}
template <uint32_t Op, TAddr kA>
void t_ldst(Arm7tdmi& c, const Dop& o) {
  t_ldst_as<Op, kA>(c, o);
}

template <uint32_t Op, TAddr kA>
void dec_ldst(Dop& o, OpForm& f) {
  const uint32_t i = o.instr;
  if constexpr (kA == TAddr::Literal || kA == TAddr::SpImm) {
    o.d = (i >> 8) & 7;
    o.imm = (i & 0xFF) * 4 + (kA == TAddr::Literal ? (o.pc + 4) & ~3u : 0u);
  } else {
    constexpr uint32_t kScale = Op == 0 || Op == 2 ? 4 : Op == 1 || Op == 5 ? 2 : 1;
    o.d = i & 7;
    o.n = (i >> 3) & 7;
    o.m = (i >> 6) & 7;
    o.imm = ((i >> 6) & 31) * kScale;
  }
  f.kind = OpKind::Transfer;
  f.op = uint8_t(kXfer<Op>);
  f.rd = o.d;
  f.rn = kA == TAddr::Literal ? 15 : kA == TAddr::SpImm ? 13 : o.n;
  f.bits = OpForm::Pre | OpForm::Up | (kStore<Op> ? 0 : OpForm::Load);
  if constexpr (kA == TAddr::RegReg) {
    f.rm = o.m;
  } else {
    f.bits |= OpForm::Imm | (kA == TAddr::Literal ? OpForm::Literal : 0);
    f.imm = o.imm;
  }
  O::set_quick<&t_ldst_as<Op, kA, true>, &t_ldst<Op, kA>, opk::Mem, true>(o);
}

// The register-offset formats' sub-opcode (bits 11..9) as t_transfer's Op: 0 STR, 1 STRH,
// 2 LDR, 3 LDSB, 4 STRB, 5 LDRH, 6 LDRB, 7 LDSH.
constexpr uint32_t ldst_reg_op(uint32_t bits11_9) {
  constexpr uint32_t map[8] = {0, 1, 4, 3, 2, 5, 6, 7};
  return map[bits11_9];
}

// ADD Rd, PC|SP, #imm8*4 (the PC word-aligned). Flags unchanged. `imm`: the offset, plus the
// PC's value for the PC form.
template <bool kSp>
void t_addr(Arm7tdmi& c, const Dop& o) {
  auto& s = O::st(c);
  s.r[(o.instr >> 8) & 7] = (kSp ? s.r[13] : 0) + o.imm;
}

template <bool kSp>
void dec_addr(Dop& o, OpForm& f) {
  o.imm = (o.instr & 0xFF) * 4 + (kSp ? 0 : (o.pc + 4) & ~3u);
  // ADD Rd, SP, #imm; from the PC, the address is known: MOV Rd, #address.
  alu_form(f, kSp ? 4 : 13, false, (o.instr >> 8) & 7, kSp ? 13 : OpForm::kNone);
  imm_operand(f, o.imm);
  set<&t_addr<kSp>, opk::Pure>(o);
}

// ADD SP, #+/-imm7*4.
void addsp_form(OpForm& f, uint32_t i) {
  alu_form(f, (i & 0x80) ? 2 : 4, false, 13, 13);
  imm_operand(f, (i & 0x7F) * 4);
}

void t_addsp(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  const uint32_t off = (i & 0x7F) * 4;
  s.r[13] = (i & 0x80) ? s.r[13] - off : s.r[13] + off;
}

// The loads of POP and LDMIA: each register of `list` from ascending words at `addr`, the first
// non-sequential. Once an access aborts nothing more is overwritten; returns whether one did.
EV40_INLINE bool load_list(Arm7tdmi& c, uint32_t list, uint32_t& addr, bool& seq, BusCost& k) {
  auto& s = O::st(c);
  bool aborted = false;
  for (uint32_t l = list; l; l &= l - 1) {
    const unsigned r = unsigned(std::countr_zero(l));
    const uint32_t v = O::read32(c, addr, seq, k);
    seq = true;
    addr += 4;
    if (k.abort) aborted = true;
    if (!aborted) s.r[r] = v;
  }
  return aborted;
}

// PUSH {list[, LR]} and POP {list[, PC]}: full-descending stack on SP. An empty list moves the
// PC alone and SP by 64 bytes, as with LDM/STM.
template <bool kPop, bool kR>
void t_pushpop(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  uint32_t list = i & 0xFF;
  uint32_t bytes = uint32_t(std::popcount(list) + (kR ? 1 : 0)) * 4;
  bool empty = !kR && list == 0;
  if (empty) bytes = 0x40;
  BusCost k;
  bool seq = false;
  if constexpr (kPop) {
    uint32_t addr = s.r[13];
    bool aborted = load_list(c, list, addr, seq, k);
    uint32_t pc = 0;
    if (kR || empty) {
      pc = O::read32(c, addr, seq, k);
      if (k.abort) aborted = true;
    }
    O::add_cycles(c, k.cycles + 1);
    s.r[13] += bytes;
    if (EV40_UNLIKELY(aborted)) { O::data_abort(c); return; }
    if (kR || empty) O::branch_thumb(c, pc);
  } else {
    uint32_t addr = s.r[13] - bytes;
    for (uint32_t l = list; l; l &= l - 1) {
      const unsigned r = unsigned(std::countr_zero(l));
      O::write32(c, addr, s.r[r], seq, k);
      seq = true;
      addr += 4;
    }
    if (kR) O::write32(c, addr, s.r[14], seq, k);
    else if (empty) O::write32(c, addr, s.r[15] + 2, seq, k);
    O::add_cycles(c, k.cycles);
    s.r[13] -= bytes;
    if (EV40_UNLIKELY(k.abort)) O::data_abort(c);
  }
}

// STMIA/LDMIA Rb!, {list}. A loaded base keeps the loaded value; a stored base that is not the
// first of the list is stored with its new value.
template <bool kLoad>
void t_ldmstm(Arm7tdmi& c, const Dop& o) {
  const uint32_t i = o.instr;
  auto& s = O::st(c);
  const unsigned n = (i >> 8) & 7;
  uint32_t list = i & 0xFF;
  const uint32_t base = s.r[n];
  BusCost k;
  bool seq = false;
  uint32_t addr = base;
  if (EV40_UNLIKELY(list == 0)) {
    s.r[n] = base + 0x40;
    if constexpr (kLoad) {
      const uint32_t v = O::read32(c, addr, false, k);
      O::add_cycles(c, k.cycles + 1);
      if (k.abort) { O::data_abort(c); return; }
      O::branch_thumb(c, v);
    } else {
      O::write32(c, addr, s.r[15] + 2, false, k);
      O::add_cycles(c, k.cycles);
      if (k.abort) O::data_abort(c);
    }
    return;
  }
  const uint32_t new_base = base + uint32_t(std::popcount(list)) * 4;
  if constexpr (kLoad) {
    s.r[n] = new_base;
    const bool aborted = load_list(c, list, addr, seq, k);
    O::add_cycles(c, k.cycles + 1);
    if (EV40_UNLIKELY(aborted)) {
      s.r[n] = new_base;
      O::data_abort(c);
    }
  } else {
    bool first = true;
    for (uint32_t l = list; l; l &= l - 1) {
      const unsigned r = unsigned(std::countr_zero(l));
      const uint32_t v = (r == n && !first) ? new_base : s.r[r];
      O::write32(c, addr, v, seq, k);
      seq = true;
      first = false;
      addr += 4;
    }
    O::add_cycles(c, k.cycles);
    s.r[n] = new_base;
    if (EV40_UNLIKELY(k.abort)) O::data_abort(c);
  }
}

// Branches: `imm` is the target.
template <uint32_t Cond>
void t_bcond(Arm7tdmi& c, const Dop& o) {
  if (O::cond_holds<Cond>(c)) O::branch_thumb(c, o.imm);
}

template <OpFn H>
void dec_bcond(Dop& o, OpForm& f) {
  o.imm = o.pc + 4 + uint32_t(int32_t(int8_t(o.instr & 0xFF)) * 2);
  f.kind = OpKind::Branch;
  f.cond = uint8_t((o.instr >> 8) & 15);
  f.imm = o.imm;
  set<H, opk::Jump>(o);
}

void t_b(Arm7tdmi& c, const Dop& o) { O::branch_thumb(c, o.imm); }

void dec_b(Dop& o, OpForm& f) {
  o.imm = o.pc + 4 + uint32_t(int32_t(o.instr << 21) >> 20);
  f.kind = OpKind::Branch;
  f.imm = o.imm;
  set<&t_b, opk::Jump>(o);
}

// BL, first half: LR = PC + (offset << 12), in `imm`.
void t_bl_hi(Arm7tdmi& c, const Dop& o) { O::st(c).r[14] = o.imm; }

void dec_bl_hi(Dop& o, OpForm& f) {
  o.imm = o.pc + 4 + uint32_t(int32_t(o.instr << 21) >> 9);
  f.kind = OpKind::LinkHigh;
  f.imm = o.imm;
  set<&t_bl_hi, opk::Pure>(o);
}

// BL, second half: PC = LR + (offset << 1), LR = the next instruction's address | 1.
void bl_lo_form(OpForm& f, uint32_t i) {
  f.kind = OpKind::LinkLow;
  f.imm = (i & 0x7FF) << 1;
}

void t_bl_lo(Arm7tdmi& c, const Dop& o) {
  auto& s = O::st(c);
  const uint32_t target = s.r[14] + ((o.instr & 0x7FF) << 1);
  s.r[14] = (o.pc + 2) | 1;
  O::branch_thumb(c, target);
}

// ADD, MOV and CMP with the PC among their registers read it, ADD and MOV into it branch; BX
// branches and may change state.
template <uint32_t Op>
void dec_hireg(Dop& o, OpForm& f) {
  const uint32_t i = o.instr;
  hireg_form<Op>(f, i);
  const unsigned d = (i & 7) | ((i >> 4) & 8), m = (i >> 3) & 15;
  if (Op == 3 || d == 15 || m == 15) set<&t_hireg<Op>, opk::All>(o);
  else set<&t_hireg<Op>, opk::Pure>(o);
}

// The forms of PUSH, POP (STMDB, LDMIA on SP with write-back; LR and the PC as bit 14 and 15 of
// the list) and LDMIA, STMIA.
void list_form(OpForm& f, unsigned n, uint32_t list, uint16_t bits) {
  f.kind = OpKind::Block;
  f.rn = uint8_t(n);
  f.imm = list;
  f.bits = OpForm::Writeback | bits;
}

// Pushes and loads or stores of an empty list store the PC.
template <OpFn H, bool kLoad>
void dec_list(Dop& o, OpForm& f) {
  list_form(f, (o.instr >> 8) & 7, o.instr & 0xFF, OpForm::Up | (kLoad ? OpForm::Load : 0));
  if ((o.instr & 0xFF) == 0) set<H, opk::All>(o);
  else set<H, opk::Mem>(o);
}

// The quick forms of PUSH and of POP without the PC (see CpuOps::exec_quick): false, having
// changed nothing, unless every word is in host memory.
template <bool kPop, bool kR>
bool t_pushpop_quick(Arm7tdmi& c, const Dop& o) {
  static_assert(!(kPop && kR), "a POP of the PC branches");
  auto& s = O::st(c);
  const uint32_t list = o.instr & 0xFF;
  const uint32_t bytes = uint32_t(std::popcount(list) + (kR ? 1 : 0)) * 4;
  const uint32_t addr = kPop ? s.r[13] : s.r[13] - bytes;
  uint8_t* p = O::direct_words(c, addr, bytes, !kPop);
  if (!p) return false;
  for (uint32_t l = list; l; l &= l - 1, p += 4) {
    const unsigned r = unsigned(std::countr_zero(l));
    if constexpr (kPop) s.r[r] = load_host<4>(p);
    else O::store_word_direct(c, p, s.r[r]);
  }
  if constexpr (kR) O::store_word_direct(c, p, s.r[14]);
  O::add_burst_cycles(c, bytes / 4);
  if constexpr (kPop) {
    O::add_cycles(c, 1);
    s.r[13] += bytes;
  } else {
    s.r[13] -= bytes;
  }
  return true;
}

template <bool kPop, bool kR>
void dec_pushpop(Dop& o, OpForm& f) {
  list_form(f, 13, (o.instr & 0xFF) | (kR ? (kPop ? 0x8000u : 0x4000u) : 0u),
            kPop ? OpForm::Load | OpForm::Up : OpForm::Pre);
  if constexpr (kPop && kR) {
    set<&t_pushpop<kPop, kR>, opk::Mem>(o);
  } else {
    if ((o.instr & 0xFF) == 0) set<&t_pushpop<kPop, kR>, opk::All>(o);
    else O::set_quick<&t_pushpop_quick<kPop, kR>, &t_pushpop<kPop, kR>, opk::Mem, true>(o);
  }
}

template <uint32_t K>
constexpr DecodeFn thumb_decode() {
  constexpr uint32_t top5 = K >> 5;  // instruction bits 15..11
  constexpr DecodeFn undef = &dec_plain<&t_undef, opk::All, &undef_form>;
  if constexpr (top5 < 3) return &dec_plain<&t_shift<top5>, opk::Pure, &shift_form<top5>>;
  else if constexpr (top5 == 3) return &dec_plain<&t_addsub<(K >> 3) & 3>, opk::Pure, &addsub_form<(K >> 3) & 3>>;
  else if constexpr (top5 < 8) return &dec_plain<&t_imm<top5 & 3>, opk::Pure, &imm_form<top5 & 3>>;
  else if constexpr (top5 == 8) {
    // Shifts by a register and MUL take internal cycles.
    constexpr uint32_t kOp = K & 15;
    constexpr bool kCycles = kOp == 2 || kOp == 3 || kOp == 4 || kOp == 7 || kOp == 13;
    if constexpr ((K & 0x10) == 0) return &dec_plain<&t_alu<kOp>, kCycles ? opk::Cycles : opk::Pure, &alu_reg_form<kOp>>;
    else return &dec_hireg<(K >> 2) & 3>;
  } else if constexpr (top5 == 9) return &dec_ldst<2, TAddr::Literal>;
  else if constexpr (top5 < 12) return &dec_ldst<ldst_reg_op((K >> 3) & 7), TAddr::RegReg>;
  else if constexpr (top5 < 16) {
    // LDR/STR word (offset * 4) and byte (offset): bit 12 byte, bit 11 load.
    constexpr bool kByte = top5 & 2, kLoad = top5 & 1;
    return &dec_ldst<kByte ? (kLoad ? 6 : 4) : (kLoad ? 2 : 0), TAddr::RegImm>;
  } else if constexpr (top5 < 18) return &dec_ldst<(top5 & 1) ? 5 : 1, TAddr::RegImm>;  // LDRH/STRH
  else if constexpr (top5 < 20) return &dec_ldst<(top5 & 1) ? 2 : 0, TAddr::SpImm>;    // [SP, #imm8*4]
  else if constexpr (top5 < 22) return &dec_addr<bool(top5 & 1)>;
  else if constexpr (top5 < 24) {
    constexpr uint32_t b11_8 = (K >> 2) & 15;
    if constexpr (b11_8 == 0) return &dec_plain<&t_addsp, opk::Pure, &addsp_form>;
    else if constexpr ((b11_8 & 6) == 4) return &dec_pushpop<bool(b11_8 & 8), bool(b11_8 & 1)>;
    else return undef;
  } else if constexpr (top5 < 26) return &dec_list<&t_ldmstm<bool(top5 & 1)>, bool(top5 & 1)>;
  else if constexpr (top5 < 28) {
    constexpr uint32_t cond = (K >> 2) & 15;
    if constexpr (cond == 14) return undef;
    else if constexpr (cond == 15) return &dec_plain<&t_swi, opk::All, &swi_form>;
    else return &dec_bcond<&t_bcond<cond>>;
  } else if constexpr (top5 == 28) return &dec_b;
  else if constexpr (top5 == 29) return undef;  // the second half of BLX: not on ARMv4T
  else if constexpr (top5 == 30) return &dec_bl_hi;
  else return &dec_plain<&t_bl_lo, opk::Jump, &bl_lo_form>;
}

template <size_t... Ks>
constexpr std::array<DecodeFn, sizeof...(Ks)> make_thumb_decoders(std::index_sequence<Ks...>) {
  return {{thumb_decode<uint32_t(Ks)>()...}};
}

}  // namespace

const std::array<DecodeFn, 1024> CpuOps::thumb_decoders =
    make_thumb_decoders(std::make_index_sequence<1024>{});

}  // namespace ev40
