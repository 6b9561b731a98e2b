// The Thumb front end of the translator (translator_gen.h): the ALU formats, loads and stores,
// PUSH/POP and LDMIA/STMIA, branches, the two halves of BL and BX.
#include "cpu/translator_gen.h"

namespace ev40::xlate {

bool Gen::thumb_ldst(uint32_t i, Reg addr, uint32_t kind, unsigned d) {
  // kind as the handlers number them: 0 STR, 1 STRH, 2 LDR, 3 LDSB, 4 STRB, 5 LDRH, 6 LDRB, 7 LDSH
  const bool store = kind == 0 || kind == 1 || kind == 4;
  const uint32_t bytes = kind == 0 || kind == 2 ? 4 : kind == 1 || kind == 5 || kind == 7 ? 2 : 1;
  if (addr != RSI) a_.mov(RSI, addr);
  host_address(RSI, bytes, bytes, store, i, true);
  single_transfer(i, bytes, !store, kind == 3 || kind == 7, -1, d);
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
    if (amount != 0) {  // the host's shift set N, Z and C as the guest's
      flags_at_ = a_.size();
      flags_from_ = LiveFlags::NZC;
    }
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
// any other): the instruction before it need not store those flags.
uint32_t thumb_overwrites(uint32_t w) {
  constexpr uint32_t NZ = 1, C = 2, V = 4;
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

}  // namespace ev40::xlate
