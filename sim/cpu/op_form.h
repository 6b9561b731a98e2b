// The decoded form of one instruction, in terms both states share: what it does, its registers,
// its immediate, its shift and its bits, as the decoder that builds the core's ops found them
// (arm_ops.cpp, thumb_ops.cpp). Everything that looks at code rather than running it — where a
// block ends, the translators, which flags an instruction overwrites, whether it may store, the
// fast-forward's loop analysis — reads this instead of taking instruction words apart again.
//
// A Thumb instruction is given the form of the ARM instruction that does the same: LSL r0, r1,
// #2 is MOVS r0, r1, LSL #2; PUSH {r4, lr} is STMDB sp!, {r4, lr}; MUL r0, r1 is MULS r0, r1, r0.
// What differs by state is only what the PC reads as (the address + 8 in ARM, + 4 in Thumb),
// and where a form's value depends on it (a literal's address, a branch target) the decoder has
// worked it out already.
#pragma once
#include <cstdint>

namespace ev40 {

enum class OpKind : uint8_t {
  Alu,       // data processing `op` (ARM numbering) of Rn and operand 2 into Rd
  Mul,       // MUL, MLA: Rd = Rm * Rs (+ Rn)
  MulLong,   // UMULL, UMLAL, SMULL, SMLAL: Rd:Rn (high:low) = Rm * Rs (+ Rd:Rn)
  Swap,      // SWP, SWPB: Rd = [Rn], [Rn] = Rm
  Mrs,       // Rd = CPSR or SPSR
  Msr,       // CPSR or SPSR fields `op` (bits c, x, s, f) = imm or Rm
  Transfer,  // a single load or store of `op` (Xfer) at Rn +/- offset
  Block,     // LDM, STM (and PUSH, POP, LDMIA, STMIA): the registers of `imm` at Rn
  Branch,    // B, BL: to `imm`
  LinkHigh,  // Thumb BL, first half: LR = `imm`
  LinkLow,   // Thumb BL, second half: to LR + `imm`, LR = the next address | 1
  Bx,        // to Rm, its bit 0 the state
  Swi,       // software interrupt, comment `imm`
  Undefined,
};

// What a single load or store moves: a word, a byte, or a half-word; loads also sign-extended.
enum class Xfer : uint8_t { Word, Byte, Half, SByte, SHalf };

// The flags as forms read and write them: N and Z always go together.
namespace flag {
constexpr uint8_t NZ = 1, C = 2, V = 4, All = 7;
}

struct OpForm {
  // Bits of `bits`.
  static constexpr uint16_t S = 1;          // sets the flags (Alu, Mul, MulLong); Block: the S bit
  static constexpr uint16_t Imm = 2;        // operand 2 or the offset is `imm` (else Rm)
  static constexpr uint16_t RegShift = 4;   // Rm shifted by the bottom byte of Rs
  static constexpr uint16_t Rotated = 8;    // Alu: `imm` rotated by a non-zero amount (C = bit 31)
  static constexpr uint16_t Load = 16;      // Transfer, Block
  static constexpr uint16_t Pre = 32;       // the offset applies before the access
  static constexpr uint16_t Up = 64;        // the offset is added
  static constexpr uint16_t Writeback = 128;  // Rn takes the moved address
  static constexpr uint16_t Literal = 256;  // Transfer: at the fixed address `imm` (Rn the PC)
  static constexpr uint16_t Link = 512;     // Branch: LR = the next address
  static constexpr uint16_t Acc = 1024;     // Mul, MulLong: accumulates
  static constexpr uint16_t Signed = 2048;  // MulLong: signed
  static constexpr uint16_t Spsr = 4096;    // Mrs, Msr: the SPSR
  static constexpr uint16_t Byte = 8192;    // Swap: a byte
  static constexpr uint8_t kNone = 16;      // a register field the form has not

  uint32_t instr = 0;  // the instruction it was decoded from
  uint32_t imm = 0;    // immediate, offset, target, register list, comment, by kind
  OpKind kind = OpKind::Undefined;
  uint8_t cond = 0xE;  // its condition (0xE: always)
  uint8_t op = 0;      // Alu: the operation; Transfer: the Xfer; Msr: the field mask
  uint8_t shift = 0;   // operand 2's or the offset's shift: LSL, LSR, ASR, ROR
  uint8_t amount = 0;  // immediate shift amount (LSR/ASR #0 mean #32, ROR #0 is RRX)
  uint8_t rd = kNone, rn = kNone, rm = kNone, rs = kNone;
  uint16_t bits = 0;

