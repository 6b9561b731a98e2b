// ARM-state instructions. Each handler is a template on the bits of its form (taken from
// instruction bits 27..20 and 7..4, see arm_index) and takes its operands decoded once into the
// op; the table below maps every such index to its decoder at compile time, which picks a
// handler specialised further on what the operands are (the common forms, with no PC among
// their registers, have no run-time test of it left).
#include <utility>

#include "cpu/cpu_impl.h"

namespace ev40 {
namespace {

using O = CpuOps;
using Op = DecodedOp;

// Index bits: 9 = instr bit 25, 8..4 = bits 24..20, 3..0 = bits 7..4.
constexpr uint32_t kI = 0x200, kP = 0x100, kU = 0x80, kB22 = 0x40, kW = 0x20, kL = 0x10;

// Whether any of the 4-bit register fields at the given bit positions names the PC.
constexpr bool names_pc(uint32_t i, std::initializer_list<unsigned> at) {
  for (unsigned b : at)
    if (((i >> b) & 15) == 15) return true;
  return false;
}

template <OpFn H, unsigned kKind>
void set(Op& o) {
  O::set<H, kKind, false>(o);
}

void arm_undef(Arm7tdmi& c, const Op&) { O::undefined(c, false); }

void arm_swi(Arm7tdmi& c, const Op& o) { O::swi(c, o.instr & 0xFFFFFF, false); }

// Data processing: AND EOR SUB RSB ADD ADC SBC RSC TST TEQ CMP CMN ORR MOV BIC MVN. Operands:
// d, n, m; `imm` the rotated immediate with `s` set when the rotation is not 0 (it sets the
// shifter's carry); otherwise `s` the shift amount, or Rs for a register-specified shift.
// kV: 0 any registers, 1 none of them the PC, 2 also a plain register (LSL #0) as operand 2.
template <uint32_t K>
struct Dp {
  static constexpr bool kImm = K & kI;
  static constexpr uint32_t kOp = (K >> 5) & 15;
  static constexpr bool kS = K & kL;
  static constexpr uint32_t kShift = (K >> 1) & 3;
  static constexpr bool kRegShift = !kImm && (K & 1);
  static constexpr bool kLogical = kOp <= 1 || (kOp >= 8 && kOp <= 9) || kOp >= 12;
  static constexpr bool kTest = kOp >= 8 && kOp <= 11;
  static constexpr bool kUsesRn = kOp != 13 && kOp != 15;
};

template <uint32_t K, int kV>
void arm_dp(Arm7tdmi& c, const Op& o) {
  using F = Dp<K>;
  constexpr uint32_t kOp = F::kOp;
  auto& s = O::st(c);
  const uint32_t cin = O::carry(c);
  uint32_t carry = cin, op2, rn = 0;
  if constexpr (F::kImm) {
    op2 = o.imm;
    if (o.s) carry = op2 >> 31;
    if constexpr (F::kUsesRn) rn = s.r[o.n];
  } else if constexpr (kV == 2) {
    op2 = s.r[o.m];
    if constexpr (F::kUsesRn) rn = s.r[o.n];
  } else if constexpr (!F::kRegShift) {
    op2 = shift_imm<F::kShift>(s.r[o.m], o.s, carry);
    if constexpr (F::kUsesRn) rn = s.r[o.n];
  } else {
    // The shift amount is read in an extra internal cycle, by which time the PC reads 12 ahead.
    const unsigned m = o.m;
    op2 = shift_reg<F::kShift>(s.r[m] + (kV == 0 && m == 15 ? 4 : 0), s.r[o.s] & 0xFF, carry);
    if constexpr (F::kUsesRn) rn = s.r[o.n] + (kV == 0 && o.n == 15 ? 4 : 0);
    O::add_cycles(c, 1);
  }
  uint32_t res = 0, cf = carry, vf = 0;
  if constexpr (kOp == 0 || kOp == 8) res = rn & op2;
  else if constexpr (kOp == 1 || kOp == 9) res = rn ^ op2;
  else if constexpr (kOp == 2 || kOp == 10) res = sub_flags(rn, op2, 1, cf, vf);
  else if constexpr (kOp == 3) res = sub_flags(op2, rn, 1, cf, vf);
  else if constexpr (kOp == 4 || kOp == 11) res = add_flags(rn, op2, 0, cf, vf);
  else if constexpr (kOp == 5) res = add_flags(rn, op2, cin, cf, vf);
  else if constexpr (kOp == 6) res = sub_flags(rn, op2, cin, cf, vf);
  else if constexpr (kOp == 7) res = sub_flags(op2, rn, cin, cf, vf);
  else if constexpr (kOp == 12) res = rn | op2;
  else if constexpr (kOp == 13) res = op2;
  else if constexpr (kOp == 14) res = rn & ~op2;
  else res = ~op2;

  if constexpr (!F::kTest) {
    if (kV == 0 && EV40_UNLIKELY(o.d == 15)) {
      if constexpr (F::kS) O::return_from_exception(c, res);
      else O::branch_arm(c, res);
      return;
    }
    s.r[o.d] = res;
  }
  if constexpr (F::kS) {
    if constexpr (F::kLogical) O::set_nzc(c, res, cf);
    else O::set_nzcv(c, res, cf, vf);
    // A comparison "into" the PC copies the SPSR to the CPSR and does not branch.
    if constexpr (F::kTest) {
      if (kV == 0 && EV40_UNLIKELY(o.d == 15) && O::has_spsr(c)) O::write_cpsr(c, O::spsr_for_instr(c));
    }
  }
}

// The fields every ARM form has: its condition and its registers where the form has them.
void arm_form(OpForm& f, OpKind kind, uint32_t i) {
  f.kind = kind;
  f.cond = uint8_t(i >> 28);
}

template <uint32_t K>
void dec_dp(Op& o, OpForm& f) {
  using F = Dp<K>;
  const uint32_t i = o.instr;
  o.d = (i >> 12) & 15;
  o.n = (i >> 16) & 15;
  o.m = i & 15;
  arm_form(f, OpKind::Alu, i);
  f.op = uint8_t(F::kOp);
  f.rd = F::kTest && o.d != 15 ? OpForm::kNone : o.d;  // a comparison "into" the PC copies the SPSR
  if (F::kUsesRn) f.rn = o.n;
  f.bits = (F::kS ? OpForm::S : 0) | (F::kImm ? OpForm::Imm : 0) | (F::kRegShift ? OpForm::RegShift : 0);
  if constexpr (F::kImm) {
    const uint32_t rot = (i >> 7) & 0x1E;
    o.imm = ror32(i & 0xFF, rot);
    o.s = rot != 0;
    f.imm = o.imm;
    if (rot != 0) f.bits |= OpForm::Rotated;
  } else if constexpr (F::kRegShift) {
    o.s = (i >> 8) & 15;
    f.rm = o.m;
    f.rs = o.s;
    f.shift = uint8_t(F::kShift);
  } else {
    o.s = (i >> 7) & 31;
    f.rm = o.m;
    f.shift = uint8_t(F::kShift);
    f.amount = o.s;
  }
  const bool pc = o.d == 15 || (F::kUsesRn && o.n == 15) || (!F::kImm && o.m == 15) ||
                  (F::kRegShift && o.s == 15);
  constexpr unsigned kKind = F::kRegShift ? opk::Cycles : opk::Pure;  // the shift's internal cycle
  if (pc) set<&arm_dp<K, 0>, opk::All>(o);
  else if (!F::kImm && !F::kRegShift && F::kShift == 0 && o.s == 0) set<&arm_dp<K, 2>, kKind>(o);
  else set<&arm_dp<K, 1>, kKind>(o);
}

// MUL, MLA: Rd = Rm * Rs (+ Rn). N and Z from the result; C and V are left as they were.
template <uint32_t K>
void arm_mul(Arm7tdmi& c, const Op& o) {
  constexpr bool kAcc = K & kW, kS = K & kL;
  auto& s = O::st(c);
  const uint32_t i = o.instr;
  const unsigned d = (i >> 16) & 15;
  const uint32_t rs = s.r[(i >> 8) & 15];
  uint32_t res = s.r[i & 15] * rs;
  if constexpr (kAcc) res += s.r[(i >> 12) & 15];
  O::add_cycles(c, mul_cycles(rs, true) + (kAcc ? 1 : 0));
  if (d != 15) s.r[d] = res;
  if constexpr (kS) O::set_nz(c, res);
}

// UMULL, UMLAL, SMULL, SMLAL: RdHi:RdLo = Rm * Rs (+ RdHi:RdLo).
template <uint32_t K>
void arm_mull(Arm7tdmi& c, const Op& o) {
  constexpr bool kSigned = K & kB22, kAcc = K & kW, kS = K & kL;
  auto& s = O::st(c);
  const uint32_t i = o.instr;
  const unsigned hi = (i >> 16) & 15, lo = (i >> 12) & 15;
  const uint32_t rs = s.r[(i >> 8) & 15], rm = s.r[i & 15];
  uint64_t res = kSigned ? uint64_t(int64_t(int32_t(rm)) * int64_t(int32_t(rs)))
                         : uint64_t(rm) * uint64_t(rs);
  if constexpr (kAcc) res += (uint64_t(s.r[hi]) << 32) | s.r[lo];
  O::add_cycles(c, mul_cycles(rs, kSigned) + 1 + (kAcc ? 1 : 0));
  if (lo != 15) s.r[lo] = uint32_t(res);
  if (hi != 15) s.r[hi] = uint32_t(res >> 32);
  if constexpr (kS) {
    O::set_nz64(c, res);
  }
}

// Multiplies write no PC; one reading the PC as an operand sees it 8 ahead.
template <OpFn H, uint32_t K, bool kLong>
void dec_mul(Op& o, OpForm& f) {
  const uint32_t i = o.instr;
  arm_form(f, kLong ? OpKind::MulLong : OpKind::Mul, i);
  f.rd = (i >> 16) & 15;
  if (kLong || (K & kW)) f.rn = (i >> 12) & 15;
  f.rm = i & 15;
  f.rs = (i >> 8) & 15;
  f.bits = ((K & kL) ? OpForm::S : 0) | ((K & kW) ? OpForm::Acc : 0) | (kLong && (K & kB22) ? OpForm::Signed : 0);
  if (names_pc(o.instr, {0, 8, 12, 16})) set<H, opk::R15 | opk::Cycles>(o);
  else set<H, opk::Cycles>(o);
}

// SWP, SWPB: a read and a write of the same location, locked together.
template <uint32_t K>
void arm_swp(Arm7tdmi& c, const Op& o) {
  constexpr bool kByte = K & kB22;
  auto& s = O::st(c);
  const uint32_t i = o.instr;
  const unsigned n = (i >> 16) & 15, d = (i >> 12) & 15;
  const uint32_t addr = s.r[n], src = s.r[i & 15];
  BusCost k;
  const uint32_t old = kByte ? O::load_byte(c, addr, k) : O::load_word(c, addr, k);
  if (!k.abort) {
    if constexpr (kByte) O::write8(c, addr, src, false, k);
    else O::write32(c, addr & ~3u, src, false, k);
  }
  O::add_cycles(c, k.cycles + 1);
  if (k.abort) { O::data_abort(c); return; }
  if (d != 15) s.r[d] = old;
}

template <uint32_t K>
void arm_mrs(Arm7tdmi& c, const Op& o) {
  constexpr bool kSpsr = K & kB22;
  auto& s = O::st(c);
  const unsigned d = (o.instr >> 12) & 15;
  const uint32_t v = kSpsr ? O::spsr_for_instr(c) : c.cpsr();
  if (d != 15) s.r[d] = v;
}

// MSR with the field mask in bits 19..16 (c, x, s, f). User mode may change the flags only; the
// T bit is never changed this way (BX switches state).
template <uint32_t K>
void arm_msr(Arm7tdmi& c, const Op& o) {
  constexpr bool kImm = K & kI, kSpsr = K & kB22;
  auto& s = O::st(c);
  const uint32_t i = o.instr;
  const uint32_t v = kImm ? ror32(i & 0xFF, (i >> 7) & 0x1E) : s.r[i & 15];
  uint32_t mask = 0;
  if (i & (1u << 19)) mask |= 0xFF000000u;
  if (i & (1u << 18)) mask |= 0x00FF0000u;
  if (i & (1u << 17)) mask |= 0x0000FF00u;
  if (i & (1u << 16)) mask |= 0x000000FFu;
  if constexpr (kSpsr) {
    if (O::has_spsr(c)) O::write_spsr(c, (O::spsr_for_instr(c) & ~mask) | (v & mask));
  } else {
    const uint32_t old = c.cpsr();
    if ((old & psr::M) == uint32_t(Mode::User)) mask &= 0xFF000000u;
    uint32_t nv = (old & ~mask) | (v & mask);
    nv = (nv & ~psr::T) | (old & psr::T);
    if (mask & 0xFFu) O::write_cpsr(c, nv);
    else O::set_cpsr_word(c, nv);
  }
}

void arm_bx(Arm7tdmi& c, const Op& o) { O::branch_exchange(c, O::st(c).r[o.instr & 15]); }

// B, BL: `imm` is the target. Branches are the most frequent conditional instructions, so each
// condition has its own handler (their ops skip the wrapper's test).
template <uint32_t K, uint32_t kCond>
void arm_b(Arm7tdmi& c, const Op& o) {
  constexpr bool kLink = K & kP;
  if (!O::cond_holds<kCond>(c)) return;
  if constexpr (kLink) O::st(c).r[14] = o.pc + 4;
  O::branch_arm(c, o.imm);
}

template <uint32_t K, size_t... kConds>
constexpr std::array<OpFn, 16> branch_handlers(std::index_sequence<kConds...>) {
  return {{&arm_b<K, uint32_t(kConds)>...}};
}

template <uint32_t K>
void dec_b(Op& o, OpForm& f) {
  static constexpr std::array<OpFn, 16> kHandlers = branch_handlers<K>(std::make_index_sequence<16>{});
  static constexpr std::array<ExecFn, 16> kExecs = [] {
    std::array<ExecFn, 16> e{};
    [&]<size_t... kConds>(std::index_sequence<kConds...>) {
      ((e[kConds] = &O::exec<&arm_b<K, uint32_t(kConds)>, false, true, opk::Pc | opk::Jump>), ...);
    }(std::make_index_sequence<16>{});
    return e;
  }();
  o.imm = o.pc + 8 + uint32_t(int32_t(o.instr << 8) >> 6);
  arm_form(f, OpKind::Branch, o.instr);
  f.imm = o.imm;
  if (K & kP) f.bits = OpForm::Link;
  o.h = kHandlers[o.instr >> 28];
  o.fn = kExecs[o.instr >> 28];
}

// The transfer of every single load and store. The base Rn takes `moved` when `kWriteback`, even
// when the access aborts (never if Rn is the PC); an aborted load leaves Rd alone. A loaded PC
// branches; a stored PC reads 12 ahead. kNoPc: neither Rn nor Rd is the PC.
template <Xfer kSize, bool kLoad, bool kWriteback, bool kNoPc>
EV40_INLINE void arm_transfer(Arm7tdmi& c, uint32_t addr, unsigned n, uint32_t moved, unsigned d) {
  auto& s = O::st(c);
  BusCost k;
  if constexpr (kLoad) {
    const uint32_t v = O::load_as<kSize>(c, addr, k);
    O::add_cycles(c, k.cycles + 1);
    if (kWriteback && (kNoPc || n != 15)) s.r[n] = moved;
    if (EV40_UNLIKELY(k.abort)) { O::data_abort(c); return; }
    if (!kNoPc && EV40_UNLIKELY(d == 15)) O::branch_arm(c, v);
    else s.r[d] = v;
  } else {
    O::store_as<kSize>(c, addr, s.r[d] + (!kNoPc && d == 15 ? 4 : 0), k);
    O::add_cycles(c, k.cycles);
    if (kWriteback && (kNoPc || n != 15)) s.r[n] = moved;
    if (EV40_UNLIKELY(k.abort)) O::data_abort(c);
  }
}

// The quick form of arm_transfer (see CpuOps::exec_quick), Rn and Rd not the PC: false, having
// changed nothing, where the access needs more than host memory.
template <Xfer kSize, bool kLoad, bool kWriteback>
EV40_INLINE bool arm_transfer_quick(Arm7tdmi& c, uint32_t addr, unsigned n, uint32_t moved, unsigned d) {
  auto& s = O::st(c);
  if constexpr (kLoad) {
    uint32_t v;
    if (!O::try_load_as<kSize>(c, addr, v)) return false;
    O::add_cycles(c, 1);
    if (kWriteback) s.r[n] = moved;
    s.r[d] = v;
  } else {
    if (!O::try_store_as<kSize>(c, addr, s.r[d])) return false;
    if (kWriteback) s.r[n] = moved;
  }
  return true;
}

// The transfer of a single load or store, whole or in its quick form (kQuick, which returns
// whether it could).
template <Xfer kSize, bool kLoad, bool kWriteback, bool kNoPc, bool kQuick>
EV40_INLINE bool arm_transfer_as(Arm7tdmi& c, uint32_t addr, unsigned n, uint32_t moved, unsigned d) {
  if constexpr (kQuick) {
    return arm_transfer_quick<kSize, kLoad, kWriteback>(c, addr, n, moved, d);
  } else {
    arm_transfer<kSize, kLoad, kWriteback, kNoPc>(c, addr, n, moved, d);
    return true;
  }
}

// LDR, STR, LDRB, STRB (and the T forms, which are the same without an MMU). Operands: d, n; an
// immediate offset in `imm`, or Rm in m with the shift amount in `s`.
template <uint32_t K, bool kNoPc, bool kQuick = false>
bool arm_sdt_as(Arm7tdmi& c, const Op& o) {
  constexpr bool kReg = K & kI, kPre = K & kP, kUp = K & kU, kByte = K & kB22, kLoad = K & kL;
  constexpr bool kWriteback = !kPre || (K & kW);
  constexpr uint32_t kShift = (K >> 1) & 3;
  auto& s = O::st(c);
  uint32_t off;
  if constexpr (kReg) {
    uint32_t carry = O::carry(c);
    off = shift_imm<kShift>(s.r[o.m], o.s, carry);
  } else {
    off = o.imm;
  }
  const uint32_t base = s.r[o.n];
  const uint32_t moved = kUp ? base + off : base - off;
  return arm_transfer_as<kByte ? Xfer::Byte : Xfer::Word, kLoad, kWriteback, kNoPc, kQuick>(
      c, kPre ? moved : base, o.n, moved, o.d);
}
template <uint32_t K, bool kNoPc>
void arm_sdt(Arm7tdmi& c, const Op& o) {
  arm_sdt_as<K, kNoPc>(c, o);
}

// LDR Rd, [PC, #+/-imm] (a literal): `imm` is the address.
void arm_ldr_lit(Arm7tdmi& c, const Op& o) { arm_transfer<Xfer::Word, true, false, true>(c, o.imm, 0, 0, o.d); }
bool arm_ldr_lit_quick(Arm7tdmi& c, const Op& o) {
  return arm_transfer_quick<Xfer::Word, true, false>(c, o.imm, 0, 0, o.d);
}

// The form of a single load or store: `bits` from the index's P, U, W and L.
template <uint32_t K>
void transfer_form(OpForm& f, const Op& o, Xfer size) {
  arm_form(f, OpKind::Transfer, o.instr);
  f.op = uint8_t(size);
  f.rd = o.d;
  f.rn = o.n;
  constexpr bool kPre = K & kP;
  f.bits = (kPre ? OpForm::Pre : 0) | ((K & kU) ? OpForm::Up : 0) | (!kPre || (K & kW) ? OpForm::Writeback : 0) |
           ((K & kL) ? OpForm::Load : 0);
}

template <uint32_t K>
void dec_sdt(Op& o, OpForm& f) {
  constexpr bool kReg = K & kI;
  const uint32_t i = o.instr;
  o.d = (i >> 12) & 15;
  o.n = (i >> 16) & 15;
  o.m = i & 15;
  o.s = (i >> 7) & 31;
  o.imm = i & 0xFFF;
  transfer_form<K>(f, o, (K & kB22) ? Xfer::Byte : Xfer::Word);
  if (kReg) {
    f.rm = o.m;
    f.shift = uint8_t((K >> 1) & 3);
    f.amount = o.s;
  } else {
    f.bits |= OpForm::Imm;
    f.imm = o.imm;
    // From the PC with no write-back: a literal, at an address known now.
    if (o.n == 15 && (K & kP) && !(K & kW)) {
      f.bits |= OpForm::Literal;
      f.imm = o.pc + 8 + ((K & kU) ? o.imm : 0u - o.imm);
    }
  }
  constexpr bool kPlainLoad = !kReg && (K & kP) && !(K & kW) && (K & kL) && !(K & kB22);
  if (kPlainLoad && o.n == 15 && o.d != 15) {
    o.imm = o.pc + 8 + ((K & kU) ? o.imm : 0u - o.imm);
    O::set_quick<&arm_ldr_lit_quick, &arm_ldr_lit, opk::Mem, false>(o);
  } else if (o.d == 15 || o.n == 15 || (kReg && o.m == 15)) {
    set<&arm_sdt<K, false>, opk::All>(o);
  } else {
    O::set_quick<&arm_sdt_as<K, true, true>, &arm_sdt<K, true>, opk::Mem, false>(o);
  }
}

// LDRH, STRH, LDRSB, LDRSH. Operands: d, n; an immediate offset in `imm`, or Rm in m.
template <uint32_t K, bool kNoPc, bool kQuick = false>
bool arm_hdt_as(Arm7tdmi& c, const Op& o) {
  constexpr bool kPre = K & kP, kUp = K & kU, kImm = K & kB22, kLoad = K & kL;
  constexpr bool kWriteback = !kPre || (K & kW);
  constexpr uint32_t kSH = (K >> 1) & 3;  // 1 unsigned halfword, 2 signed byte, 3 signed half
  auto& s = O::st(c);
  const uint32_t off = kImm ? o.imm : s.r[o.m];
  const uint32_t base = s.r[o.n];
  const uint32_t moved = kUp ? base + off : base - off;
  constexpr Xfer kSize = kSH == 1 ? Xfer::Half : kSH == 2 ? Xfer::SByte : Xfer::SHalf;
  return arm_transfer_as<kSize, kLoad, kWriteback, kNoPc, kQuick>(c, kPre ? moved : base, o.n, moved, o.d);
}
template <uint32_t K, bool kNoPc>
void arm_hdt(Arm7tdmi& c, const Op& o) {
  arm_hdt_as<K, kNoPc>(c, o);
}

template <uint32_t K>
void dec_hdt(Op& o, OpForm& f) {
  constexpr bool kImm = K & kB22;
  const uint32_t i = o.instr;
  o.d = (i >> 12) & 15;
  o.n = (i >> 16) & 15;
  o.m = i & 15;
  o.imm = ((i >> 4) & 0xF0) | (i & 0xF);
  constexpr uint32_t kSH = (K >> 1) & 3;
  transfer_form<K>(f, o, kSH == 1 ? Xfer::Half : kSH == 2 ? Xfer::SByte : Xfer::SHalf);
  if (kImm) {
    f.bits |= OpForm::Imm;
    f.imm = o.imm;
  } else {
    f.rm = o.m;
  }
  if (o.d == 15 || o.n == 15 || (!kImm && o.m == 15)) set<&arm_hdt<K, false>, opk::All>(o);
  else O::set_quick<&arm_hdt_as<K, true, true>, &arm_hdt<K, true>, opk::Mem, false>(o);
}

// LDM, STM in all four address modes, with write-back and the S bit (user bank, or with the PC
// in an LDM the SPSR's return to the CPSR). The lowest register goes to the lowest address. An
// empty list transfers the PC alone and moves the base by 64 bytes, as the ARM7TDMI does.
// Operands: n; the list in `imm` (the PC alone for an empty one), the bytes it moves in `s`.
template <uint32_t K>
void arm_bdt(Arm7tdmi& c, const Op& o) {
  constexpr bool kPre = K & kP, kUp = K & kU, kS = K & kB22, kWb = K & kW, kLoad = K & kL;
  auto& s = O::st(c);
  const unsigned n = o.n;
  const uint32_t list = o.imm;
  const uint32_t bytes = o.s;
  const uint32_t base = s.r[n];
  uint32_t addr, new_base;
  if constexpr (kUp) {
    addr = base + (kPre ? 4 : 0);
    new_base = base + bytes;
  } else {
    new_base = base - bytes;
    addr = new_base + (kPre ? 0 : 4);
  }
  BusCost k;
  bool seq = false;
  if constexpr (kLoad) {
    // Write-back comes first, so a base that is also in the list ends up with the loaded value.
    if (kWb) s.r[n] = new_base;
    const bool user = kS && !(list & 0x8000);
    bool aborted = false;
    uint32_t pc_value = 0;
    for (uint32_t l = list; l; l &= l - 1) {
      const unsigned r = unsigned(std::countr_zero(l));
      const uint32_t v = O::read32(c, addr, seq, k);
      seq = true;
      addr += 4;
      if (k.abort) aborted = true;
      if (aborted) continue;  // nothing is overwritten once an abort has been signalled
      if (r == 15) pc_value = v;
      else if (user) O::set_user_reg(c, r, v);
      else s.r[r] = v;
    }
    O::add_cycles(c, k.cycles + 1);
    if (EV40_UNLIKELY(aborted)) {
      s.r[n] = kWb ? new_base : base;  // the base is never overwritten by loaded data
      O::data_abort(c);
      return;
    }
    if (list & 0x8000) {
      if constexpr (kS) O::return_from_exception(c, pc_value);
      else O::branch_arm(c, pc_value);
    }
  } else {
    bool first = true;
    for (uint32_t l = list; l; l &= l - 1) {
      const unsigned r = unsigned(std::countr_zero(l));
      uint32_t v;
      if (r == 15) v = s.r[15] + 4;
      else if (kS) v = O::user_reg(c, r);
      else v = s.r[r];
      // The base is written back after the first transfer: a base that is not the first
      // register of the list is stored with its new value.
      if (kWb && r == n && !first) v = new_base;
      O::write32(c, addr, v, seq, k);
      seq = true;
      first = false;
      addr += 4;
    }
    O::add_cycles(c, k.cycles);
    if (kWb) s.r[n] = new_base;
    if (EV40_UNLIKELY(k.abort)) O::data_abort(c);
  }
}

// The quick form of arm_bdt (see CpuOps::exec_quick) for lists without the PC, no S bit, Rn not
// the PC: false, having changed nothing, unless every word is in host memory.
template <uint32_t K>
bool arm_bdt_quick(Arm7tdmi& c, const Op& o) {
  constexpr bool kPre = K & kP, kUp = K & kU, kWb = K & kW, kLoad = K & kL;
  auto& s = O::st(c);
  const unsigned n = o.n;
  const uint32_t list = o.imm, bytes = o.s, base = s.r[n];
  const uint32_t new_base = kUp ? base + bytes : base - bytes;
  const uint32_t addr = kUp ? base + (kPre ? 4 : 0) : new_base + (kPre ? 0 : 4);
  uint8_t* p = O::direct_words(c, addr, bytes, !kLoad);
  if (!p) return false;
  if constexpr (kLoad) {
    if (kWb) s.r[n] = new_base;
    for (uint32_t l = list; l; l &= l - 1, p += 4) s.r[std::countr_zero(l)] = load_host<4>(p);
    O::add_burst_cycles(c, bytes / 4);
    O::add_cycles(c, 1);
  } else {
    bool first = true;
    for (uint32_t l = list; l; l &= l - 1, p += 4) {
      const unsigned r = unsigned(std::countr_zero(l));
      O::store_word_direct(c, p, kWb && r == n && !first ? new_base : s.r[r]);
      first = false;
    }
    O::add_burst_cycles(c, bytes / 4);
    if (kWb) s.r[n] = new_base;
  }
  return true;
}

template <uint32_t K>
void dec_bdt(Op& o, OpForm& f) {
  constexpr bool kS = K & kB22;
  const uint32_t i = o.instr;
  o.n = (i >> 16) & 15;
  o.imm = i & 0xFFFF;
  arm_form(f, OpKind::Block, i);
  f.rn = o.n;
  f.imm = o.imm;
  f.bits = ((K & kP) ? OpForm::Pre : 0) | ((K & kU) ? OpForm::Up : 0) | ((K & kW) ? OpForm::Writeback : 0) |
           ((K & kL) ? OpForm::Load : 0) | (kS ? OpForm::S : 0);
  o.s = uint8_t(std::popcount(o.imm) * 4);
  if (o.imm == 0) {
    o.imm = 0x8000;
    o.s = 0x40;
  }
  if (kS || o.n == 15 || (o.imm & 0x8000)) set<&arm_bdt<K>, opk::All>(o);
  else O::set_quick<&arm_bdt_quick<K>, &arm_bdt<K>, opk::Mem, false>(o);
}

void dec_undef(Op& o, OpForm& f) {
  arm_form(f, OpKind::Undefined, o.instr);
  set<&arm_undef, opk::All>(o);
}

void dec_swi(Op& o, OpForm& f) {
  arm_form(f, OpKind::Swi, o.instr);
  f.imm = o.instr & 0xFFFFFF;
  set<&arm_swi, opk::All>(o);
}

template <uint32_t K>
void dec_swp(Op& o, OpForm& f) {
  const uint32_t i = o.instr;
  arm_form(f, OpKind::Swap, i);
  f.rd = (i >> 12) & 15;
  f.rn = (i >> 16) & 15;
  f.rm = i & 15;
  if (K & kB22) f.bits = OpForm::Byte;
  set<&arm_swp<K>, opk::All>(o);
}

template <uint32_t K>
void dec_mrs(Op& o, OpForm& f) {
  arm_form(f, OpKind::Mrs, o.instr);
  f.rd = (o.instr >> 12) & 15;
  if (K & kB22) f.bits = OpForm::Spsr;
  set<&arm_mrs<K>, opk::Pure>(o);
}

template <uint32_t K>
void dec_msr(Op& o, OpForm& f) {
  const uint32_t i = o.instr;
  arm_form(f, OpKind::Msr, i);
  f.op = (i >> 16) & 15;
  f.bits = (K & kB22) ? OpForm::Spsr : 0;
  if (K & kI) {
    f.bits |= OpForm::Imm;
    f.imm = ror32(i & 0xFF, (i >> 7) & 0x1E);
  } else {
    f.rm = i & 15;
  }
  set<&arm_msr<K>, opk::All>(o);
}

void dec_bx(Op& o, OpForm& f) {
  arm_form(f, OpKind::Bx, o.instr);
  f.rm = o.instr & 15;
  set<&arm_bx, opk::All>(o);
}

// Picks the decoder of an index (instruction bits 27..20, 7..4), keeping only the bits that
// the handler's form uses so that equal forms share one instantiation.
template <uint32_t K>
constexpr DecodeFn arm_decode() {
  constexpr uint32_t hi = K >> 4, lo = K & 15;
  constexpr DecodeFn undef = &dec_undef;
  if constexpr ((hi & 0xE0) == 0x00) {
    if constexpr (lo == 0x9) {
      if constexpr ((hi & 0xFC) == 0x00) return &dec_mul<&arm_mul<K & 0x30>, K & 0x30, false>;
      else if constexpr ((hi & 0xF8) == 0x08) return &dec_mul<&arm_mull<K & 0x70>, K & 0x70, true>;
      else if constexpr ((hi & 0xFB) == 0x10) return &dec_swp<K & 0x40>;
      else return undef;
    } else if constexpr ((lo & 0x9) == 0x9) {
      // Halfword and signed transfers; the signed forms exist only as loads on ARMv4.
      if constexpr (!(hi & 1) && ((lo >> 1) & 3) != 1) return undef;
      else return &dec_hdt<K & 0x1F6>;
    } else if constexpr ((hi & 0xF9) == 0x10) {
      // TST/TEQ/CMP/CMN without S: status register transfers and BX.
      if constexpr (lo == 0 && !(hi & 0x02)) return &dec_mrs<K & 0x40>;
      else if constexpr (lo == 0) return &dec_msr<K & 0x40>;
      else if constexpr (hi == 0x12 && lo == 1) return &dec_bx;
      else return undef;
    } else {
      return &dec_dp<K & 0x1F7>;
    }
  } else if constexpr ((hi & 0xE0) == 0x20) {
    if constexpr ((hi & 0xFB) == 0x32) return &dec_msr<(K & 0x40) | kI>;
    else if constexpr ((hi & 0xF9) == 0x30) return undef;
    else return &dec_dp<K & 0x3F0>;
  } else if constexpr ((hi & 0xE0) == 0x40) {
    return &dec_sdt<K & 0x1F0>;
  } else if constexpr ((hi & 0xE0) == 0x60) {
    if constexpr (lo & 1) return undef;
    else return &dec_sdt<K & 0x3F6>;
  } else if constexpr ((hi & 0xE0) == 0x80) {
    return &dec_bdt<K & 0x1F0>;
  } else if constexpr ((hi & 0xE0) == 0xA0) {
    return &dec_b<K & 0x100>;
  } else if constexpr ((hi & 0xF0) == 0xF0) {
    return &dec_swi;
  } else {
    return undef;  // coprocessor transfers and operations: there is no coprocessor
  }
}

template <size_t... Ks>
constexpr std::array<DecodeFn, sizeof...(Ks)> make_arm_decoders(std::index_sequence<Ks...>) {
  return {{arm_decode<uint32_t(Ks)>()...}};
}

}  // namespace

const std::array<DecodeFn, 4096> CpuOps::arm_decoders = make_arm_decoders(std::make_index_sequence<4096>{});

}  // namespace ev40
