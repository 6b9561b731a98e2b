// A small x86-64 assembler for the translator (translator.cpp): the few instruction forms that
// translated guest code uses, written into a caller's buffer. Memory operands are [base + disp32]
// or [base + index]; 32-bit operations unless the name says otherwise.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace ev40::x64 {

enum Reg : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
constexpr uint8_t kNoIndex = 0xFF;

struct Mem {
  Reg base;
  int32_t disp = 0;
  uint8_t index = kNoIndex;
};

// ALU operations of the 0x01/0x03/0x81 group, by their /digit.
enum Alu : uint8_t { ADD = 0, OR = 1, ADC = 2, SBB = 3, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
// Shifts of the 0xC1 group.
enum Shift : uint8_t { ROL = 0, ROR = 1, RCL = 2, RCR = 3, SHL = 4, SHR = 5, SAR = 7 };
// Condition codes of Jcc and SETcc.
enum Cc : uint8_t {
  O = 0, NO = 1, B = 2, AE = 3, E = 4, NE = 5, BE = 6, A = 7, S = 8, NS = 9, L = 12, GE = 13, LE = 14, G = 15,
};

// A place in the code that jumps may name before it is bound.
struct Label {
  int32_t pos = -1;
  std::vector<int32_t> uses;  // offsets of rel32 fields aimed here
};

class Asm {
 public:
  Asm(uint8_t* buf, size_t cap) : buf_(buf), cap_(cap) {}
  size_t size() const { return n_; }
  bool overflowed() const { return over_; }
  // Drops what was emitted from `off` on (labels aimed from there must forget those uses).
  void rewind(size_t off) {
    n_ = off;
    over_ = n_ > cap_;
  }

  void bind(Label& l) {
    l.pos = int32_t(n_);
    for (int32_t u : l.uses) patch32(size_t(u), uint32_t(l.pos - (u + 4)));
    l.uses.clear();
  }

  // ---- moves ----
  void mov(Reg d, Mem m) { rm(false, {0x8B}, d, m); }        // d = [m]
  void mov(Mem m, Reg s) { rm(false, {0x89}, s, m); }        // [m] = s
  void mov64(Reg d, Mem m) { rm(true, {0x8B}, d, m); }
  void mov64(Mem m, Reg s) { rm(true, {0x89}, s, m); }
  void mov(Reg d, Reg s) { rr(false, 0x89, s, d); }
  void mov64(Reg d, Reg s) { rr(true, 0x89, s, d); }
  void mov(Reg d, uint32_t imm) {
    if (imm == 0) { rr(false, 0x31, d, d); return; }  // xor d, d
    rex(false, 0, 0, d);
    b(uint8_t(0xB8 + (d & 7)));
    d32(imm);
  }
  void mov64(Reg d, uint64_t imm) {
    if (imm <= 0xFFFFFFFFu) { mov(d, uint32_t(imm)); return; }
    rex(true, 0, 0, d);
    b(uint8_t(0xB8 + (d & 7)));
    d64(imm);
  }
  void mov_keep(Reg d, uint32_t imm) {  // d = imm, the flags untouched
    rex(false, 0, 0, d);
    b(uint8_t(0xB8 + (d & 7)));
    d32(imm);
  }
  void mov(Mem m, uint32_t imm) {  // dword [m] = imm
    rm(false, {0xC7}, Reg(0), m);
    d32(imm);
  }
  void mov8(Mem m, Reg s) { rm(false, {0x88}, s, m, true); }
  void mov16(Mem m, Reg s) { b(0x66); rm(false, {0x89}, s, m); }
  void movzx8(Reg d, Mem m) { rm(false, {0x0F, 0xB6}, d, m); }
  void movzx16(Reg d, Mem m) { rm(false, {0x0F, 0xB7}, d, m); }
  void movsx8(Reg d, Mem m) { rm(false, {0x0F, 0xBE}, d, m); }
  void movsx16(Reg d, Mem m) { rm(false, {0x0F, 0xBF}, d, m); }
  void lea64(Reg d, Mem m) { rm(true, {0x8D}, d, m); }
  void lea32(Reg d, Mem m) { rm(false, {0x8D}, d, m); }  // the low 32 bits of the address

