// The front end of the translator (translator_gen.h): each form of instruction (op_form.h), in
// whichever state it was decoded, into calls of the back end. A Thumb instruction has the form
// of the ARM one that does the same, so one case serves both; what differs is only what the PC
// reads as and how branch targets are aligned. Adding a form to translated code is adding a
// case here (and to `translates`, which says before anything is emitted whether it will be).
#include "cpu/translator_gen.h"

namespace ev40::xlate {

namespace {

uint32_t xfer_bytes(Xfer x) { return x == Xfer::Word ? 4 : x == Xfer::Byte || x == Xfer::SByte ? 1 : 2; }

}  // namespace

bool Gen::translates(const OpForm& f) const {
  switch (f.kind) {
    case OpKind::Alu:
      // Into the PC: a branch, or for a comparison the SPSR's return to the CPSR; the op does those.
      // With the PC as an operand of a shift by a register it reads 12 ahead: the op too.
      if (f.rd == 15) return false;
      return !f.has(OpForm::RegShift) || (f.rn != 15 && f.rm != 15 && f.rs != 15);
    case OpKind::Mul:
    case OpKind::MulLong:
      return f.rd != 15 && f.rm != 15 && f.rs != 15 && (f.rn == OpForm::kNone || f.rn != 15);
    case OpKind::Mrs: return f.rd != 15;
    case OpKind::Transfer: {
      if (f.rd == 15) return false;
      if (f.has(OpForm::Literal))  // a literal's address is known: only loads, aligned
        return f.has(OpForm::Load) && (f.imm & (xfer_bytes(Xfer(f.op)) - 1)) == 0;
      if (f.rn == 15) return false;
      if (f.has(OpForm::Imm)) return true;
      return f.rm != 15 && !(f.amount == 0 && f.shift != 0);  // #32 and RRX: the op does them
    }
    case OpKind::Block: {
      const uint32_t list = f.imm & 0xFFFF;
      if (f.has(OpForm::S) || f.rn == 15 || list == 0) return false;
      return !(list & 0x8000) || (f.has(OpForm::Load) && f.always());
    }
    case OpKind::Branch: return f.imm - fbase_ < fsize_;
    case OpKind::Bx: return f.rm != 15;
    case OpKind::LinkHigh:
    case OpKind::LinkLow: return true;
    default: return false;
  }
}

uint32_t Gen::flags_overwritten(const OpForm& f) const {
  // Only forms that never hand over nor leave before they have written their flags.
  if (!f.always() || (f.kind != OpKind::Alu && f.kind != OpKind::Mul) || !translates(f)) return 0;
  const uint8_t over = f.flags_written() & ~f.flags_read();
  return ((over & flag::NZ) ? kDeadNZ : 0) | ((over & flag::C) ? kDeadC : 0) | ((over & flag::V) ? kDeadV : 0);
}

bool Gen::op(uint32_t i) {
  const OpForm& f = forms_[i];
  if (!translates(f)) return false;
  // The host's flags are those the instruction before set (when it was the last thing emitted).
  flags_live_ = a_.size() == flags_at_;
  const uint32_t pc = ops_[i].pc;
  const bool conditional = !f.always();
  Label skip, done;
  const uint32_t p0 = pending_;
  if (f.kind == OpKind::Branch) {
    cond_test(f.cond, skip);
    if (f.has(OpForm::Link)) {
      conditional_ = conditional;
      put_imm(14, pc + 4);
    }
    cycles(fs_ + fn_ + fs_);
    branch_exit(i, f.imm);
    pending_ = p0;  // the taken path has left
    if (conditional) {
      a_.bind(skip);
      cycles(fs_);
      flags_at_ = ~size_t(0);
    }
    return true;
  }
  const bool cond_kept = !conditional || cond_test(f.cond, skip);
  conditional_ = conditional;
  keeps_flags_ = false;
  switch (f.kind) {
    case OpKind::Alu: alu(i, f); break;
    case OpKind::Mul: mul(f); break;
    case OpKind::MulLong: mul_long(f); break;
    case OpKind::Mrs:
      call_handler(i, false);
      cycles(fs_);
      break;
    case OpKind::Transfer: transfer(i, f); break;
    case OpKind::Block: block(i, f); break;
    case OpKind::Bx:
      get(RCX, f.rm);
      bx(i);
      break;
    case OpKind::LinkHigh:
      put_imm(14, f.imm);
      cycles(fs_);
      break;
    case OpKind::LinkLow:  // the target in LR's region, else the op branches
      get(RCX, 14);
      a_.alu(ADD, RCX, f.imm);
      target_in_region(~1u, fallback(i, HandOver::Region));
      put_imm(14, (pc + 2) | 1);
      cycles(fs_ + fn_ + fs_);
      branch_exit(i, RCX);
      break;
    default: return false;
  }
  if (conditional) flags_at_ = ~size_t(0);  // the paths join with other host flags
  // Unless neither path changed them: the flags the instruction before left are still the host's.
  const bool still = flags_live_ && keeps_flags_ && cond_kept && (!conditional || pending_ - p0 == fs_);
  if (conditional && pending_ - p0 == fs_) {
    a_.bind(skip);  // as many cycles whether it executes or not: counted with the block's
  } else if (conditional) {
    // Each path adds its own cycles; both leave pending_ as it was before the op.
    add_cycles_now(pending_ - p0);
    pending_ = p0;
    a_.jmp(done);
    a_.bind(skip);
    add_cycles_now(fs_);
    a_.bind(done);
  }
  if (still) flags_at_ = a_.size();
  return true;
}

void Gen::alu(uint32_t i, const OpForm& f) {
  const bool s = f.has(OpForm::S), carry_out = s && f.logical();
  const int d = f.test() ? -1 : int(f.rd), n = f.rn == OpForm::kNone ? -1 : int(f.rn);
  const uint32_t pc_value = ops_[i].pc + 2 * size();
  if (f.has(OpForm::RegShift)) {  // one internal cycle
    get(RDX, f.rm);
    shift_by_register(f.shift, f.rs, carry_out);
    data_op(f.op, s, d, n, {false, 0, RCX}, pc_value);
    cycles(fs_ + 1);
    return;
  }
  // An operation with the carry right after one that left C in the host's CF: taken from there
  // when nothing before the adder changes the host's flags (no shift; operands moved only).
  carry_live_ = flags_live_ && f.always() && flags_from_ != LiveFlags::NZ && (f.op >= 5 && f.op <= 7) &&
                (f.has(OpForm::Imm) || f.plain_operand()) && f.rn != 15 && f.rm != 15;
  Operand b{false, 0, RCX};
  bool shifted = false;  // the host's flags are the shift's
  if (f.has(OpForm::Imm)) {
    b = imm_operand(f.imm);
    if (carry_out && f.has(OpForm::Rotated) && !(dead_ & kDeadC)) a_.mov(at(o_.fc), f.imm >> 31);
  } else if (f.plain_operand()) {
    b = reg_operand(f.rm, RCX, pc_value);
  } else {
    load_reg(RCX, f.rm, pc_value);
    const uint32_t amount = f.amount;
    bool carry = true;  // the shift leaves its carry-out in CF
    switch (f.shift) {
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
    if (carry && carry_out) set_flag(B, o_.fc, RDX);
    shifted = amount != 0 && f.shift != 3;  // (a rotation leaves SF and ZF as they were)
  }
  data_op(f.op, s, d, n, b, pc_value);
  keeps_flags_ = data_op_keeps_flags_ && !shifted && (f.has(OpForm::Imm) || f.plain_operand()) && f.rn != 15 &&
                 f.rm != 15;
  if (s && shifted && f.op == 13) {  // a MOVS of a shifted register: the host's shift set N, Z and C
    flags_at_ = a_.size();
    flags_from_ = LiveFlags::NZC;
  }
  cycles(fs_);
}

// MUL, MLA: Rd = Rm * Rs (+ Rn).
void Gen::mul(const OpForm& f) {
  const bool acc = f.has(OpForm::Acc);
  mul_cycles(f.rs, true, (acc ? 1 : 0) + fs_);
  get(RAX, f.rm);
  get(RCX, f.rs);
  a_.imul(RAX, RCX);
  if (acc) alu_guest(ADD, RAX, f.rn);
  put(f.rd, RAX);
  if (f.has(OpForm::S)) set_nz(RAX);
}

// UMULL, UMLAL, SMULL, SMLAL: Rd:Rn (high:low) = Rm * Rs (+ Rd:Rn).
void Gen::mul_long(const OpForm& f) {
  const bool acc = f.has(OpForm::Acc), sign = f.has(OpForm::Signed);
  mul_cycles(f.rs, sign, 1 + (acc ? 1 : 0) + fs_);
  get(RAX, f.rm);
  get(RCX, f.rs);
  if (sign) {
    a_.movsxd(RAX, RAX);
    a_.movsxd(RCX, RCX);
  }
  a_.imul64(RAX, RCX);
  if (acc) {
    get(RDX, f.rn);
    get(RSI, f.rd);
    a_.shift64(SHL, RSI, 32);
    a_.alu64(OR, RSI, RDX);
    a_.alu64(ADD, RAX, RSI);
  }
  a_.mov64(RDX, RAX);
  a_.shift64(SHR, RDX, 32);
  put(f.rn, RAX);
  put(f.rd, RDX);
  if (f.has(OpForm::S)) {
    if (!(dead_ & kDeadNZ)) a_.mov(at(o_.fn), RDX);
    a_.test64(RAX, RAX);
    set_flag(NE, o_.fz, RCX);
  }
}

// A single load or store: the address from a literal, or from Rn and an immediate or a shifted
// Rm, pre- or post-indexed.
void Gen::transfer(uint32_t i, const OpForm& f) {
  const Xfer x = Xfer(f.op);
  const uint32_t bytes = xfer_bytes(x);
  const bool load = f.has(OpForm::Load), wb = f.has(OpForm::Writeback);
  if (f.has(OpForm::Literal)) {
    a_.mov(R8, f.imm);
  } else {
    Operand off = imm_operand(f.imm);
    if (!f.has(OpForm::Imm)) {
      if (f.amount) {
        get(RCX, f.rm);
        a_.shift(f.shift == 0 ? SHL : f.shift == 1 ? SHR : f.shift == 2 ? SAR : ROR, RCX, f.amount);
        off = {false, 0, RCX};
      } else {
        off = reg_operand(f.rm, RCX, 0);
      }
    }
    indexed_address(reg_operand(f.rn, RAX, 0).r, off, f.has(OpForm::Up), f.has(OpForm::Pre), wb);
  }
  host_address(R8, bytes, bytes, !load, i, true);
  single_transfer(i, bytes, load, x == Xfer::SByte || x == Xfer::SHalf, wb ? int(f.rn) : -1, f.rd);
}

// LDM, STM (PUSH, POP, LDMIA, STMIA): the lowest register at the lowest address; the PC last,
// loaded as a branch.
void Gen::block(uint32_t i, const OpForm& f) {
  const bool up = f.has(OpForm::Up), pre = f.has(OpForm::Pre);
  const uint32_t list = f.imm & 0xFFFF;
  const bool pc = list & 0x8000;
  const uint32_t bytes = uint32_t(std::popcount(list)) * 4;
  const uint32_t start = up ? (pre ? 4 : 0) : 0u - bytes + (pre ? 0 : 4);
  get(RAX, f.rn);
  list_transfer(i, start, list & 0x7FFF, f.has(OpForm::Load), f.has(OpForm::Writeback) ? int(f.rn) : -1,
                up ? bytes : 0u - bytes, pc ? 2 : 0, pc);
}

}  // namespace ev40::xlate
