// The random program generator (armgen.h). Register roles in every program:
//   r11  the data area's address, never written by the body: every load and store computes its
//        address from it (ARM: ADD Rb, r11, #off) or from the stack pointer (Thumb), so every
//        access lands inside the data area whatever the random values are;
//   r13  the stack pointer, in the middle of the data area; only Thumb's PUSH, POP and
//        ADD SP change it, at the top level of the body, so its value is known statically;
//   r15  never a destination; read only where ARMv4T defines the value it gives;
//   a loop's counter is not written by the loop's body.
// Everything else (r0..r10, r12, r14) is fair game.
//
// Left out because ARMv4T leaves it UNPREDICTABLE: the NV condition; PC as the destination of
// data processing, loads and multiplies; PC in a register-specified shift; PC stored by STR or
// STM (the stored value is implementation-defined); writeback with the base as the transfer
// register; a register offset equal to the base; LDM with writeback and the base in the list;
// STM with writeback and the base in the list unless it is the lowest; empty register lists;
// the S bit of LDM/STM; MUL with Rd == Rm; long multiplies with RdHi, RdLo and Rm not distinct;
// SWP with the base equal to a data register; misaligned halfword, STR, LDM/STM and SWP
// addresses; Thumb's hi-register ADD/CMP/MOV with two low registers; Thumb LDMIA with the base
// in the list; MSR of the T bit or of reserved bits; conditional undefined instructions; reads of
// banked registers (or an SPSR) another mode or an earlier program set.
//
// Left out or masked because the reference core (QEMU's ARMv4T, ti925t) differs from an
// ARM7TDMI on it:
//   - misaligned LDR: an ARM7TDMI rotates the aligned word; QEMU loads the unaligned bytes. No
//     misaligned load is generated at all;
//   - the C flag after MULS/MLAS and C and V after the long multiplies are meaningless on
//     ARMv4 (QEMU keeps them, the ARM7TDMI does not): ARM code clears them right after the
//     multiply (MRS, BIC, MSR, so N and Z still count); Thumb, which has no MRS, sets all four
//     flags again with a CMP before anything reads C;
//   - QEMU starts with CPSR bit 8 (ARMv6's A bit) set: the prologue clears it;
//   - QEMU runs the rest of a translation block as it was translated when a store in it rewrites
//     an instruction ahead: code patching ahead puts a branch after the store (see arm_patch);
//   - QEMU's semihosting takes SWI 0x123456 (ARM) and 0xAB (Thumb): they are not generated;
//   - QEMU decodes Thumb's BL prefix together with the halfword after it, whatever that is: the
//     prefix is generated only right before its suffix (an ARM7TDMI runs a lone prefix as an
//     instruction of its own that sets LR).
#include "armgen.h"

#include <bit>
#include <cstdio>

namespace ev40::diff {

const char* state_name(State s) { return s == State::Arm ? "arm" : "thumb"; }

namespace {

constexpr uint32_t kAl = 14;
constexpr unsigned kBase = 11, kSp = 13, kLr = 14, kPc = 15;
// r0..r10, r12, r14.
constexpr uint32_t kWritable = 0x57FF;
// The stack pointer's offset in the data area: it starts in the middle and stays in range.
constexpr int kSpStart = 1024, kSpLow = 768, kSpHigh = 1280;
constexpr uint16_t kThumbNop = 0x46C0;  // MOV r8, r8

// splitmix64: the same numbers on every host and library (std's distributions are not).
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * n) >> 32); }
  uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
  bool chance(uint32_t num, uint32_t den) { return below(den) < num; }
  uint32_t word() { return uint32_t(next()); }
  template <class T>
  T pick(std::initializer_list<T> v) { return *(v.begin() + below(uint32_t(v.size()))); }
  // A register value, with the edge values of arithmetic more often than chance gives them.
  uint32_t value() {
    switch (below(8)) {
      case 0: return pick<uint32_t>({0, 1, 2, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000, 0x7FFFFFFF,
                                     0x80000001, 0x0000FFFF, 0xFFFF0000});
      case 1: return below(256);
      case 2: return 0u - below(256);
      case 3: return 1u << below(32);
      default: return word();
    }
  }
  uint8_t byte() { return pick<uint8_t>({0, 1, 0x7F, 0x80, 0xFF, uint8_t(word()), uint8_t(word())}); }

 private:
  uint64_t s_;
};

// `v` as an ARM data-processing immediate (rotate << 8 | imm8), if it is one.
bool arm_imm(uint32_t v, uint32_t& field) {
  for (uint32_t rot = 0; rot < 16; ++rot) {
    uint32_t x = std::rotl(v, int(2 * rot));
    if (x < 256) { field = rot << 8 | x; return true; }
  }
  return false;
}

class Gen {
 public:
  Gen(uint64_t seed, State state, uint32_t at, uint32_t slot, std::vector<uint8_t>& mem, Program& p,
      size_t max_items)
      : rng_(seed * 0x100000001B3ull + uint64_t(state)), mem_(mem), p_(p), pc_(at), slot_(slot),
        max_items_(max_items) {
    p_.seed = seed;
    p_.state = state;
    p_.start = at;
    p_.slot = slot;
  }

  void run() {
    fill_slot();
    prologue();
    const State primary = p_.state, other = primary == State::Arm ? State::Thumb : State::Arm;
    const unsigned segments = 1 + rng_.below(3);
    // Every item (a state switch, a top-level construct) begins where the last one ended, and
    // draws its numbers after the last one's: a program cut after k items is the first k items
    // of the whole one.
    auto item = [&] { p_.items.push_back(pc_); return p_.items.size() <= max_items_; };
    for (unsigned j = 0; j < segments; ++j) {
      const State want = j % 2 == 0 ? primary : other;
      if (want != cur_) {
        if (!item()) break;
        switch_to(want);
      }
      const unsigned n = j == 0 ? rng_.range(30, 60) : rng_.range(8, 25);
      for (unsigned i = 0; i < n && item(); ++i) cur_ == State::Arm ? top_arm() : top_thumb();
      if (p_.items.size() > max_items_) break;
    }
    if (p_.items.size() > max_items_) p_.items.pop_back();
    if (cur_ != State::Arm) switch_to(State::Arm);
    epilogue();
    p_.end = pc_;
  }