  // ---- arithmetic ----
  void alu(Alu op, Reg d, Reg s) { rr(false, uint8_t(op * 8 + 1), s, d); }
  void alu(Alu op, Reg d, Mem m) { rm(false, {uint8_t(op * 8 + 3)}, d, m); }
  void alu(Alu op, Mem m, Reg s) { rm(false, {uint8_t(op * 8 + 1)}, s, m); }
  void alu(Alu op, Reg d, uint32_t imm) {
    const bool small = int32_t(imm) >= -128 && int32_t(imm) <= 127;
    rex(false, 0, 0, d);
    b(small ? 0x83 : 0x81);
    b(uint8_t(0xC0 | (op << 3) | (d & 7)));
    if (small) b(uint8_t(imm));
    else d32(imm);
  }
  void alu(Alu op, Mem m, uint32_t imm) {  // dword [m]
    const bool small = int32_t(imm) >= -128 && int32_t(imm) <= 127;
    rm(false, {uint8_t(small ? 0x83 : 0x81)}, Reg(op), m);
    if (small) b(uint8_t(imm));
    else d32(imm);
  }
  void alu64(Alu op, Reg d, Reg s) { rr(true, uint8_t(op * 8 + 1), s, d); }
  void alu64(Alu op, Reg d, Mem m) { rm(true, {uint8_t(op * 8 + 3)}, d, m); }
  void alu64(Alu op, Mem m, Reg s) { rm(true, {uint8_t(op * 8 + 1)}, s, m); }
  void alu64(Alu op, Reg d, int32_t imm) {
    const bool small = imm >= -128 && imm <= 127;
    rex(true, 0, 0, d);
    b(small ? 0x83 : 0x81);
    b(uint8_t(0xC0 | (op << 3) | (d & 7)));
    if (small) b(uint8_t(imm));
    else d32(uint32_t(imm));
  }
  void alu64(Alu op, Mem m, int32_t imm) {  // qword [m]
    const bool small = imm >= -128 && imm <= 127;
    rm(true, {uint8_t(small ? 0x83 : 0x81)}, Reg(op), m);
    if (small) b(uint8_t(imm));
    else d32(uint32_t(imm));
  }
  void cmp8(Mem m, uint8_t imm) {
    rm(false, {0x80}, Reg(7), m);
    b(imm);
  }
  void cmp8(Mem m, Reg s) { rm(false, {0x38}, s, m, true); }
  void test8(Mem m, uint8_t imm) {
    rm(false, {0xF6}, Reg(0), m);
    b(imm);
  }
  void cmp16(Mem m, Reg s) { b(0x66); rm(false, {0x39}, s, m); }
  void cmp16(Mem m, uint16_t imm) {
    b(0x66);
    rm(false, {0x81}, Reg(7), m);
    b(uint8_t(imm));
    b(uint8_t(imm >> 8));
  }
  void imul(Reg d, Reg s, uint32_t imm) {  // d = s * imm
    rex(false, d, 0, s);
    b(0x69);
    b(uint8_t(0xC0 | ((d & 7) << 3) | (s & 7)));
    d32(imm);
  }
  void inc64(Mem m) { rm(true, {0xFF}, Reg(0), m); }
  void test(Reg a, uint32_t imm) {
    rex(false, 0, 0, a);
    b(0xF7);
    b(uint8_t(0xC0 | (a & 7)));
    d32(imm);
  }
  void not_(Reg d) { unary(2, d); }
  void cmc() { b(0xF5); }
  void shift(Shift op, Reg d, uint8_t n) {
    rex(false, 0, 0, d);
    b(0xC1);
    b(uint8_t(0xC0 | (op << 3) | (d & 7)));
    b(n);
  }
  void shift_cl(Shift op, Reg d) {  // d shifted by cl (masked to 0..31 by the host)
    rex(false, 0, 0, d);
    b(0xD3);
    b(uint8_t(0xC0 | (op << 3) | (d & 7)));
  }
  void shift64_cl(Shift op, Reg d) {  // by cl masked to 0..63
    rex(true, 0, 0, d);
    b(0xD3);
    b(uint8_t(0xC0 | (op << 3) | (d & 7)));
  }
  void bt64(Reg a, uint8_t bit) {
    rex(true, 0, 0, a);
    b(0x0F);
    b(0xBA);
    b(uint8_t(0xE0 | (a & 7)));
    b(bit);
  }
  void setcc(Cc cc, Mem m) { rm(false, {0x0F, uint8_t(0x90 + cc)}, Reg(0), m); }  // byte [m]
  void bt(Reg a, uint8_t bit) {  // CF = bit of a
    rex(false, 0, 0, a);
    b(0x0F);
    b(0xBA);
    b(uint8_t(0xE0 | (a & 7)));
    b(bit);
  }
  void bt(Mem m, uint8_t bit) {
    rm(false, {0x0F, 0xBA}, Reg(4), m);
    b(bit);
  }
  void setcc(Cc cc, Reg d) {  // the low byte of d
    rex(false, 0, 0, d, true);
    b(0x0F);
    b(uint8_t(0x90 + cc));
    b(uint8_t(0xC0 | (d & 7)));
  }
  void movzx8(Reg d, Reg s) {  // d = the low byte of s
    rex(false, d, 0, s, true);
    b(0x0F);
    b(0xB6);
    b(uint8_t(0xC0 | ((d & 7) << 3) | (s & 7)));
  }
  void imul(Reg d, Reg s) { rr2(false, 0x0F, 0xAF, d, s); }
  void imul64(Reg d, Reg s) { rr2(true, 0x0F, 0xAF, d, s); }
  void movsxd(Reg d, Reg s) { rr2(true, 0x63, 0, d, s, true); }  // d = s sign-extended
  void test64(Reg a, Reg s) { rr(true, 0x85, s, a); }
  void shift64(Shift op, Reg d, uint8_t n) {
    rex(true, 0, 0, d);
    b(0xC1);
    b(uint8_t(0xC0 | (op << 3) | (d & 7)));
    b(n);
  }

