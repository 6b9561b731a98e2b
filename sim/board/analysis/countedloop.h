// Counted loops, for fast-forward: a software delay that counts one register or one memory word
// by one until a compare against a constant ends it, such as
//
//   loop: ldr r3, [sp, #4]      @ volatile counter = counter - 1, while counter != 0
//         sub r3, r3, #1
//         str r3, [sp, #4]
//         ldr r3, [sp, #4]
//         cmp r3, #0
//         bne loop
//
// Its passes are not the same (the counter moves), so they are not repeats; but when the loop
// is short, straight-line ARM code of a few plain forms (LDR/STR of a word at an immediate
// offset, ADD/SUB/CMP with an immediate) ending in a BNE back to its head, every pass until the
// last one runs the same instructions in the same cycles, and the state after any number of
// them follows from the counter alone. Each register and the counter word is then the start
// value of the counter plus a constant, or a constant: the passes can be counted instead of
// executed, and the registers, flags and counter set to what the last counted pass leaves.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "board/memmap.h"
#include "cpu/arm7tdmi.h"

namespace ev40 {

class CountedLoop {
 public:
  static constexpr int kMaxLength = 16;  // instructions, the branch included

  // The loop whose head the core is at, or nothing when the code there is not such a loop.
  static std::optional<CountedLoop> at(const Arm7tdmi& cpu, const MemoryMap& mem);
  // The head of the loop of these forms that the PC is in (at its head or in the middle of a
  // pass), or nothing.
  static std::optional<uint32_t> head_around(const Arm7tdmi& cpu, const MemoryMap& mem);

  // Instructions of one pass.
  uint32_t length() const { return n_; }
  // Passes from the present state that end by branching back to the head (the one after them
  // leaves the loop).
  uint64_t passes_left() const;
  // Whether the core and memory are now where one pass from the analysed state leads.
  bool reached_by_one_pass(const Arm7tdmi& cpu, const MemoryMap& mem) const;
  // Counts `passes` passes (fewer than passes_left()) as done: registers, flags and counter as
  // the last of them leaves them. The cycles and instructions are the caller's to add.
  void apply(Arm7tdmi& cpu, MemoryMap& mem, uint64_t passes) const;

 private:
  // A value in terms of the counter's value x at the start of a pass: x + c, or the constant c.
  struct Val {
    bool sym = false;
    uint32_t c = 0;
    uint32_t at(uint32_t x) const { return sym ? x + c : c; }
  };
  struct State {  // after one pass, in terms of x
    std::array<Val, 15> r;
    Val counter;
    bool sets_flags = false;
    bool flag_add = false;  // the last flag-setting instruction adds (else it subtracts)
    Val flag_a;             // its operands
    uint32_t flag_b = 0;
  };
  uint32_t flags_at(uint32_t x) const;

  uint32_t head_ = 0;
  uint32_t n_ = 0;
  bool in_memory_ = false;  // the counter is the word at counter_addr_, else register counter_reg_
  uint32_t counter_addr_ = 0;
  unsigned counter_reg_ = 0;
  uint32_t x0_ = 0;          // the counter's value now
  int32_t step_ = 0;         // +1 or -1 per pass
  Val exit_;                 // the pass with x leaves the loop when exit_.at(x) == 0
  std::array<uint32_t, 15> regs_{};  // r0..r14 now
  uint32_t cpsr_ = 0;
  State end_;
};

}  // namespace ev40