 private:
  // ---- memory and emission ----
  void put8(uint32_t a, uint8_t v) { mem_.at(a) = v; }
  void put32(uint32_t a, uint32_t v) { for (int i = 0; i < 4; ++i) put8(a + i, uint8_t(v >> (8 * i))); }
  void put16(uint32_t a, uint16_t v) { put8(a, uint8_t(v)); put8(a + 1, uint8_t(v >> 8)); }
  size_t arm(uint32_t w) {
    put32(pc_, w);
    p_.units.push_back({pc_, w, false});
    pc_ += 4;
    return p_.units.size() - 1;
  }
  size_t thumb(uint32_t h) {
    put16(pc_, uint16_t(h));
    p_.units.push_back({pc_, h & 0xFFFF, true});
    pc_ += 2;
    return p_.units.size() - 1;
  }
  void patch(size_t unit, uint32_t w) {
    Unit& u = p_.units[unit];
    u.word = w;
    if (u.thumb) put16(u.addr, uint16_t(w));
    else put32(u.addr, w);
  }

  // ---- the slot: initial registers and data ----
  void fill_slot() {
    const uint32_t init = slot_;
    for (unsigned i = 0; i < 14; ++i) put32(init + 4 * i, rng_.value());
    put32(init + 4 * 12, slot_ + kDataOffset + kSpStart);  // r13
    put32(init + 4 * 15, slot_ + kDataOffset);              // the data area, for r11
    for (uint32_t i = 0; i < kDataBytes; ++i) put8(slot_ + kDataOffset + i, uint8_t(rng_.word()));
  }

  void prologue() {
    arm(0xE323F0D3);          // MSR CPSR_xc, #0xD3: SVC mode (the last program may have left
                              // another), IRQ and FIQ off, bit 8 clear
    arm(0xE59FB000);          // LDR r11, [pc, #0]: the slot's address, just below
    arm(0xEA000000);          // B over it
    arm(slot_);
    arm(0xE328F200 | rng_.below(16));  // MSR CPSR_f, #flags
    arm(0xE89B77FF);          // LDMIA r11, {r0-r10, r12-r14}
    arm(0xE59BB03C);          // LDR r11, [r11, #60]: the data area
  }

  void epilogue() {
    arm(0xE90B7FFF);  // STMDB r11, {r0-r14}: r0..r14 just below the data area
    arm(0xE10F0000);  // MRS r0, CPSR
    arm(0xE50B0040);  // STR r0, [r11, #-64]
  }

  // ---- registers ----
  uint32_t writable() const { return kWritable & ~kept_; }
  unsigned pick_from(uint32_t mask) {
    unsigned n = unsigned(std::popcount(mask)), k = rng_.below(n);
    for (unsigned r = 0; r < 16; ++r)
      if ((mask >> r & 1) && k-- == 0) return r;
    return 0;
  }
  unsigned dst(uint32_t except = 0) { return pick_from(writable() & ~except); }
  unsigned src(uint32_t except = 0) { return pick_from(0x7FFF & ~except); }  // r0..r14
  unsigned lo_dst(uint32_t except = 0) { return pick_from(writable() & 0xFF & ~except); }
  unsigned lo_src(uint32_t except = 0) { return pick_from(0xFF & ~except); }
  static uint32_t bit(unsigned r) { return 1u << r; }
  // Byte distance of a backward branch's target from its PC (the instruction plus `ahead`).
  int32_t back(uint32_t target, uint32_t ahead) const { return int32_t(target - pc_ - ahead); }
  uint32_t cond() { return rng_.chance(2, 3) ? kAl : rng_.below(15); }

  // ================= ARM state =================
  void mov_imm(unsigned rd, uint32_t v) {
    uint32_t f = 0;
    arm_imm(v, f);
    arm(0xE3A00000 | rd << 12 | f);
  }
  // A register holding the data area's address plus `off` (a multiple of 16 below 4096).
  unsigned arm_base(uint32_t off, uint32_t except = 0) {
    unsigned rb = dst(except);
    uint32_t f = 0;
    arm_imm(off, f);
    arm(0xE2800000 | kBase << 16 | rb << 12 | f);
    return rb;
  }
  uint32_t base_off() { return 16 * rng_.range(16, 112); }  // 256..1792: room for +-255

  void top_arm() {
    const uint32_t r = rng_.below(100);
    if (r < 5) arm_loop();
    else if (r < 12) arm_skip();
    else if (r < 14) arm_patch(true);
    else if (r < 16) arm_patch(false);
    else if (r < 18) arm_mode();
    else if (r < 19 && mode_ != 0x1F) arm_spsr();
    else if (r < 21) arm_call();
    else simple_arm();
  }

  void simple_arm() {
    const uint32_t r = rng_.below(100);
    if (r < 38) arm_dp();
    else if (r < 48) arm_mul();
    else if (r < 62) arm_ldst();
    else if (r < 72) arm_half();
    else if (r < 80) arm_block();
    else if (r < 84) arm_swp();
    else if (r < 92) arm_psr();
    else if (r < 94) arm_literal();
    else if (r < 95 && !(kept_ & bit(kLr))) arm_swi();
    else if (r < 96 && !(kept_ & bit(kLr))) arm(0xE7F000F0 | (rng_.word() & 0x000FFF0F));   // undefined
    else arm_dp();
  }
  // SWI numbers the reference machine's semihosting would take are kept for the batch's exit.
  void arm_swi() {
    const uint32_t c = cond(), n = rng_.chance(1, 2) ? rng_.below(256) : rng_.word() & 0xFFFFFF;
    arm(c << 28 | 0x0F000000 | (n == 0x123456 ? 0 : n));
  }