  // ---- control ----
  void push(Reg r) {
    if (r >= R8) b(0x41);
    b(uint8_t(0x50 + (r & 7)));
  }
  void pop(Reg r) {
    if (r >= R8) b(0x41);
    b(uint8_t(0x58 + (r & 7)));
  }
  void jmp(Label& l) {
    b(0xE9);
    ref(l);
  }
  void jcc(Cc cc, Label& l) {
    b(0x0F);
    b(uint8_t(0x80 + cc));
    ref(l);
  }
  void jmp(Reg r) { indirect(4, r); }
  void jmp(Mem m) { rm(false, {0xFF}, Reg(4), m); }
  void call(Reg r) { indirect(2, r); }
  void endbr64() {
    const uint8_t e[4] = {0xF3, 0x0F, 0x1E, 0xFA};
    for (uint8_t x : e) b(x);
  }

 private:
  void b(uint8_t x) {
    if (n_ < cap_) buf_[n_] = x;
    else over_ = true;
    ++n_;
  }
  void d32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b(uint8_t(v >> (8 * i)));
  }
  void d64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b(uint8_t(v >> (8 * i)));
  }

 public:
  void patch32(size_t at, uint32_t v) {  // the 32-bit field at `at`
    if (at + 4 <= cap_) std::memcpy(buf_ + at, &v, 4);
  }

 private:
  void ref(Label& l) {
    if (l.pos >= 0) {
      d32(uint32_t(l.pos - int32_t(n_ + 4)));
    } else {
      l.uses.push_back(int32_t(n_));
      d32(0);
    }
  }
  // REX prefix for reg field `r`, index `x`, base/rm `bs`; `byte_regs` forces one so that
  // SIL/DIL and friends are meant rather than AH..BH.
  void rex(bool w, unsigned r, unsigned x, unsigned bs, bool byte_regs = false) {
    uint8_t v = uint8_t(0x40 | (w ? 8 : 0) | ((r & 8) ? 4 : 0) | ((x & 8) ? 2 : 0) | ((bs & 8) ? 1 : 0));
    if (v != 0x40 || (byte_regs && (r >= 4 || bs >= 4))) b(v);
  }
  void rr(bool w, uint8_t op, unsigned reg, unsigned rmr) {
    rex(w, reg, 0, rmr);
    b(op);
    b(uint8_t(0xC0 | ((reg & 7) << 3) | (rmr & 7)));
  }
  void rr2(bool w, uint8_t op0, uint8_t op1, unsigned reg, unsigned rmr, bool one_byte = false) {
    rex(w, reg, 0, rmr);
    b(op0);
    if (!one_byte) b(op1);
    b(uint8_t(0xC0 | ((reg & 7) << 3) | (rmr & 7)));
  }
  void unary(unsigned digit, Reg d) {
    rex(false, 0, 0, d);
    b(0xF7);
    b(uint8_t(0xC0 | (digit << 3) | (d & 7)));
  }
  void indirect(unsigned digit, Reg r) {
    if (r >= R8) b(0x41);
    b(0xFF);
    b(uint8_t(0xC0 | (digit << 3) | (r & 7)));
  }
  void rm(bool w, std::initializer_list<uint8_t> op, unsigned reg, Mem m, bool byte_regs = false) {
    const bool sib = m.index != kNoIndex;
    rex(w, reg, sib ? m.index : 0, m.base, byte_regs);
    for (uint8_t x : op) b(x);
    if (sib) {
      // [base + index]: mod 01 with a zero disp8 covers RBP/R13 as the base.
      b(uint8_t(0x44 | ((reg & 7) << 3)));
      b(uint8_t(((m.index & 7) << 3) | (m.base & 7)));
      b(uint8_t(m.disp));
      return;
    }
    // [base + disp8] where it fits, else [base + disp32]; RSP and R12 as the base need a SIB
    // byte. (patch32 relies on a displacement that does not fit a byte staying 32 bits wide.)
    const bool short_disp = m.disp >= -128 && m.disp <= 127;
    b(uint8_t((short_disp ? 0x40 : 0x80) | ((reg & 7) << 3) | (m.base & 7)));
    if ((m.base & 7) == 4) b(0x24);
    if (short_disp) b(uint8_t(m.disp));
    else d32(uint32_t(m.disp));
  }

  uint8_t* buf_;
  size_t cap_;
  size_t n_ = 0;
  bool over_ = false;
};

}  // namespace ev40::x64
