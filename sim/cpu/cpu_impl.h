// Internals shared by the core's run loop and its instruction handlers: the handler tables, the
// barrel shifter, flag arithmetic and the memory-access helpers. Not for use outside sim/cpu.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cpu/arm7tdmi.h"
#include "cpu/op_form.h"

#if defined(__GNUC__)
#define EV40_LIKELY(x) __builtin_expect(!!(x), 1)
#define EV40_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define EV40_INLINE inline __attribute__((always_inline))
#define EV40_FLATTEN __attribute__((flatten))
#define EV40_NOINLINE __attribute__((noinline))
#else
#define EV40_NOINLINE
#define EV40_FLATTEN
#define EV40_LIKELY(x) (x)
#define EV40_UNLIKELY(x) (x)
#define EV40_INLINE inline
#endif

// The hand-over from op to op: `EV40_HAND_OVER f(args);` returns what the call returns, as a
// tail call. Native compilers make it one on their own at -O2; WebAssembly has tail calls only
// with its tail-call feature (-mtail-call), and clang uses them there only when told it must.
#if defined(__wasm_tail_call__)
#define EV40_HAND_OVER [[clang::musttail]] return
#else
#define EV40_HAND_OVER return
#endif

namespace ev40 {

// One instruction of a decoded block (see the block cache in arm7tdmi.cpp), decoded once: the
// function that executes it in a block (`fn`: its handler wrapped with the bookkeeping and the
// hand-over to the next op), the handler alone (`h`, for the one-at-a-time path), where its bytes
// are in host memory, the instruction as decoded, its address, and its operands as the handler
// wants them. The operands follow from the instruction and its address alone, so an op whose
// instruction still matches memory is still right. Each block ends with an op whose `fn` returns
// to the run loop and whose `pc` follows the last instruction.
struct DecodedOp;
// `cycles` is the core's cycle count, handed from op to op in a register (see CpuOps::exec).
using ExecFn = void (*)(Arm7tdmi&, DecodedOp*, uint64_t cycles);
using OpFn = void (*)(Arm7tdmi&, const DecodedOp&);
// The quick form of a handler (see CpuOps::exec_quick): true if it did the whole instruction.
using QuickFn = bool (*)(Arm7tdmi&, const DecodedOp&);
struct DecodedOp {
  ExecFn fn;
  OpFn h;
  const uint8_t* src;
  uint32_t instr;
  uint32_t pc;
  uint32_t imm;  // an immediate, offset, register list or target, by form (see the decoders)
  uint8_t d, n, m, s;  // register numbers; `s` is Rs, a shift amount or a small count by form
};
// Fills an op's handlers and operands, and its form, from its instruction and address (op.instr,
// op.pc).
using DecodeFn = void (*)(DecodedOp&, OpForm&);

// What an op's wrapper does around its handler (a set of bits): `Pc` makes current_pc() right
// during the handler (it accesses the bus, raises an exception or calls a hook); `R15` sets r[15]
// to the address + 8 (+ 4 in Thumb) for a handler that reads the PC as a register; `Jump` is for
// a handler that may move the PC (a branch, an exception): the block is left when it did;
// `Cycles` for a handler that adds internal cycles. Ops with none of them (Pure) touch no PC copy
// and not the cycle count in memory at all; the block's exit settles them all.
namespace opk {
constexpr unsigned Pure = 0, Pc = 1, R15 = 2, Jump = 4, Cycles = 8, All = 15, Mem = Pc | Jump | Cycles;
}

// ARM handlers are indexed by instruction bits 27..20 and 7..4; Thumb handlers by bits 15..6.
constexpr uint32_t arm_index(uint32_t instr) {
  return ((instr >> 16) & 0xFF0) | ((instr >> 4) & 0xF);
}
constexpr uint32_t thumb_index(uint32_t instr) { return (instr >> 6) & 0x3FF; }

// Condition table: bit (NZCV) of kCondPass[cond] says whether `cond` passes with those flags.
constexpr std::array<uint16_t, 16> make_cond_table() {
  std::array<uint16_t, 16> t{};
  for (uint32_t cond = 0; cond < 16; ++cond) {
    for (uint32_t f = 0; f < 16; ++f) {
      bool n = f & 8, z = f & 4, c = f & 2, v = f & 1, pass = false;
      switch (cond) {
        case 0x0: pass = z; break;
        case 0x1: pass = !z; break;
        case 0x2: pass = c; break;
        case 0x3: pass = !c; break;
        case 0x4: pass = n; break;
        case 0x5: pass = !n; break;
        case 0x6: pass = v; break;
        case 0x7: pass = !v; break;
        case 0x8: pass = c && !z; break;
        case 0x9: pass = !c || z; break;
        case 0xA: pass = n == v; break;
        case 0xB: pass = n != v; break;
        case 0xC: pass = !z && n == v; break;
        case 0xD: pass = z || n != v; break;
        case 0xE: pass = true; break;
        case 0xF: pass = false; break;  // "never" on ARMv4
      }
      if (pass) t[cond] |= uint16_t(1u << f);
    }
  }
  return t;
}
inline constexpr std::array<uint16_t, 16> kCondPass = make_cond_table();

EV40_INLINE bool cond_passes(uint32_t cond, uint32_t cpsr) {
  return (kCondPass[cond] >> (cpsr >> 28)) & 1;
}

EV40_INLINE uint32_t ror32(uint32_t v, uint32_t n) { return std::rotr(v, int(n & 31)); }

// Barrel shifter, immediate amount (0..31) in the ARM encoding's sense: LSR/ASR #0 mean #32 and
// ROR #0 is RRX. `carry` holds the C flag on entry and the shifter's carry-out on return.
template <uint32_t Type>
EV40_INLINE uint32_t shift_imm(uint32_t v, uint32_t amount, uint32_t& carry) {
  if constexpr (Type == 0) {  // LSL
    if (amount == 0) return v;
    carry = (v >> (32 - amount)) & 1;
    return v << amount;
  } else if constexpr (Type == 1) {  // LSR
    if (amount == 0) { carry = v >> 31; return 0; }
    carry = (v >> (amount - 1)) & 1;
    return v >> amount;
  } else if constexpr (Type == 2) {  // ASR
    if (amount == 0) { carry = v >> 31; return uint32_t(int32_t(v) >> 31); }
    carry = (v >> (amount - 1)) & 1;
    return uint32_t(int32_t(v) >> amount);
  } else {  // ROR, RRX
    if (amount == 0) {
      uint32_t res = (carry << 31) | (v >> 1);
      carry = v & 1;
      return res;
    }
    carry = (v >> (amount - 1)) & 1;
    return ror32(v, amount);
  }
}

// Barrel shifter, amount from a register (bottom byte, 0..255).
template <uint32_t Type>
EV40_INLINE uint32_t shift_reg(uint32_t v, uint32_t amount, uint32_t& carry) {
  if (amount == 0) return v;
  if constexpr (Type == 0) {  // LSL
    if (amount < 32) { carry = (v >> (32 - amount)) & 1; return v << amount; }
    carry = amount == 32 ? (v & 1) : 0;
    return 0;
  } else if constexpr (Type == 1) {  // LSR
    if (amount < 32) { carry = (v >> (amount - 1)) & 1; return v >> amount; }
    carry = amount == 32 ? (v >> 31) : 0;
    return 0;
  } else if constexpr (Type == 2) {  // ASR
    if (amount < 32) { carry = (v >> (amount - 1)) & 1; return uint32_t(int32_t(v) >> amount); }
    carry = v >> 31;
    return uint32_t(int32_t(v) >> 31);
  } else {  // ROR
    amount &= 31;
    if (amount == 0) { carry = v >> 31; return v; }
    carry = (v >> (amount - 1)) & 1;
    return ror32(v, amount);
  }
}

EV40_INLINE uint32_t nz_of(uint32_t res) {
  return (res & psr::N) | (res == 0 ? psr::Z : 0u);
}

// Results and NZCV of the adder; `c`/`v` are 0 or 1.
EV40_INLINE uint32_t add_flags(uint32_t a, uint32_t b, uint32_t cin, uint32_t& c, uint32_t& v) {
  uint64_t wide = uint64_t(a) + b + cin;
  uint32_t res = uint32_t(wide);
  c = uint32_t(wide >> 32);
  v = ((~(a ^ b) & (a ^ res)) >> 31);
  return res;
}
// a - b - (1 - cin); the carry is "no borrow".
EV40_INLINE uint32_t sub_flags(uint32_t a, uint32_t b, uint32_t cin, uint32_t& c, uint32_t& v) {
  uint32_t res = a - b - (1 - cin);
  c = uint64_t(a) >= uint64_t(b) + (1 - cin);
  v = (((a ^ b) & (a ^ res)) >> 31);
  return res;
}

// Internal cycles of a multiply by `rs`: 1 to 4 depending on how many of its top bytes are all
// zeros or (signed) all ones; the multiplier stops early on them.
EV40_INLINE uint32_t mul_cycles(uint32_t rs, bool sign_ok) {
  uint32_t m = 4;
  if ((rs & 0xFFFFFF00u) == 0 || (sign_ok && (rs & 0xFFFFFF00u) == 0xFFFFFF00u)) m = 1;
  else if ((rs & 0xFFFF0000u) == 0 || (sign_ok && (rs & 0xFFFF0000u) == 0xFFFF0000u)) m = 2;
  else if ((rs & 0xFF000000u) == 0 || (sign_ok && (rs & 0xFF000000u) == 0xFF000000u)) m = 3;
  return m;
}

// Little-endian values of 1, 2 or 4 bytes in host memory (the guest's byte order).
template <uint32_t kBytes>
EV40_INLINE uint32_t load_host(const uint8_t* p) {
  if constexpr (kBytes == 1) {
    return *p;
  } else if constexpr (kBytes == 2) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return h;
  } else {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
}
template <uint32_t kBytes>
EV40_INLINE void store_host(uint8_t* p, uint32_t v) {
  if constexpr (kBytes == 1) {
    *p = uint8_t(v);
  } else if constexpr (kBytes == 2) {
    const uint16_t h = uint16_t(v);
    std::memcpy(p, &h, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// Access to the core's internals for the run loop and the instruction handlers.
struct CpuOps {
  // Decoders by form: ARM indexed by instruction bits 27..20 and 7..4, Thumb by bits 15..6.
  static const std::array<DecodeFn, 4096> arm_decoders;
  static const std::array<DecodeFn, 1024> thumb_decoders;

  template <bool kThumb>
  static void decode(DecodedOp& op, OpForm& form, uint32_t instr, uint32_t pc) {
    op.instr = instr;
    op.pc = pc;
    form = OpForm{};
    form.instr = instr;
    if constexpr (kThumb) thumb_decoders[thumb_index(instr)](op, form);
    else arm_decoders[arm_index(instr)](op, form);
  }

  // The wrapper of a handler in a decoded block (kKind: opk bits). The instruction is compared
  // with the bytes in memory first (code rewritten since it was decoded, by the program, DMA, the
  // loader or a debugger, is decoded again on the spot); then it costs its sequential fetch,
  // executes if its condition passes, and hands over to the next op of the block while the slice
  // goes on and the PC follows on (a branch, exception or state change ends the block). A
  // hand-over is a tail call; the depth is bounded anyway, by the block's length and by
  // Arm7tdmi::kMaxChain blocks (in a build that makes no tail calls). The cycle
  // count goes from op to op as an argument, and is in memory (for the bus, devices and hooks)
  // only while an op that is not Pure runs, and when the block is left.
  template <OpFn H, bool kThumb, bool kAlways, unsigned kKind>
  EV40_FLATTEN static void exec(Arm7tdmi& c, DecodedOp* op, uint64_t cycles) {
    constexpr uint32_t kSize = kThumb ? 2 : 4;
    const uint32_t word = load_host<kSize>(op->src);
    if (EV40_UNLIKELY(word != op->instr)) {
      redecode<kThumb>(c, op, word, cycles);
      return;
    }
    const uint32_t pc = op->pc;
    if constexpr ((kKind & opk::Pc) != 0) c.cur_pc_ = pc;
    if constexpr ((kKind & opk::R15) != 0) c.s_.r[15] = pc + 2 * kSize;
    if constexpr ((kKind & opk::Jump) != 0) c.next_pc_ = pc + kSize;
    cycles += c.fetch_s_;
    if constexpr (kKind != opk::Pure) c.cycles_ = cycles;
    if (kAlways || cond_passes(word >> 28, c.nzcv())) H(c, *op);
    if constexpr (kKind != opk::Pure) cycles = c.cycles_;
    DecodedOp* next = op + 1;
    if (EV40_LIKELY(cycles < c.loop_end_) && ((kKind & opk::Jump) == 0 || c.next_pc_ == pc + kSize))
      EV40_HAND_OVER next->fn(c, next, cycles);
    // Leaving the block after this op: the PC copies as the instruction left them.
    c.cycles_ = cycles;
    c.cur_pc_ = pc;
    c.s_.r[15] = pc + 2 * kSize;
    if constexpr ((kKind & opk::Jump) == 0) c.next_pc_ = pc + kSize;
    c.leave_block<kThumb>();
  }
  // exec out of line, so that the quick wrapper's call to it stays a jump.
  template <OpFn H, bool kThumb, bool kAlways, unsigned kKind>
  EV40_NOINLINE EV40_FLATTEN static void exec_apart(Arm7tdmi& c, DecodedOp* op, uint64_t cycles) {
    exec<H, kThumb, kAlways, kKind>(c, op, cycles);
  }
  // The wrapper of a load or store with a quick form F: F tries the access in host memory and
  // does all of the instruction if it can (no exception, no branch, no bus or hook to tell);
  // where it cannot, the op runs as any other, its handler H doing the whole.
  template <QuickFn F, OpFn H, bool kThumb, bool kAlways, unsigned kKind>
  EV40_FLATTEN static void exec_quick(Arm7tdmi& c, DecodedOp* op, uint64_t cycles) {
    constexpr uint32_t kSize = kThumb ? 2 : 4;
    const uint32_t word = load_host<kSize>(op->src);
    if (EV40_UNLIKELY(word != op->instr)) {
      redecode<kThumb>(c, op, word, cycles);
      return;
    }
    c.cycles_ = cycles + c.fetch_s_;  // F adds its access's cycles there
    if (EV40_UNLIKELY(!(kAlways || cond_passes(word >> 28, c.nzcv())) || !F(c, *op)))
      EV40_HAND_OVER exec_apart<H, kThumb, kAlways, kKind>(c, op, cycles);
    const uint32_t pc = op->pc;
    cycles = c.cycles_;
    DecodedOp* next = op + 1;
    if (EV40_LIKELY(cycles < c.loop_end_)) EV40_HAND_OVER next->fn(c, next, cycles);
    c.cur_pc_ = pc;
    c.s_.r[15] = pc + 2 * kSize;
    c.next_pc_ = pc + kSize;
    c.leave_block<kThumb>();
  }

  // An op's handler and its wrapper; ARM ops whose condition is "always" skip the test.
  template <QuickFn F, OpFn H, unsigned kKind, bool kThumb>
  static void set_quick(DecodedOp& op) {
    op.h = H;
    if constexpr (kThumb) op.fn = &exec_quick<F, H, true, true, kKind>;
    else op.fn = (op.instr >> 28) == 0xE ? &exec_quick<F, H, false, true, kKind> : &exec_quick<F, H, false, false, kKind>;
  }
  template <OpFn H, unsigned kKind, bool kThumb>
  static void set(DecodedOp& op) {
    op.h = H;
    if constexpr (kThumb) op.fn = &exec<H, true, true, kKind>;
    else op.fn = (op.instr >> 28) == 0xE ? &exec<H, false, true, kKind> : &exec<H, false, false, kKind>;
  }
  // (The block's form of the op is made again where it is translated: see translate_when_hot.)
  template <bool kThumb>
  EV40_NOINLINE static void redecode(Arm7tdmi& c, DecodedOp* op, uint32_t word, uint64_t cycles) {
    OpForm form;
    decode<kThumb>(*op, form, word, op->pc);
    op->fn(c, op, cycles);
  }
  // The op after a block's last instruction (or standing in for the one at the stop address):
  // the instruction before it ran and went on to this address.
  template <bool kThumb>
  static void block_end(Arm7tdmi& c, DecodedOp* op, uint64_t cycles) {
    constexpr uint32_t kSize = kThumb ? 2 : 4;
    c.cycles_ = cycles;
    c.cur_pc_ = op->pc - kSize;
    c.s_.r[15] = op->pc + kSize;
    c.next_pc_ = op->pc;
    c.leave_block<kThumb>();
  }

  static CpuState& st(Arm7tdmi& c) { return c.s_; }

  // Where translated code leaves a block (the next PC and the copies set as an op sets them).
  static void leave_arm(Arm7tdmi& c, DecodedOp*, uint64_t) { c.leave_block<false>(); }
  static void leave_thumb(Arm7tdmi& c, DecodedOp*, uint64_t) { c.leave_block<true>(); }

  // Flags (see Arm7tdmi::nzcv): N and Z of a result, C and V as 0 or 1.
  EV40_INLINE static void set_nz(Arm7tdmi& c, uint32_t res) { c.fn_ = c.fz_ = res; }
  EV40_INLINE static void set_nz64(Arm7tdmi& c, uint64_t res) {
    c.fn_ = uint32_t(res >> 32);
    c.fz_ = res != 0;
  }
  EV40_INLINE static void set_nzc(Arm7tdmi& c, uint32_t res, uint32_t carry) {
    c.fn_ = c.fz_ = res;
    c.fc_ = carry;
  }
  EV40_INLINE static void set_nzcv(Arm7tdmi& c, uint32_t res, uint32_t carry, uint32_t ovf) {
    c.fn_ = c.fz_ = res;
    c.fc_ = carry;
    c.fv_ = ovf;
  }
  EV40_INLINE static uint32_t carry(const Arm7tdmi& c) { return c.fc_; }
  // A CPSR write that changes no control bits (MSR of the flags alone).
  static void set_cpsr_word(Arm7tdmi& c, uint32_t v) {
    c.s_.cpsr = v;
    c.set_flags(v);
  }
  // A condition known at compile time, straight from the flags.
  template <uint32_t kCond>
  EV40_INLINE static bool cond_holds(const Arm7tdmi& c) {
    const bool n = c.fn_ >> 31, z = c.fz_ == 0, cf = c.fc_, v = c.fv_;
    if constexpr (kCond == 0x0) return z;
    else if constexpr (kCond == 0x1) return !z;
    else if constexpr (kCond == 0x2) return cf;
    else if constexpr (kCond == 0x3) return !cf;
    else if constexpr (kCond == 0x4) return n;
    else if constexpr (kCond == 0x5) return !n;
    else if constexpr (kCond == 0x6) return v;
    else if constexpr (kCond == 0x7) return !v;
    else if constexpr (kCond == 0x8) return cf && !z;
    else if constexpr (kCond == 0x9) return !cf || z;
    else if constexpr (kCond == 0xA) return n == v;
    else if constexpr (kCond == 0xB) return n != v;
    else if constexpr (kCond == 0xC) return !z && n == v;
    else if constexpr (kCond == 0xD) return z || n != v;
    else if constexpr (kCond == 0xE) return true;
    else return false;
  }

  EV40_INLINE static void add_cycles(Arm7tdmi& c, uint32_t n) { c.cycles_ += n; }

  // PC writes: ARM-state targets are word aligned, Thumb-state ones halfword aligned.
  EV40_INLINE static void branch_arm(Arm7tdmi& c, uint32_t target) { c.branch(target & ~3u); }
  EV40_INLINE static void branch_thumb(Arm7tdmi& c, uint32_t target) { c.branch(target & ~1u); }
  // BX: the target's bit 0 selects the state.
  static void branch_exchange(Arm7tdmi& c, uint32_t target);
  // Data processing with S into the PC, LDM with S and the PC: CPSR <- SPSR, then the PC is
  // written in the state the restored CPSR selects.
  static void return_from_exception(Arm7tdmi& c, uint32_t target);
  // The same for translated code, which goes on into the next block itself: the run loop is
  // needed after it (the inner loop is ended, see write_cpsr) only when the restored CPSR lets
  // a pending interrupt in or selects the other state; else it would only go on where the code
  // does.
  static void return_in_block(Arm7tdmi& c, uint32_t target);

  static uint32_t spsr_for_instr(const Arm7tdmi& c);
  static void write_cpsr(Arm7tdmi& c, uint32_t v) { c.write_cpsr(v); }
  static void write_spsr(Arm7tdmi& c, uint32_t v);
  static bool has_spsr(const Arm7tdmi& c) { return bank_of(c.s_.cpsr) != 0; }

  // User-bank registers for LDM/STM with the S bit.
  static uint32_t user_reg(const Arm7tdmi& c, unsigned n);
  static void set_user_reg(Arm7tdmi& c, unsigned n, uint32_t v);

  static uint32_t cur_pc(const Arm7tdmi& c) { return c.cur_pc_; }

  // Exceptions raised by instructions.
  static void undefined(Arm7tdmi& c, bool thumb);
  static void swi(Arm7tdmi& c, uint32_t comment, bool thumb);
  static void data_abort(Arm7tdmi& c) {
    c.exception(uint32_t(Mode::Abort), vec::DataAbort, c.cur_pc_ + 8);
  }

  // Data accesses; their bus cycles are added to the core's count. Inside the cached data
  // region (see DirectRegion::data) they read and write host memory directly at the region's
  // costs; everywhere else they go through the bus. Each is reported to the data-access hooks
  // while any is subscribed.
  template <uint32_t kBytes>
  EV40_INLINE static uint32_t read(Arm7tdmi& c, uint32_t a, bool seq, BusCost& k) {
    uint32_t v;
    const uint32_t off = a - c.dbase_;
    if (EV40_LIKELY(off < c.dsize_)) {
      v = load_host<kBytes>(c.dhost_ + (off & ~(kBytes - 1)));
      k.cycles += seq ? c.data_s_ : c.data_n_;
    } else if constexpr (kBytes == 4) {
      v = c.bus_.read32(a, seq, k);
    } else if constexpr (kBytes == 2) {
      v = c.bus_.read16(a, seq, k);
    } else {
      v = c.bus_.read8(a, seq, k);
    }
    if (EV40_UNLIKELY(c.data_hooked_ & Arm7tdmi::kHookedLoads))
      c.report_access(a & ~(kBytes - 1), kBytes == 4 ? v : v & ((1u << (8 * kBytes)) - 1), kBytes, false, k);
    return v;
  }
  template <uint32_t kBytes>
  EV40_INLINE static void write(Arm7tdmi& c, uint32_t a, uint32_t v, bool seq, BusCost& k) {
    const uint32_t off = a - c.dbase_;
    if (EV40_LIKELY(off < c.wsize_)) {
      uint8_t* p = c.dhost_ + (off & ~(kBytes - 1));
      const uint32_t nv = kBytes == 4 ? v : v & ((1u << (8 * kBytes)) - 1);
      if (load_host<kBytes>(p) != nv) {
        store_host<kBytes>(p, nv);
        c.bus_.note_memory_change();
      }
      k.cycles += seq ? c.data_s_ : c.data_n_;
    } else if constexpr (kBytes == 4) {
      c.bus_.write32(a, v, seq, k);
    } else if constexpr (kBytes == 2) {
      c.bus_.write16(a, uint16_t(v), seq, k);
    } else {
      c.bus_.write8(a, uint8_t(v), seq, k);
    }
    if (EV40_UNLIKELY(c.data_hooked_ & Arm7tdmi::kHookedStores))
      c.report_access(a & ~(kBytes - 1), kBytes == 4 ? v : v & ((1u << (8 * kBytes)) - 1), kBytes, true, k);
  }
  EV40_INLINE static uint32_t read32(Arm7tdmi& c, uint32_t a, bool seq, BusCost& k) { return read<4>(c, a, seq, k); }
  EV40_INLINE static uint32_t read16(Arm7tdmi& c, uint32_t a, bool seq, BusCost& k) { return read<2>(c, a, seq, k); }
  EV40_INLINE static uint32_t read8(Arm7tdmi& c, uint32_t a, bool seq, BusCost& k) { return read<1>(c, a, seq, k); }
  EV40_INLINE static void write32(Arm7tdmi& c, uint32_t a, uint32_t v, bool seq, BusCost& k) { write<4>(c, a, v, seq, k); }
  EV40_INLINE static void write16(Arm7tdmi& c, uint32_t a, uint32_t v, bool seq, BusCost& k) { write<2>(c, a, v, seq, k); }
  EV40_INLINE static void write8(Arm7tdmi& c, uint32_t a, uint32_t v, bool seq, BusCost& k) { write<1>(c, a, v, seq, k); }

  // Loads as the ARM7TDMI performs them on any address: a misaligned word is rotated so that the
  // addressed byte is in the low byte; a halfword at an odd address is rotated by 8; a signed
  // halfword at an odd address is the sign-extended byte there.
  EV40_INLINE static uint32_t load_word(Arm7tdmi& c, uint32_t a, BusCost& k) {
    return ror32(read32(c, a & ~3u, false, k), (a & 3) * 8);
  }
  EV40_INLINE static uint32_t load_half(Arm7tdmi& c, uint32_t a, BusCost& k) {
    return ror32(read16(c, a & ~1u, false, k) & 0xFFFF, (a & 1) * 8);
  }
  EV40_INLINE static uint32_t load_shalf(Arm7tdmi& c, uint32_t a, BusCost& k) {
    if (a & 1) return uint32_t(int32_t(int8_t(read8(c, a, false, k))));
    return uint32_t(int32_t(int16_t(read16(c, a, false, k))));
  }
  EV40_INLINE static uint32_t load_sbyte(Arm7tdmi& c, uint32_t a, BusCost& k) {
    return uint32_t(int32_t(int8_t(read8(c, a, false, k))));
  }
  EV40_INLINE static uint32_t load_byte(Arm7tdmi& c, uint32_t a, BusCost& k) {
    return read8(c, a, false, k) & 0xFF;
  }

  // The same loads, and the stores, where they need nothing but host memory: inside the direct
  // data region with no data-access hook. They return false, having changed nothing, anywhere
  // else; otherwise they have added the access's cycle (the load's internal cycle not included).
  template <uint32_t kBytes>
  EV40_INLINE static bool direct_read(Arm7tdmi& c, uint32_t aligned, uint32_t& v) {
    const uint32_t off = aligned - c.dbase_;
    if (EV40_UNLIKELY(off >= c.dsize_ || (c.data_hooked_ & Arm7tdmi::kHookedLoads))) return false;
    v = load_host<kBytes>(c.dhost_ + off);
    c.cycles_ += c.data_n_;
    return true;
  }
  EV40_INLINE static bool try_load_word(Arm7tdmi& c, uint32_t a, uint32_t& v) {
    if (!direct_read<4>(c, a & ~3u, v)) return false;
    v = ror32(v, (a & 3) * 8);
    return true;
  }
  EV40_INLINE static bool try_load_half(Arm7tdmi& c, uint32_t a, uint32_t& v) {
    if (!direct_read<2>(c, a & ~1u, v)) return false;
    v = ror32(v, (a & 1) * 8);
    return true;
  }
  EV40_INLINE static bool try_load_shalf(Arm7tdmi& c, uint32_t a, uint32_t& v) {
    if (a & 1) {
      if (!direct_read<1>(c, a, v)) return false;
      v = uint32_t(int32_t(int8_t(v)));
    } else {
      if (!direct_read<2>(c, a, v)) return false;
      v = uint32_t(int32_t(int16_t(v)));
    }
    return true;
  }
  EV40_INLINE static bool try_load_sbyte(Arm7tdmi& c, uint32_t a, uint32_t& v) {
    if (!direct_read<1>(c, a, v)) return false;
    v = uint32_t(int32_t(int8_t(v)));
    return true;
  }
  EV40_INLINE static bool try_load_byte(Arm7tdmi& c, uint32_t a, uint32_t& v) { return direct_read<1>(c, a, v); }
  // By what a single load or store moves: a word, a byte, or a half-word; loads also
  // sign-extended. `a` is the address the instruction formed.
  template <Xfer kSize>
  EV40_INLINE static uint32_t load_as(Arm7tdmi& c, uint32_t a, BusCost& k) {
    if constexpr (kSize == Xfer::Word) return load_word(c, a, k);
    else if constexpr (kSize == Xfer::Byte) return load_byte(c, a, k);
    else if constexpr (kSize == Xfer::Half) return load_half(c, a, k);
    else if constexpr (kSize == Xfer::SByte) return load_sbyte(c, a, k);
    else return load_shalf(c, a, k);
  }
  template <Xfer kSize>
  EV40_INLINE static bool try_load_as(Arm7tdmi& c, uint32_t a, uint32_t& v) {
    if constexpr (kSize == Xfer::Word) return try_load_word(c, a, v);
    else if constexpr (kSize == Xfer::Byte) return try_load_byte(c, a, v);
    else if constexpr (kSize == Xfer::Half) return try_load_half(c, a, v);
    else if constexpr (kSize == Xfer::SByte) return try_load_sbyte(c, a, v);
    else return try_load_shalf(c, a, v);
  }
  template <Xfer kSize>
  EV40_INLINE static void store_as(Arm7tdmi& c, uint32_t a, uint32_t v, BusCost& k) {
    if constexpr (kSize == Xfer::Word) write32(c, a & ~3u, v, false, k);
    else if constexpr (kSize == Xfer::Byte) write8(c, a, v, false, k);
    else write16(c, a & ~1u, v, false, k);
  }
  template <Xfer kSize>
  EV40_INLINE static bool try_store_as(Arm7tdmi& c, uint32_t a, uint32_t v) {
    if constexpr (kSize == Xfer::Word) return try_store<4>(c, a & ~3u, v);
    else if constexpr (kSize == Xfer::Byte) return try_store<1>(c, a, v);
    else return try_store<2>(c, a & ~1u, v);
  }

  // Block transfers in host memory: where `bytes` from the word at `addr` up are, for loads or
  // for stores, if all of them are in the direct data region and no data-access hook is
  // subscribed; null otherwise. Their words cost one N cycle and then S cycles, as through the bus.
  EV40_INLINE static uint8_t* direct_words(Arm7tdmi& c, uint32_t addr, uint32_t bytes, bool write) {
    const uint32_t off = addr - c.dbase_;
    const uint32_t size = write ? c.wsize_ : c.dsize_;
    const uint8_t hooked = c.data_hooked_ & (write ? Arm7tdmi::kHookedStores : Arm7tdmi::kHookedLoads);
    if (EV40_UNLIKELY((addr & 3) != 0 || hooked || off >= size || size - off < bytes)) return nullptr;
    return c.dhost_ + off;
  }
  EV40_INLINE static void add_burst_cycles(Arm7tdmi& c, uint32_t words) {
    c.cycles_ += c.data_n_ + (words - 1) * c.data_s_;
  }
  EV40_INLINE static void store_word_direct(Arm7tdmi& c, uint8_t* p, uint32_t v) {
    if (load_host<4>(p) != v) {
      store_host<4>(p, v);
      c.bus_.note_memory_change();
    }
  }

  // `aligned` as write8/16/32 take it: the word or half-word's address.
  template <uint32_t kBytes>
  EV40_INLINE static bool try_store(Arm7tdmi& c, uint32_t aligned, uint32_t v) {
    const uint32_t off = aligned - c.dbase_;
    if (EV40_UNLIKELY(off >= c.wsize_ || (c.data_hooked_ & Arm7tdmi::kHookedStores))) return false;
    uint8_t* p = c.dhost_ + off;
    const uint32_t nv = kBytes == 4 ? v : v & ((1u << (8 * kBytes)) - 1);
    if (load_host<kBytes>(p) != nv) {
      store_host<kBytes>(p, nv);
      c.bus_.note_memory_change();
    }
    c.cycles_ += c.data_n_;
    return true;
  }
};

// ---- inline members of Arm7tdmi used by the handlers ----

inline void Arm7tdmi::branch(uint32_t target) {
  next_pc_ = target;
  if (EV40_UNLIKELY(target - fbase_ >= fsize_)) refetch_region(target);
  cycles_ += fetch_n_ + fetch_s_;  // pipeline refill: one N and one S fetch more
}

}  // namespace ev40