  // Data processing: every opcode, S or not, immediate (rotated or not), shift by an immediate
  // (RRX and the shifts by 32 included) or by a register (amounts 0, 1..31, 32, above 32).
  // `single`: exactly one instruction (no MOV setting up a shift register first);
  // `imm_only`: with an immediate operand.
  void arm_dp(bool single = false, bool imm_only = false) {
    const uint32_t op = rng_.below(16);
    const bool test = op >= 8 && op <= 11, unary = op == 13 || op == 15;
    const uint32_t s = test || rng_.chance(1, 2);
    const uint32_t form = imm_only ? 0 : rng_.below(3);  // immediate, immediate shift, register shift
    unsigned rs = 0;
    if (form == 2) {
      if (!single && rng_.chance(1, 2)) {
        rs = dst();
        mov_imm(rs, rng_.pick<uint32_t>({0, 1, 2, 7, 8, 16, 31, 32, 33, 64, 255, rng_.below(256)}));
      } else {
        rs = src();
      }
    }
    const uint32_t c = cond();
    const unsigned rd = test ? 0 : dst();
    const unsigned rn = unary ? 0 : (form != 2 && rng_.chance(1, 12) ? kPc : src());
    uint32_t op2 = 0, imm = 0;
    if (form == 0) {
      imm = 1;
      const uint32_t rot = rng_.chance(1, 2) ? 0 : rng_.below(16);
      op2 = rot << 8 | rng_.byte();
    } else {
      const unsigned rm = form == 1 && rng_.chance(1, 12) ? kPc : src();
      const uint32_t type = rng_.below(4);
      if (form == 1) op2 = rng_.pick<uint32_t>({0, 1, 31, rng_.below(32), rng_.below(32)}) << 7 | type << 5 | rm;
      else op2 = rs << 8 | type << 5 | 1u << 4 | rm;
    }
    arm(c << 28 | imm << 25 | op << 21 | s << 20 | rn << 16 | rd << 12 | op2);
  }

  // Clears flags the architecture leaves meaningless, keeping the others.
  void arm_clear_flags(uint32_t mask_imm) {
    const unsigned t = dst();
    arm(0xE10F0000 | t << 12);                        // MRS t, CPSR
    arm(0xE3C00000 | t << 16 | t << 12 | mask_imm);   // BIC t, t, #flags
    arm(0xE128F000 | t);                              // MSR CPSR_f, t
  }

  void arm_mul() {
    const uint32_t kind = rng_.below(6);  // MUL MLA UMULL UMLAL SMULL SMLAL
    const uint32_t s = rng_.chance(1, 2), c = cond();
    if (kind < 2) {
      const unsigned rd = dst(), rm = src(bit(rd)), rs = src(), rn = kind == 1 ? src() : 0;
      arm(c << 28 | (kind == 1 ? 1u : 0u) << 21 | s << 20 | rd << 16 | rn << 12 | rs << 8 | 0x90 | rm);
      if (s) arm_clear_flags(0x202);  // C
    } else {
      const unsigned lo = dst(), hi = dst(bit(lo)), rm = src(bit(lo) | bit(hi)), rs = src();
      const uint32_t sign = kind >= 4, acc = kind == 3 || kind == 5;
      arm(c << 28 | 0x00800000 | sign << 22 | acc << 21 | s << 20 | hi << 16 | lo << 12 | rs << 8 |
          0x90 | rm);
      if (s) arm_clear_flags(0x203);  // C and V
    }
  }

  // Pre- or post-indexed, up or down, with or without writeback; the base is rewritten before
  // each access, so a writeback never walks out of the data area.
  struct Index {
    uint32_t p, u, w;
    bool writeback() const { return !p || w; }
  };
  Index index() {
    Index x{rng_.chance(2, 3), rng_.chance(1, 2), 0};
    if (x.p) x.w = rng_.chance(1, 3);
    return x;
  }

  void arm_ldst() {
    const uint32_t load = loads_only_ || rng_.chance(1, 2), byte = rng_.chance(1, 3);
    const Index x = index();
    const unsigned rb = arm_base(base_off());
    uint32_t offset = 0, reg = 0;
    unsigned rm = 0;
    if (rng_.chance(1, 3)) {
      // Register offset, scaled: the value is chosen so that the offset stays small and aligned.
      reg = 1;
      rm = dst(bit(rb));
      const uint32_t type = rng_.below(3);  // LSL LSR ASR
      uint32_t amount = 0, v = 0;
      if (type == 0) {
        amount = rng_.below(3);
        v = (byte ? rng_.below(256) : 4 * rng_.below(64)) >> amount;
      } else if (rng_.chance(1, 4)) {
        amount = 0;  // encodes a shift by 32: a small positive value shifts to 0
        v = rng_.below(256);
      } else {
        amount = rng_.range(1, 4);
        v = (byte ? rng_.below(16) : 4 * rng_.below(4)) << amount;
      }
      mov_imm(rm, v);
      offset = amount << 7 | type << 5 | rm;
    } else {
      offset = byte ? rng_.below(256) : 4 * rng_.below(64);
    }
    const uint32_t except = x.writeback() ? bit(rb) : 0;
    const unsigned rd = load ? dst(except) : src(except);
    arm(cond() << 28 | 0x04000000 | reg << 25 | x.p << 24 | x.u << 23 | byte << 22 | x.w << 21 |
        load << 20 | rb << 16 | rd << 12 | offset);
  }

  void arm_half() {
    const uint32_t kind = loads_only_ ? rng_.range(1, 3) : rng_.below(4);  // STRH LDRH LDRSB LDRSH
    const uint32_t load = kind != 0, sh = kind == 2 ? 2 : kind == 3 ? 3 : 1;
    const bool half = kind != 2;
    const Index x = index();
    const unsigned rb = arm_base(base_off());
    const uint32_t off = half ? 2 * rng_.below(128) : rng_.below(256);
    uint32_t imm = 1, low = (off >> 4) << 8 | (off & 15);
    if (rng_.chance(1, 3)) {
      const unsigned rm = dst(bit(rb));
      mov_imm(rm, off);
      imm = 0;
      low = rm;
    }
    const uint32_t except = x.writeback() ? bit(rb) : 0;
    const unsigned rd = load ? dst(except) : src(except);
    arm(cond() << 28 | x.p << 24 | x.u << 23 | imm << 22 | x.w << 21 | load << 20 | rb << 16 |
        rd << 12 | low | 0x90 | sh << 5);
  }

