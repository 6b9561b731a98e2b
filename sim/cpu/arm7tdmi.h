// The ARM7TDMI core: ARMv4T in ARM and Thumb state, its exceptions, register banks and cycle
// counts. It knows only a Bus (memory and devices, with their wait states) and its two interrupt
// inputs; everything about the board lives on the other side of those.
//
// Execution model: instructions are decoded on every execution through tables of handlers that
// are specialised at compile time on the instruction's form (no decoded-instruction cache, so
// code written or loaded at run time is always seen as it is now). Fetches read host memory
// directly where the bus offers a DirectRegion and go through fetch32/fetch16 elsewhere.
//
// Cycles: every instruction costs its own fetch (the region's sequential fetch time), plus the
// cycles the bus reports for its data accesses, plus its internal cycles (1 for a register-
// specified shift, for a load and for SWP; 1..4 for a multiply by the significant bytes of Rs,
// one more for the accumulate and for the long forms). A write to the PC, and every exception
// entry, adds the pipeline refill: one non-sequential and one sequential fetch at the target.
// So with no wait states: ALU 1S, B/BL 2S+1N, LDR 1S+1N+1I, STR 2 cycles, LDM of n registers
// nS+1N+1I, MUL 1S+mI.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "cpu/bus.h"

namespace ev40 {

// Processor modes (CPSR bits 4..0).
enum class Mode : uint32_t {
  User = 0x10, Fiq = 0x11, Irq = 0x12, Svc = 0x13, Abort = 0x17, Undefined = 0x1B, System = 0x1F,
};

namespace psr {
constexpr uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
constexpr uint32_t I = 1u << 7, F = 1u << 6, T = 1u << 5, M = 0x1F;
}  // namespace psr

// Exception vectors.
namespace vec {
constexpr uint32_t Reset = 0x00, Undefined = 0x04, Swi = 0x08, PrefetchAbort = 0x0C,
                   DataAbort = 0x10, Irq = 0x18, Fiq = 0x1C;
}

// Registers and banks. `r` is the view of the current mode (r[15] holds the PC as instructions
// read it while one executes); the banks hold the registers of the modes not currently in view.
// Bank index: 0 user/system, 1 FIQ, 2 IRQ, 3 supervisor, 4 abort, 5 undefined.
struct CpuState {
  std::array<uint32_t, 16> r{};
  uint32_t cpsr = 0x10;
  std::array<uint32_t, 5> r8_usr{};  // r8..r12 of every mode but FIQ (while FIQ is in view)
  std::array<uint32_t, 5> r8_fiq{};  // r8..r12 of FIQ (while another mode is in view)
  std::array<uint32_t, 6> r13{};     // r13 per bank (stale for the bank in view)
  std::array<uint32_t, 6> r14{};
  std::array<uint32_t, 6> spsr{};    // spsr[0] is not architectural: user/system have none
};

// Bank index of a mode; modes that are not valid on the ARM7TDMI use the user bank.
constexpr unsigned bank_of(uint32_t mode) {
  switch (mode & psr::M) {
    case 0x11: return 1;
    case 0x12: return 2;
    case 0x13: return 3;
    case 0x17: return 4;
    case 0x1B: return 5;
    default: return 0;
  }
}

class Arm7tdmi {
 public:
  explicit Arm7tdmi(Bus& bus);

  // Reset exception: every register cleared, SVC mode, ARM state, I=F=1, PC=0.
  void reset();

  // Executes until at least `budget` cycles have elapsed, end_slice() was called, or the PC
  // reaches the stop address; returns the cycles actually used. The stop check applies to every
  // instruction, the first one of a call included: to go on past the stop address, change or
  // clear it first.
  uint64_t run(uint64_t budget);
  // run() returns after the current instruction (callable from inside a bus access).
  void end_slice();
  // Levels of the interrupt inputs (true = request asserted, i.e. nIRQ/nFIQ low). Sampled
  // between instructions; a change made during a bus access is seen before the next one.
  void set_irq(bool asserted);
  void set_fiq(bool asserted);
  bool irq_line() const { return lines_ & psr::I; }
  bool fiq_line() const { return lines_ & psr::F; }

