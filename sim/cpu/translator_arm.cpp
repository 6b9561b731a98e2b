// The ARM front end of the translator (translator_gen.h): data processing, multiplies, single,
// halfword and multiple transfers, branches and BX.
#include "cpu/translator_gen.h"

namespace ev40::xlate {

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

bool Gen::arm_dp(uint32_t i, uint32_t w, uint32_t pc) {
  const bool imm = w & (1u << 25);
  const uint32_t op = (w >> 21) & 15;
  const bool s = w & (1u << 20);
  const unsigned d = (w >> 12) & 15, n = (w >> 16) & 15, m = w & 15;
  const bool test = op >= 8 && op <= 11;
  const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
  const bool uses_n = op != 13 && op != 15;
  // Into the PC with S, unconditional, by an immediate or a register shifted by one: the return
  // from an exception (SUBS pc, lr, #4), which sets no flags of its own. Other writes of the PC
  // (a branch, or for a comparison the SPSR's return to the CPSR): the op does those.
  const bool ret = d == 15 && s && !test && (w >> 28) == 0xE && (imm || !(w & 0x10)) && n != 15 && (imm || m != 15);
  if (d == 15 && !ret) return false;
  if (test && !s) return false;  // MRS/MSR/BX space
  if (ret) {
    const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
    if (!imm && amount == 0 && type != 0) return false;  // #32 and RRX: the op does them
    const Operand b = imm ? imm_operand(ror32(w & 0xFF, (w >> 7) & 0x1E)) : Operand{false, 0, RCX};
    if (!imm) {
      get(RCX, m);
      if (amount) a_.shift(type == 0 ? SHL : type == 1 ? SHR : type == 2 ? SAR : ROR, RCX, uint8_t(amount));
    }
    data_op(op, false, -1, uses_n ? int(n) : -1, b, pc + 8);
    cycles(fs_);
    a_.mov(RCX, RAX);
    exception_return(i);
    return true;
  }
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
  single_transfer(i, bytes, load, false, wb ? int(n) : -1, d);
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
  single_transfer(i, bytes, load, sh != 1, wb ? int(n) : -1, d);
  return true;
}

bool Gen::arm_bdt(uint32_t i, uint32_t w, uint32_t) {
  const bool pre = w & (1u << 24), up = w & (1u << 23), sbit = w & (1u << 22), wb = w & (1u << 21);
  const bool load = w & (1u << 20);
  const unsigned n = (w >> 16) & 15;
  uint32_t list = w & 0xFFFF;
  const bool pc = list & 0x8000;
  // With the S bit only the return from an exception (the PC loaded), not the user bank.
  const bool ret = sbit && pc && load;
  if ((sbit && !ret) || n == 15 || list == 0) return false;
  if (pc && (!load || (w >> 28) != 0xE)) return false;
  list &= 0x7FFF;
  const uint32_t bytes = uint32_t(std::popcount(w & 0xFFFF)) * 4;
  uint32_t start;
  if (up) start = pre ? 4 : 0;
  else start = 0u - bytes + (pre ? 0 : 4);
  get(RAX, n);
  return list_transfer(i, start, list, load, wb ? int(n) : -1, up ? bytes : 0u - bytes, pc ? 2 : 0, pc && !ret, ret);
}

bool Gen::arm(uint32_t i) {
  const DecodedOp& op = ops_[i];
  const uint32_t w = op.instr, pc = op.pc;
  const uint32_t cond = w >> 28;
  Label skip, done;
  const bool conditional = cond != 0xE;
  // Forms first, so that nothing is emitted for one that is not translated.
  const uint32_t top = (w >> 25) & 7;
  enum { None, Dp, Mul, Mrs, Msr, Sdt, Hdt, Bdt, Br, Bx } form = None;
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
    else if ((w & 0x0FB0FFF0) == 0x0120F000 || (w & 0x0FB0F000) == 0x0320F000) form = Msr;
    else if ((w & 0x01900000) != 0x01000000) form = Dp;
  }
  if (form == None) return false;
  if (form == Mul && ((w & 15) == 15 || ((w >> 8) & 15) == 15 || ((w >> 12) & 15) == 15 || ((w >> 16) & 15) == 15))
    return false;
  if (form == Mrs && ((w >> 12) & 15) == 15) return false;
  // MSR: unconditional, from an immediate or a register other than the PC.
  if (form == Msr && (conditional || (!(w & (1u << 25)) && (w & 15) == 15))) return false;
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
    case Msr: status_write(i); break;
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
  if (conditional) flags_at_ = ~size_t(0);  // the paths join with other host flags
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
  return true;
}

// The flags an instruction overwrites without reading them first, if it is one that is always
// translated, never hands over nor leaves before it writes them, and always executes (0 for
// any other): the instruction before it need not store those flags.
uint32_t arm_overwrites(uint32_t w) {
  constexpr uint32_t NZ = 1, C = 2, V = 4;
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

}  // namespace ev40::xlate