  // LDM/STM of all four modes, with and without writeback.
  void arm_block() {
    const uint32_t load = loads_only_ || rng_.chance(1, 2), p = rng_.chance(1, 2), u = rng_.chance(1, 2),
                   w = rng_.chance(1, 2);
    const unsigned rb = arm_base(16 * rng_.range(32, 96));
    const uint32_t allowed = load ? writable() : 0x7FFF;
    uint32_t list = rng_.word() & allowed;
    if (rng_.chance(1, 3)) list &= rng_.word();  // shorter lists too
    if (w && (list & bit(rb)) && (load || (list & (bit(rb) - 1)))) list &= ~bit(rb);
    if (list == 0) list = bit(pick_from(allowed & ~bit(rb)));
    arm(cond() << 28 | 0x08000000 | p << 24 | u << 23 | w << 21 | load << 20 | rb << 16 | list);
  }

  void arm_swp() {
    if (loads_only_) return arm_ldst();
    const uint32_t byte = rng_.chance(1, 2);
    const unsigned rn = arm_base(base_off());
    const unsigned rd = dst(bit(rn)), rm = src(bit(rn));
    arm(cond() << 28 | 0x01000090 | byte << 22 | rn << 16 | rd << 12 | rm);
  }

  void arm_psr() {
    switch (rng_.below(3)) {
      case 0: {                                                                // MRS
        const uint32_t c = cond();
        arm(c << 28 | 0x010F0000 | dst() << 12);
        break;
      }
      case 1: {                                                                // MSR CPSR_f, #
        const uint32_t c = cond();
        arm(c << 28 | 0x0328F200 | rng_.below(16));
        break;
      }
      default: {                                                               // MSR CPSR_f, Rm
        const unsigned rm = dst();
        arm(0xE2000000 | src() << 16 | rm << 12 | 0x20F);  // AND rm, rn, #0xF0000000
        arm(cond() << 28 | 0x0128F000 | rm);
      }
    }
  }

  // A load from the code just ahead (PC-relative, as literal pools are read).
  void arm_literal() {
    const uint32_t c = cond(), rd = dst();
    arm(c << 28 | 0x059F0000 | rd << 12 | 4 * rng_.below(8));
  }

  // A forward branch (B or BL, any condition) over a few instructions.
  void arm_skip() {
    const uint32_t c = rng_.chance(1, 4) ? kAl : rng_.below(15), link = rng_.chance(1, 6);
    const size_t br = arm(0);
    const uint32_t from = p_.units[br].addr;
    for (unsigned k = rng_.below(5); k > 0; --k) simple_arm();
    patch(br, c << 28 | 0x0A000000 | link << 24 | (((pc_ - from - 8) / 4) & 0xFFFFFF));
  }

  // A counted loop: MOV rc, #n; body; SUBS rc, rc, #1; BNE body.
  void arm_loop() {
    const unsigned rc = pick_from(writable() & 0x1FFF);
    kept_ |= bit(rc);
    mov_imm(rc, rng_.pick<uint32_t>({1, 2, 3, 4, 5, 17, 40}));
    const uint32_t head = pc_;
    for (unsigned k = rng_.range(1, 6); k > 0; --k) rng_.chance(1, 6) ? arm_inner_skip() : simple_arm();
    arm(0xE2500001 | rc << 16 | rc << 12);
    arm(0x1A000000 | (uint32_t(back(head, 8) / 4) & 0xFFFFFF));
    kept_ &= ~bit(rc);
  }
  void arm_inner_skip() {
    const size_t br = arm(0);
    const uint32_t from = p_.units[br].addr, c = rng_.below(15);
    for (unsigned k = rng_.range(1, 3); k > 0; --k) simple_arm();
    patch(br, c << 28 | 0x0A000000 | (((pc_ - from - 8) / 4) & 0xFFFFFF));
  }


  // The word `emit` would write here, without writing it.
  template <class F>
  uint32_t peek(F emit) {
    const uint32_t pc = pc_;
    const size_t n = p_.units.size();
    emit();
    const uint32_t w = p_.units[n].word;
    p_.units.resize(n);
    pc_ = pc;
    return w;
  }

  // Code that rewrites itself, as loaders and patchers do: a store puts a new instruction Y over
  // the instruction X at T. Backward (a loop of two passes): X runs in the first pass, the store
  // after it replaces it, and Y runs in the second; the store hits code of its own block that
  // ran moments ago. Forward: the store replaces X a few instructions ahead, so only Y runs; a
  // branch to the next instruction follows the store, because QEMU finishes the translation
  // block it is in with the code as it was (an ARM7TDMI has fetched only two instructions
  // ahead, and the branch refetches).
  void arm_patch(bool backward) {
    const uint32_t how = rng_.below(6);  // STR STRB STRH STM SWP SWPB
    const bool part = how == 1 || how == 2 || how == 5;  // a byte or halfword of the word
    const unsigned rb = dst(bit(kLr)), rv = dst(bit(kLr) | bit(rb));
    unsigned rc = 0;
    kept_ |= bit(rb) | bit(rv);
    if (backward) {
      rc = pick_from(writable() & 0x1FFF);
      kept_ |= bit(rc);
      mov_imm(rc, 2);
    }
    const uint32_t head = pc_;
    // X, and Y differing from it only where the store writes: a partial store needs X with an
    // immediate operand, whose low byte (the immediate) or halfword (Rd and the operand) it
    // replaces.
    const uint32_t x = peek([&] { arm_dp(true, part); });
    const uint32_t op = x >> 21 & 15;
    uint32_t y;
    if (how == 1 || how == 5) y = (x & ~0xFFu) | rng_.byte();
    else if (how == 2) {
      const uint32_t rd = op >= 8 && op <= 11 ? 0 : dst(), rot = rng_.below(16);
      y = (x & 0xFFFF0000u) | rd << 12 | rot << 8 | rng_.byte();
    }
    else y = peek([&] { arm_dp(true); });
    mov_imm(rv, y & 0xFF);
    for (int k = 8; k < 32; k += 8) {
      uint32_t f = 0;
      arm_imm(y & (0xFFu << k), f);
      arm(0xE3800000 | rv << 16 | rv << 12 | f);  // ORR rv, rv, #byte
    }
    const uint32_t swap = how >= 4 ? dst() : 0;   // the old word's register
    const uint32_t stores[] = {
        0xE5800000 | rb << 16 | rv << 12,               // STR rv, [rb]
        0xE5C00000 | rb << 16 | rv << 12,               // STRB rv, [rb]
        0xE1C000B0 | rb << 16 | rv << 12,               // STRH rv, [rb]
        0xE8800000 | rb << 16 | bit(rv),                // STMIA rb, {rv}
        0xE1000090 | rb << 16 | swap << 12 | rv,        // SWP swap, rv, [rb]
        0xE1400090 | rb << 16 | swap << 12 | rv,        // SWPB swap, rv, [rb]
    };
    if (backward) {
      arm(0xE24F0004 | rb << 12);             // SUB rb, pc, #4: the next instruction
      arm(x);
      arm(stores[how]);
      arm(0xE2500001 | rc << 16 | rc << 12);  // SUBS rc, rc, #1
      arm(0x1A000000 | (uint32_t(back(head, 8) / 4) & 0xFFFFFF));
      kept_ &= ~bit(rc);
    } else {
      const uint32_t gap = rng_.range(2, 4);
      arm(0xE28F0000 | rb << 12 | 4 * (gap + 1));  // ADD rb, pc, #: T
      arm(stores[how]);
      arm(0xEAFFFFFF);                              // B to the next instruction
      for (uint32_t k = 0; k < gap; ++k) arm_dp(true);
      arm(x);                                       // replaced before it runs
    }
    kept_ &= ~(bit(rb) | bit(rv));
  }