  bool has(uint16_t b) const { return (bits & b) != 0; }
  bool always() const { return cond == 0xE; }
  // Alu: a comparison (TST, TEQ, CMP, CMN), which writes no Rd; a logical operation, whose C is
  // the shifter's.
  bool test() const { return kind == OpKind::Alu && op >= 8 && op <= 11; }
  bool logical() const { return op <= 1 || op == 8 || op == 9 || op >= 12; }
  // Alu: operand 2 is Rm as it is (LSL #0).
  bool plain_operand() const { return !has(Imm) && !has(RegShift) && shift == 0 && amount == 0; }

  // May write memory.
  bool may_store() const {
    return kind == OpKind::Swap || ((kind == OpKind::Transfer || kind == OpKind::Block) && !has(Load));
  }
  // Writes the PC (when it executes), other than as a branch form does.
  bool writes_pc() const {
    switch (kind) {
      case OpKind::Alu: return rd == 15 && !test();
      case OpKind::Transfer: return has(Load) && rd == 15;
      case OpKind::Block: return has(Load) && (imm & 0x8000) != 0;
      default: return false;
    }
  }
  // Always leaves the straight line: nothing after it in a block would ever run from there.
  // (A comparison into the PC copies the SPSR to the CPSR: a block ends there too.)
  bool ends_block() const {
    if (!always()) return false;
    switch (kind) {
      case OpKind::Branch: case OpKind::LinkLow: case OpKind::Bx: case OpKind::Swi: case OpKind::Undefined:
        return true;
      case OpKind::Alu: return rd == 15;
      default: return writes_pc();
    }
  }
  // The flags whose values on entry it depends on (its condition's included), and those it
  // writes whenever it executes; one it may keep (a logical operation's C without a shift) is
  // in neither.
  uint8_t flags_read() const;
  uint8_t flags_written() const;
};

// The flags condition `cond` looks at.
constexpr uint8_t cond_flags(uint32_t cond) {
  constexpr uint8_t kByCond[16] = {flag::NZ, flag::NZ, flag::C, flag::C, flag::NZ, flag::NZ, flag::V, flag::V,
                                   flag::NZ | flag::C, flag::NZ | flag::C, flag::NZ | flag::V, flag::NZ | flag::V,
                                   flag::All, flag::All, 0, 0};
  return kByCond[cond & 15];
}

inline uint8_t OpForm::flags_read() const {
  uint8_t r = cond_flags(cond);
  switch (kind) {
    case OpKind::Alu:
      if (op >= 5 && op <= 7) r |= flag::C;  // ADC, SBC, RSC
      if (!has(Imm) && !has(RegShift) && shift == 3 && amount == 0) r |= flag::C;  // RRX
      if (rd == 15 && has(S)) r |= flag::All;  // the CPSR from the SPSR
      return r;
    case OpKind::Mul: case OpKind::MulLong: case OpKind::Transfer: case OpKind::Swap: case OpKind::Branch:
    case OpKind::LinkHigh: case OpKind::LinkLow: case OpKind::Bx:
      return r;
    case OpKind::Block: return has(S) ? flag::All : r;
    default: return flag::All;  // the CPSR read or saved
  }
}

inline uint8_t OpForm::flags_written() const {
  if (!always()) return 0;
  switch (kind) {
    case OpKind::Alu: {
      if (!has(S)) return 0;
      if (rd == 15) return flag::All;
      if (!logical()) return flag::All;
      // The shifter's carry: from a rotated immediate, an immediate shift other than LSL #0;
      // never from a shift by a register, which keeps C when the amount is 0.
      const bool carry = has(Imm) ? has(Rotated) : !has(RegShift) && !(shift == 0 && amount == 0);
      return flag::NZ | (carry ? flag::C : 0);
    }
    case OpKind::Mul: case OpKind::MulLong: return has(S) ? flag::NZ : 0;
    case OpKind::Msr: return (op & 8) && !has(Spsr) ? flag::All : 0;
    case OpKind::Block: return has(S) && has(Load) && (imm & 0x8000) ? flag::All : 0;
    default: return 0;
  }
}

// The form of instruction `instr` at address `pc` in ARM or Thumb state, as the core decodes it.
OpForm decode_form(uint32_t instr, uint32_t pc, bool thumb);

}  // namespace ev40