  uint64_t cycles() const { return cycles_; }
  uint64_t instructions() const { return instructions_; }
  // Lets time pass without executing (the core halted in IDLE mode, for instance).
  void add_cycles(uint64_t n) { cycles_ += n; }
  // Fast-forward: counts `cycles` and `instructions` as executed without executing them. The
  // board calls it between run() calls, at a loop head, for whole passes it has proved would
  // repeat exactly (the registers are the same at the end of each), so nothing else changes.
  void skip(uint64_t cycles, uint64_t instructions) {
    cycles_ += cycles;
    instructions_ += instructions;
  }
  // Address of the instruction being executed (or last executed, between calls of run()).
  uint32_t current_pc() const { return cur_pc_; }

  void set_stop_pc(std::optional<uint32_t> addr);
  std::optional<uint32_t> stop_pc() const;
  bool stopped_at_pc() const { return stopped_; }

  // Registers of the current mode. r(15) is the address of the next instruction to execute;
  // set_r(15, a) makes execution continue at a (in the current state).
  uint32_t r(unsigned n) const { return n == 15 ? next_pc_ : s_.r[n & 15]; }
  void set_r(unsigned n, uint32_t v);
  uint32_t cpsr() const { return s_.cpsr; }
  // Writes the whole CPSR; a mode change switches the register banks, the T bit the state.
  void set_cpsr(uint32_t v);
  // SPSR of the current mode. User and system mode have none: there the CPSR is read and
  // writes are ignored.
  uint32_t spsr() const;
  void set_spsr(uint32_t v);
  bool thumb() const { return s_.cpsr & psr::T; }
  Mode mode() const { return static_cast<Mode>(s_.cpsr & psr::M); }
  // Register n (0..14) as mode m sees it, whichever mode is current.
  uint32_t banked_r(Mode m, unsigned n) const;
  void set_banked_r(Mode m, unsigned n, uint32_t v);
  uint32_t banked_spsr(Mode m) const;
  const CpuState& state() const { return s_; }

  // Forget the cached fetch region (call when the memory map changes under the core).
  void flush_fetch_region() { fsize_ = 0; }

  // Called for every SWI before the exception is taken, with the comment field (24 bits in ARM
  // state, 8 in Thumb) and the state. Returning true means "handled": execution continues with
  // the next instruction and no exception is taken.
  std::function<bool(Arm7tdmi&, uint32_t comment, bool thumb)> swi_hook;

 private:
  friend struct CpuOps;

  // The inner loop of one state (ARM or Thumb): fetch, condition, execute, until the slice
  // ends or the state changes.
  template <bool kThumb>
  void run_loop();
  bool take_interrupt();
  void refetch_region(uint32_t pc);
  // A fetch outside the cached region: looks the region up again, else asks the bus.
  template <bool kThumb>
  uint32_t slow_fetch(uint32_t pc, bool& abort);

  // Mode change with bank switching (CPSR mode bits updated too).
  void switch_mode(uint32_t new_mode);
  // Writes the CPSR from an instruction; leaves the inner loop so interrupts and state are
  // looked at again.
  void write_cpsr(uint32_t v);
  // Enters an exception: mode, LR, SPSR, ARM state, I (and F) set, PC at the vector.
  void exception(uint32_t mode, uint32_t vector, uint32_t lr);
  // PC writes from instructions, with the pipeline refill's cycles.
  inline void branch(uint32_t target);
  // Leave the inner loop after this instruction and re-examine interrupts and state.
  void break_loop() { loop_end_ = 0; }

  Bus& bus_;
  CpuState s_;
  uint32_t next_pc_ = 0;
  uint32_t cur_pc_ = 0;
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t loop_end_ = 0;  // the inner loops run while cycles_ < loop_end_
  uint64_t run_end_ = 0;   // run() returns once cycles_ >= run_end_
  static constexpr uint32_t kNoStop = 1;  // odd, so never the address of an instruction
  uint32_t stop_pc_ = kNoStop;
  bool stopped_ = false;
  uint32_t lines_ = 0;  // psr::I while IRQ is asserted, psr::F while FIQ is

  // Cached direct fetch region: guest [fbase_, fbase_ + fsize_) is at fhost_.
  const uint8_t* fhost_ = nullptr;
  uint32_t fbase_ = 0;
  uint32_t fsize_ = 0;
  uint32_t fetch_n_ = 1;  // cycles of a non-sequential and a sequential fetch there
  uint32_t fetch_s_ = 1;
};

}  // namespace ev40