  // A subroutine call: BL over a branch to the subroutine just after it, which returns with
  // LDMIA sp!, {..., pc} (its entry pushed lr), MOV pc, lr or BX lr; or an interworking call
  // (MOV lr, pc; BX) of a Thumb subroutine that returns with BX lr. A subroutine returning
  // through lr keeps it: no SWI or undefined instruction (their entry writes lr in SVC and
  // undefined mode).
  void arm_call() {
    const uint32_t kind = rng_.below(4);
    if (kind == 0 && sp_off_ - 4 * 9 < kSpLow) return simple_arm();
    if (kind == 3) {
      const unsigned rx = dst(bit(kLr));
      arm(0xE28F0009 | rx << 12);    // ADD rx, pc, #9: the Thumb subroutine, bit 0 set
      arm(0xE1A0E00F);               // MOV lr, pc: the B below
      arm(0xE12FFF10 | rx);          // BX rx
      const size_t skip = arm(0);    // B after
      kept_ |= bit(kLr);
      cur_ = State::Thumb;
      for (unsigned k = rng_.range(1, 8); k > 0; --k) simple_thumb();
      thumb(0x4770);                 // BX lr
      if (pc_ % 4) thumb(kThumbNop);
      cur_ = State::Arm;
      kept_ &= ~bit(kLr);
      patch(skip, arm_branch_word(p_.units[skip].addr, pc_));
      return;
    }
    arm(0xEB000000);                 // BL: the subroutine after the B
    const size_t skip = arm(0);      // B after
    if (kind == 0) {
      const uint32_t list = (rng_.word() & writable() & 0xFF) | bit(kLr);
      const int bytes = 4 * std::popcount(list);
      arm(0xE92D0000 | list);        // STMDB sp!, {..., lr}
      sp_off_ -= bytes;
      loads_only_ = true;            // the return address on the stack stays as pushed
      for (unsigned k = rng_.range(1, 8); k > 0; --k) simple_arm();
      loads_only_ = false;
      arm(0xE8BD0000 | (list & ~bit(kLr)) | bit(kPc));  // LDMIA sp!, {..., pc}
      sp_off_ += bytes;
    } else {
      kept_ |= bit(kLr);
      for (unsigned k = rng_.range(1, 8); k > 0; --k) simple_arm();
      arm(kind == 1 ? 0xE1A0F00E : 0xE12FFF1E);  // MOV pc, lr / BX lr
      kept_ &= ~bit(kLr);
    }
    patch(skip, arm_branch_word(p_.units[skip].addr, pc_));
  }
  static uint32_t arm_branch_word(uint32_t from, uint32_t to) {
    return 0xEA000000 | ((uint32_t(int32_t(to - from - 8) / 4)) & 0xFFFFFF);
  }

  // The SPSR of the current mode written whole (a mode, T, I, F, then the flags) and read back,
  // later perhaps after an exception has replaced it.
  void arm_spsr() {
    const uint32_t mode = rng_.pick<uint32_t>({0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F});
    const uint32_t control = 0xC0 | mode | (rng_.chance(1, 2) ? 0x20u : 0u);
    arm(0xE36FF000 | control);                   // MSR SPSR_fsxc, #control
    arm(0xE368F200 | rng_.below(16));            // MSR SPSR_f, #flags
    const uint32_t c = cond();
    arm(c << 28 | 0x014F0000 | dst() << 12);     // MRS Rd, SPSR
  }

  // A switch to another privileged mode with MSR. The registers the new mode banks are set
  // before anything reads them, so a program never sees what an earlier one left there: r8..r12
  // (FIQ; r11 is the data area again), the stack pointer (the same offset in the data area) and
  // the link register.
  void arm_mode() {
    const uint32_t m = rng_.pick<uint32_t>({0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F});
    const unsigned rt = lo_dst();
    arm(0xE1A0000B | rt << 12);      // MOV rt, r11
    arm(0xE321F0C0 | m);             // MSR CPSR_c, #mode, IRQ and FIQ off
    mode_ = m;
    if (m == 0x11) {
      arm(0xE1A0B000 | rt);          // MOV r11, rt
      for (unsigned r : {8u, 9u, 10u, 12u}) arm_mov_ror(r);
    }
    uint32_t f = 0;
    arm_imm(uint32_t(sp_off_) & ~0xFFu, f);
    arm(0xE28BD000 | f);                                // ADD sp, r11, #hundreds
    arm(0xE28DD000 | (uint32_t(sp_off_) & 0xFF));       // ADD sp, sp, #rest
    arm_mov_ror(kLr);
  }
  void arm_mov_ror(unsigned rd) {  // MOV rd, rX, ROR #k: a low register's value, turned
    const uint32_t k = rng_.below(32);
    arm(0xE1A00060 | rd << 12 | k << 7 | lo_src());
  }

