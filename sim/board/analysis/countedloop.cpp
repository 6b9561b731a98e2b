#include "board/analysis/countedloop.h"

#include "board/analysis/guard.h"
#include "cpu/op_form.h"

namespace ev40 {

namespace {

constexpr uint32_t kCondNe = 0x1;

bool in_sdram(uint32_t a) { return a - kSdramBase < kSdramSize; }

// The forms a counted loop may use.
struct Op {
  enum Kind { Load, Store, Add, Sub, Cmp, Branch } kind;
  unsigned rd = 0, rn = 0;
  uint32_t imm = 0;  // offset (signed) or operand
  bool s = false;    // sets the flags
};

std::optional<Op> decode(uint32_t w, uint32_t addr, uint32_t head) {
  const OpForm f = decode_form(w, addr, false);
  if (f.kind == OpKind::Branch) {
    if (f.has(OpForm::Link) || f.cond != kCondNe || f.imm != head) return std::nullopt;
    return Op{Op::Branch};
  }
  if (!f.always() || f.rn == 15 || f.rd == 15) return std::nullopt;
  // LDR/STR of a word at an immediate offset, no write-back.
  if (f.kind == OpKind::Transfer && Xfer(f.op) == Xfer::Word && f.has(OpForm::Imm) && f.has(OpForm::Pre) &&
      !f.has(OpForm::Writeback))
    return Op{f.has(OpForm::Load) ? Op::Load : Op::Store, f.rd, f.rn, f.has(OpForm::Up) ? f.imm : 0u - f.imm};
  // ADD, SUB, CMP with an immediate.
  if (f.kind != OpKind::Alu || !f.has(OpForm::Imm)) return std::nullopt;
  switch (f.op) {
    case 0x4: return Op{Op::Add, f.rd, f.rn, f.imm, f.has(OpForm::S)};
    case 0x2: return Op{Op::Sub, f.rd, f.rn, f.imm, f.has(OpForm::S)};
    case 0xA: return Op{Op::Cmp, 0, f.rn, f.imm, true};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<CountedLoop> CountedLoop::at(const Arm7tdmi& cpu, const MemoryMap& mem) {
  const uint32_t head = cpu.r(15);
  if (cpu.thumb() || (head & 3)) return std::nullopt;
  Op ops[kMaxLength];
  int n = 0;
  for (bool closed = false; !closed; ++n) {
    uint32_t w;
    if (n == kMaxLength || !mem.peek(head + 4 * n, &w, 4)) return std::nullopt;
    const auto op = decode(w, head + 4 * n, head);
    if (!op) return std::nullopt;
    ops[n] = *op;
    closed = op->kind == Op::Branch;
  }

  CountedLoop l;
  l.head_ = head;
  l.n_ = uint32_t(n);
  for (unsigned i = 0; i < 15; ++i) l.regs_[i] = cpu.r(i);
  l.cpsr_ = cpu.cpsr();

  // Which registers are written, which are read before they are written, and where the stores go.
  uint32_t written = 0, live_in = 0;
  bool stores = false;
  uint32_t store_addr = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const Op& op = ops[i];
    const auto read = [&](unsigned r) {
      if (!(written >> r & 1)) live_in |= 1u << r;
    };
    read(op.rn);
    if (op.kind == Op::Store) read(op.rd);
    if (op.kind == Op::Load || op.kind == Op::Store) {
      const uint32_t a = cpu.r(op.rn) + op.imm;
      if (a & 3) return std::nullopt;
      if (op.kind == Op::Store) {
        if (stores && a != store_addr) return std::nullopt;  // one counter word, nothing else
        stores = true;
        store_addr = a;
      }
    }
    if (op.kind == Op::Load || op.kind == Op::Add || op.kind == Op::Sub) written |= 1u << op.rd;
  }
  // Addresses must not move: no base register is written.
  for (int i = 0; i + 1 < n; ++i)
    if ((ops[i].kind == Op::Load || ops[i].kind == Op::Store) && (written >> ops[i].rn & 1)) return std::nullopt;

  const uint32_t carried = written & live_in;
  if (stores) {
    // The counter is in memory: it must be plain SDRAM away from the loop's own code, and no
    // register may carry anything from one pass to the next.
    // Nor one the memory guard judges by its value, a handler slot (HookRepeat).
    if (!in_sdram(store_addr) || (store_addr + 4 > head && store_addr < head + 4 * l.n_) || carried ||
        Guard::judges_store_value(store_addr))
      return std::nullopt;
    l.in_memory_ = true;
    l.counter_addr_ = store_addr;
    if (!mem.peek(store_addr, &l.x0_, 4)) return std::nullopt;
  } else {
    // The counter is the one register that carries a value from pass to pass.
    if (carried == 0 || (carried & (carried - 1))) return std::nullopt;
    while (!(carried >> l.counter_reg_ & 1)) ++l.counter_reg_;
    // Nor the stack pointer, which the memory guard checks at every access (HookRepeat).
    if (l.counter_reg_ == Guard::kCheckedRegister) return std::nullopt;
    l.x0_ = cpu.r(l.counter_reg_);
  }

  // One pass in terms of the counter's value x.
  State& s = l.end_;
  for (unsigned i = 0; i < 15; ++i) s.r[i] = Val{false, l.regs_[i]};
  if (l.in_memory_) s.counter = Val{true, 0};
  else s.r[l.counter_reg_] = Val{true, 0};
  for (int i = 0; i + 1 < n; ++i) {
    const Op& op = ops[i];
    switch (op.kind) {
      case Op::Load: {
        const uint32_t a = s.r[op.rn].c + op.imm;  // the base is a constant (never written)
        if (l.in_memory_ && a == l.counter_addr_) {
          s.r[op.rd] = s.counter;
        } else {
          uint32_t v;
          if (!mem.peek(a, &v, 4)) return std::nullopt;  // not plain memory
          s.r[op.rd] = Val{false, v};
        }
        break;
      }
      case Op::Store: s.counter = s.r[op.rd]; break;
      case Op::Add:
      case Op::Sub:
      case Op::Cmp: {
        const Val a = s.r[op.rn];
        const bool add = op.kind == Op::Add;
        if (op.s) {
          s.sets_flags = true;
          s.flag_add = add;
          s.flag_a = a;
          s.flag_b = op.imm;
        }
        if (op.kind != Op::Cmp) s.r[op.rd] = Val{a.sym, add ? a.c + op.imm : a.c - op.imm};
        break;
      }
      case Op::Branch: break;
    }
  }
  const Val end = l.in_memory_ ? s.counter : s.r[l.counter_reg_];
  if (!end.sym || (end.c != 1 && end.c != 0xFFFFFFFFu)) return std::nullopt;
  l.step_ = end.c == 1 ? 1 : -1;
  // BNE: the loop goes on while the last flag-setting result, a function of x, is not zero.
  if (!s.sets_flags || !s.flag_a.sym) return std::nullopt;
  l.exit_ = Val{true, s.flag_add ? s.flag_a.c + s.flag_b : s.flag_a.c - s.flag_b};
  return l;
}

uint64_t CountedLoop::passes_left() const {
  // The pass with x = x0 + i * step leaves when x + exit_.c == 0 (mod 2^32).
  const uint32_t v = x0_ + exit_.c;
  return step_ == -1 ? v : uint32_t(0u - v);
}

uint32_t CountedLoop::flags_at(uint32_t x) const {
  const uint32_t a = end_.flag_a.at(x), b = end_.flag_b;
  uint32_t res, c, v;
  if (end_.flag_add) {
    res = a + b;
    c = res < a;
    v = (~(a ^ b) & (a ^ res)) >> 31;
  } else {
    res = a - b;
    c = a >= b;
    v = ((a ^ b) & (a ^ res)) >> 31;
  }
  return (res & 0x80000000u) | (res == 0 ? 1u << 30 : 0u) | (c << 29) | (v << 28);
}

bool CountedLoop::reached_by_one_pass(const Arm7tdmi& cpu, const MemoryMap& mem) const {
  if (cpu.r(15) != head_ || cpu.cpsr() != ((cpsr_ & 0x0FFFFFFFu) | flags_at(x0_))) return false;
  for (unsigned i = 0; i < 15; ++i)
    if (cpu.r(i) != end_.r[i].at(x0_)) return false;
  if (!in_memory_) return true;
  uint32_t v;
  return mem.peek(counter_addr_, &v, 4) && v == end_.counter.at(x0_);
}

void CountedLoop::apply(Arm7tdmi& cpu, MemoryMap& mem, uint64_t passes) const {
  if (passes == 0) return;
  const uint32_t x = x0_ + uint32_t(passes - 1) * uint32_t(step_);  // the last counted pass
  for (unsigned i = 0; i < 15; ++i) cpu.set_r(i, end_.r[i].at(x));
  cpu.set_cpsr((cpu.cpsr() & 0x0FFFFFFFu) | flags_at(x));
  if (in_memory_) {
    const uint32_t v = end_.counter.at(x);
    mem.poke(counter_addr_, &v, 4);
  }
}

}  // namespace ev40