  // ================= Thumb state =================
  void top_thumb() {
    const uint32_t r = rng_.below(100);
    if (r < 5) thumb_loop();
    else if (r < 12) thumb_skip();
    else if (r < 17) thumb_stack();
    else if (r < 19) thumb_patch(true);
    else if (r < 21) thumb_patch(false);
    else if (r < 24) thumb_call();
    else simple_thumb();
  }

  void simple_thumb() {
    const uint32_t r = rng_.below(100);
    if (r < 10) thumb_shift_imm();
    else if (r < 18) thumb_addsub();
    else if (r < 28) thumb_imm8();
    else if (r < 48) thumb_alu();
    else if (r < 55) thumb_hi();
    else if (r < 58) thumb_rd_imm(0x4800, 32);  // LDR Rd, [PC, #]
    else if (r < 66) thumb_ldst_reg();
    else if (r < 78) thumb_ldst_imm();
    else if (r < 83) thumb_sp_ldst();
    else if (r < 87) thumb_rd_imm(rng_.chance(1, 2) ? 0xA800 : 0xA000, 256);  // ADD Rd, SP/PC, #
    else if (r < 93) thumb_block();
    else if (r < 94 && !(kept_ & bit(kLr))) thumb(0xDF00 | thumb_swi_comment());  // SWI
    else if (r < 95 && !(kept_ & bit(kLr))) thumb(0xDE00 | rng_.below(256));      // undefined
    else thumb_alu();
  }

  uint32_t thumb_swi_comment() {
    const uint32_t c = rng_.below(256);
    return c == 0xAB ? 0 : c;
  }

  // One instruction of the formats that only compute (the words code patching writes).
  void thumb_single() {
    switch (rng_.below(4)) {
      case 0: thumb_shift_imm(); break;
      case 1: thumb_addsub(); break;
      case 2: thumb_imm8(); break;
      default: {
        uint32_t op = rng_.below(16);
        if (op == 13) op = 12;  // no MUL: its C flag would need the CMP after it
        const bool reads_only = op == 8 || op == 10 || op == 11;
        const unsigned rs = lo_src(), rd = reads_only ? lo_src() : lo_dst();
        thumb(0x4000 | op << 6 | rs << 3 | rd);
      }
    }
  }
  // LSL, LSR, ASR by an immediate; ADD/SUB of a register or a 3-bit immediate; a format with
  // Rd in bits 10..8 and an immediate below `n`.
  void thumb_shift_imm() {
    const uint32_t op = rng_.below(3), imm = rng_.below(32), rs = lo_src();
    thumb(op << 11 | imm << 6 | rs << 3 | lo_dst());
  }
  void thumb_addsub() {
    const uint32_t op = rng_.below(4), rn = rng_.below(8), rs = lo_src();
    thumb(0x1800 | op << 9 | rn << 6 | rs << 3 | lo_dst());
  }
  void thumb_rd_imm(uint32_t base, uint32_t n) {
    const uint32_t rd = lo_dst();
    thumb(base | rd << 8 | rng_.below(n));
  }

  void thumb_imm8() {
    const uint32_t op = rng_.below(4);  // MOV CMP ADD SUB
    const unsigned rd = op == 1 ? lo_src() : lo_dst();
    thumb(0x2000 | op << 11 | rd << 8 | rng_.byte());
  }

  void thumb_alu() {
    const uint32_t op = rng_.below(16);
    if (op == 13) return thumb_mul();
    const bool reads_only = op == 8 || op == 10 || op == 11;  // TST CMP CMN
    unsigned rs = lo_src();
    const bool shift = op == 2 || op == 3 || op == 4 || op == 7;
    if (shift && rng_.chance(1, 2)) {
      rs = lo_dst();
      thumb(0x2000 | rs << 8 | rng_.pick<uint32_t>({0, 1, 7, 16, 31, 32, 33, 255, rng_.below(256)}));
    }
    const unsigned rd = reads_only ? lo_src() : lo_dst();
    thumb(0x4000 | op << 6 | rs << 3 | rd);
  }

  // MUL leaves C meaningless: a CMP sets every flag again before anything reads C; in between,
  // a branch on Z or N sees the product's flags.
  void thumb_mul() {
    const unsigned rd = lo_dst(), rm = lo_src(bit(rd));
    thumb(0x4340 | rm << 3 | rd);
    if (rng_.chance(1, 2)) {
      thumb(0xD000 | rng_.pick<uint32_t>({0, 1, 4, 5}) << 8 | 0);  // B{EQ,NE,MI,PL} over one
      const uint32_t rx = lo_dst();
      thumb(0x2000 | rx << 8 | rng_.byte());                          // MOV Rd, #: keeps C
    }
    const uint32_t a = lo_src(), b = lo_src();
    thumb(0x4280 | a << 3 | b);  // CMP
  }

  // ADD, CMP, MOV with a high register on at least one side.
  void thumb_hi() {
    const uint32_t op = rng_.below(3);
    unsigned rd, rs;
    if (op == 1) {
      rd = src();
      rs = rd < 8 ? 8 + rng_.below(7) : src();  // r8..r14
    } else {
      rd = dst();
      rs = rng_.chance(1, 10) ? kPc : src();
      if (rd < 8 && rs < 8) rs = 8 + rng_.below(8);
    }
    thumb(0x4400 | op << 8 | (rd >> 3) << 7 | (rs >> 3) << 6 | (rs & 7) << 3 | (rd & 7));
  }

  // A low register holding an address in the data area with `room` bytes above it.
  unsigned thumb_base(uint32_t room, uint32_t except = 0) {
    const unsigned rb = lo_dst(except);
    const int top = int(kDataBytes) - int(room) - sp_off_;  // largest SP-relative offset
    if (top >= 0 && rng_.chance(2, 3)) {
      thumb(0xA800 | rb << 8 | rng_.below(uint32_t(std::min(top / 4, 255)) + 1));  // ADD rb, SP, #
    } else {
      thumb(0x4658 | rb);                               // MOV rb, r11
      thumb(0x3000 | rb << 8 | 4 * rng_.below(64));     // ADD rb, #imm8
    }
    return rb;
  }

  void thumb_ldst_reg() {
    const uint32_t kind = loads_only_ ? rng_.pick<uint32_t>({2, 3, 5, 6, 7}) : rng_.below(8);
    // STR STRB LDR LDRB, STRH LDSB LDRH LDSH
    const unsigned rb = thumb_base(256);
    const unsigned ro = lo_dst(bit(rb));
    const bool word = kind == 0 || kind == 2, half = kind == 4 || kind == 6 || kind == 7;
    thumb(0x2000 | ro << 8 | (word ? 4 * rng_.below(64) : half ? 2 * rng_.below(128) : rng_.below(256)));
    const bool load = kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 7;
    const unsigned rd = load ? lo_dst() : lo_src();
    const uint32_t op = kind < 4 ? 0x5000 | (kind >> 1) << 11 | (kind & 1) << 10
                                 : 0x5200 | ((kind - 4) >> 1) << 11 | ((kind - 4) & 1) << 10;
    thumb(op | ro << 6 | rb << 3 | rd);
  }

  void thumb_ldst_imm() {
    const uint32_t kind = rng_.below(3);  // word, byte, halfword
    const uint32_t load = loads_only_ || rng_.chance(1, 2);
    const unsigned rb = thumb_base(128);
    const unsigned rd = load ? lo_dst() : lo_src();
    const uint32_t imm = rng_.below(32);
    if (kind == 2) thumb(0x8000 | load << 11 | imm << 6 | rb << 3 | rd);
    else thumb(0x6000 | kind << 12 | load << 11 | imm << 6 | rb << 3 | rd);
  }

  void thumb_sp_ldst() {
    const uint32_t load = loads_only_ || rng_.chance(1, 2);
    const uint32_t max = std::min<uint32_t>(255, (kDataBytes - 4 - uint32_t(sp_off_)) / 4);
    const uint32_t rd = load ? lo_dst() : lo_src();
    thumb(0x9000 | load << 11 | rd << 8 | rng_.below(max + 1));
  }

  void thumb_block() {
    const uint32_t load = loads_only_ || rng_.chance(1, 2);
    const unsigned rb = thumb_base(32);
    uint32_t allowed = load ? writable() & 0xFF & ~bit(rb) : 0xFF;
    uint32_t list = rng_.word() & allowed;
    if (!load && (list & bit(rb)) && (list & (bit(rb) - 1))) list &= ~bit(rb);
    if (list == 0) list = bit(pick_from(allowed & ~bit(rb)));
    thumb(0xC000 | load << 11 | rb << 8 | list);
  }

  // PUSH, POP and ADD SP: only at the top level, so the stack pointer is known at every point.
  void thumb_stack() {
    const uint32_t kind = rng_.below(3);
    if (kind == 2) {
      const int words = int(rng_.range(1, 16));
      bool down = rng_.chance(1, 2);
      if (down && sp_off_ - 4 * words < kSpLow) down = false;
      if (!down && sp_off_ + 4 * words > kSpHigh) down = true;
      thumb(0xB000 | (down ? 0x80u : 0u) | uint32_t(words));
      sp_off_ += down ? -4 * words : 4 * words;
      return;
    }
    uint32_t list = rng_.word() & (kind == 0 ? 0xFF : writable() & 0xFF);
    const uint32_t lr = kind == 0 && rng_.chance(1, 3);
    if (list == 0 && !lr) list = 1u << rng_.below(8);
    const int bytes = 4 * (std::popcount(list) + int(lr));
    if (kind == 0 && sp_off_ - bytes >= kSpLow) {
      thumb(0xB400 | lr << 8 | list);  // PUSH
      sp_off_ -= bytes;
    } else if (kind == 1 && sp_off_ + bytes <= kSpHigh) {
      thumb(0xBC00 | list);  // POP
      sp_off_ += bytes;
    } else {
      simple_thumb();
    }
  }

  // A forward conditional branch, B or BL over a few instructions.
  void thumb_skip() {
    const uint32_t kind = rng_.below(8);  // 0..5 conditional, 6 B, 7 BL
    const size_t br = thumb(0);
    const size_t br2 = kind == 7 ? thumb(0) : 0;
    const uint32_t from = p_.units[br].addr, c = rng_.below(14);
    for (unsigned k = rng_.below(5); k > 0; --k) simple_thumb();
    const uint32_t off = (pc_ - from - 4) / 2;
    if (kind < 6) {
      patch(br, 0xD000 | c << 8 | (off & 0xFF));
    } else if (kind == 6) {
      patch(br, 0xE000 | (off & 0x7FF));
    } else {
      patch(br, 0xF000 | ((off >> 11) & 0x7FF));
      patch(br2, 0xF800 | (off & 0x7FF));
    }
  }

  void thumb_loop() {
    const unsigned rc = lo_dst();
    kept_ |= bit(rc);
    thumb(0x2000 | rc << 8 | rng_.pick<uint32_t>({1, 2, 3, 4, 5, 17, 40}));  // MOV rc, #n
    const uint32_t head = pc_;
    for (unsigned k = rng_.range(1, 6); k > 0; --k) {
      if (rng_.chance(1, 6)) {
        const size_t br = thumb(0);
        const uint32_t from = p_.units[br].addr, c = rng_.below(14);
        for (unsigned j = rng_.range(1, 3); j > 0; --j) simple_thumb();
        patch(br, 0xD000 | c << 8 | (((pc_ - from - 4) / 2) & 0xFF));
      } else {
        simple_thumb();
      }
    }
    thumb(0x3801 | rc << 8);                                  // SUB rc, #1
    thumb(0xD100 | (uint32_t(back(head, 4) / 2) & 0xFF));  // BNE head
    kept_ &= ~bit(rc);
  }


  // A subroutine call: BL over a branch to the subroutine just after it, which returns with
  // POP {..., pc} (its entry pushed lr; ARMv4T's POP stays in Thumb state) or BX lr.
  void thumb_call() {
    const bool pushes = rng_.chance(1, 2);
    if (pushes && sp_off_ - 4 * 9 < kSpLow) return simple_thumb();
    thumb(0xF000);                   // BL: the subroutine after the B
    thumb(0xF801);
    const size_t skip = thumb(0);    // B after
    if (pushes) {
      const uint32_t list = rng_.word() & writable() & 0xFF;
      const int bytes = 4 * (std::popcount(list) + 1);
      thumb(0xB500 | list);          // PUSH {..., lr}
      sp_off_ -= bytes;
      loads_only_ = true;            // the return address on the stack stays as pushed
      for (unsigned k = rng_.range(1, 8); k > 0; --k) simple_thumb();
      loads_only_ = false;
      thumb(0xBD00 | list);          // POP {..., pc}
      sp_off_ += bytes;
    } else {
      kept_ |= bit(kLr);
      for (unsigned k = rng_.range(1, 8); k > 0; --k) simple_thumb();
      thumb(0x4770);                 // BX lr
      kept_ &= ~bit(kLr);
    }
    patch(skip, 0xE000 | (((pc_ - p_.units[skip].addr - 4) / 2) & 0x7FF));
  }

  // The Thumb form of arm_patch: STRH of a halfword built in rv.
  void thumb_patch(bool backward) {
    const uint32_t how = rng_.below(4);  // STRH STRB STR STMIA
    const bool word = how >= 2;          // X and Y are two instructions each
    const unsigned rb = lo_dst(), rv = lo_dst(bit(rb));
    unsigned rc = 0;
    kept_ |= bit(rb) | bit(rv);
    if (backward) {
      rc = lo_dst();
      kept_ |= bit(rc);
      thumb(0x2002 | rc << 8);  // MOV rc, #2
    }
    const uint32_t head = pc_;
    auto one = [&] { return peek([&] { thumb_single(); }); };
    uint32_t x, y;
    if (word) {  // drawn one after the other, in this order
      x = one();
      x |= one() << 16;
      y = one();
      y |= one() << 16;
    } else if (how == 1) {  // STRB replaces the immediate of a MOV/CMP/ADD/SUB #imm8
      x = peek([&] { thumb_imm8(); });
      y = (x & 0xFF00) | rng_.byte();
    } else {
      x = one();
      y = one();
    }
    thumb(0x2000 | rv << 8 | (y >> (word ? 24 : 8) & 0xFF));  // MOV rv, #top byte
    for (int k = word ? 16 : 0; k >= 0; k -= 8) {
      thumb(0x0200 | rv << 3 | rv);                          // LSL rv, rv, #8
      thumb(0x3000 | rv << 8 | (y >> k & 0xFF));             // ADD rv, #next byte
    }
    const uint32_t stores[] = {0x8000u | rb << 3 | rv, 0x7000u | rb << 3 | rv,  // STRH, STRB [rb]
                               0x6000u | rb << 3 | rv, 0xC000u | rb << 8 | bit(rv)};  // STR, STMIA
    auto emit_x = [&] {
      thumb(x & 0xFFFF);
      if (word) thumb(x >> 16);
    };
    const uint32_t b = pc_, base = (b + 4) & ~3u;
    if (backward) {
      thumb(0xA000 | rb << 8);                // ADD rb, pc, #0: T
      if (pc_ != base) thumb(kThumbNop);
      emit_x();
      thumb(stores[how]);
      thumb(0x3801 | rc << 8);                // SUB rc, #1
      thumb(0xD100 | (uint32_t(back(head, 4) / 2) & 0xFF));  // BNE head
      kept_ &= ~bit(rc);
    } else {
      const size_t add = thumb(0);            // ADD rb, pc, #: T, once T is placed
      thumb(stores[how]);
      thumb(0xE7FF);                          // B to the next instruction
      for (uint32_t k = rng_.range(1, 4); k > 0; --k) thumb_single();
      if (pc_ % 4) thumb(kThumbNop);
      patch(add, 0xA000 | rb << 8 | (pc_ - base) / 4);
      emit_x();                               // replaced before it runs
    }
    kept_ &= ~(bit(rb) | bit(rv));
  }

  // ================= between the states =================
  void switch_to(State want) {
    if (want == State::Thumb) {
      const unsigned rx = dst();
      arm(0xE28F0001 | rx << 12);  // ADD rx, pc, #1: the Thumb code after the BX
      arm(0xE12FFF10 | rx);        // BX rx
    } else if (rng_.chance(1, 2)) {
      if (pc_ % 4) thumb(kThumbNop);
      thumb(0x4778);      // BX pc: ARM state, two halfwords on
      thumb(kThumbNop);
    } else {
      const unsigned rx = lo_dst();
      const uint32_t b = pc_, target = (b + 4 + 3) & ~3u;
      thumb(0xA000 | rx << 8 | (target - ((b + 4) & ~3u)) / 4);  // ADD rx, pc, #: the ARM code
      thumb(0x4700 | rx << 3);                                   // BX rx
      while (pc_ != target) thumb(kThumbNop);
    }
    cur_ = want;
  }

  Rng rng_;
  std::vector<uint8_t>& mem_;
  Program& p_;
  uint32_t pc_;
  uint32_t slot_;
  size_t max_items_;
  State cur_ = State::Arm;
  uint32_t mode_ = 0x13;  // the processor mode the code being generated runs in
  bool loads_only_ = false;  // no stores: a return address is on the stack
  uint32_t kept_ = 0;    // registers the code being generated must not write (a loop's counter, ...)
  int sp_off_ = kSpStart;
};

}  // namespace

Program generate(uint64_t seed, State state, uint32_t at, uint32_t slot, std::vector<uint8_t>& mem,
                 size_t max_items) {
  Program p;
  Gen(seed, state, at, slot, mem, p, max_items).run();
  return p;
}

std::string listing(const Program& p) {
  std::string out;
  char line[64];
  for (const Unit& u : p.units) {
    std::snprintf(line, sizeof line, "  %08x:  %0*x  %s\n", u.addr, u.thumb ? 4 : 8, u.word,
                  u.thumb ? "thumb" : "arm");
    out += line;
  }
  return out;
}

}  // namespace ev40::diff
