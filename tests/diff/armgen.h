// Random but well-defined ARMv4T programs for comparing the core with a reference core.
//
// A program is machine code written straight into guest memory, deterministic from its seed:
// a prologue that loads every register and the flags from the program's slot, a body of random
// instructions in ARM or Thumb state (with BX between the states, forward branches and short
// counted loops), and an epilogue back in ARM state that stores r0..r14 and the CPSR into the
// slot. The slot also holds the program's data area (random bytes), the only memory its loads
// and stores touch, with the stack in its middle. Whatever ARMv4T leaves UNPREDICTABLE, or the
// reference core is known to do differently from an ARM7TDMI, is never generated (armgen.cpp
// says which, where it matters).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ev40::diff {

enum class State : uint8_t { Arm, Thumb };
const char* state_name(State s);

// One emitted instruction (a Thumb BL is two units) or literal word.
struct Unit {
  uint32_t addr;
  uint32_t word;
  bool thumb;
};

// A program's slot: its initial registers, where its epilogue stores the results, its data.
// Initial block: r0..r10, r12, r13, r14, (unused), the data area's address.
// Result block: the CPSR, then r0..r14.
constexpr uint32_t kInitBytes = 64, kResultBytes = 64, kDataBytes = 2048;
constexpr uint32_t kSlotBytes = kInitBytes + kResultBytes + kDataBytes;
constexpr uint32_t kResultOffset = kInitBytes, kDataOffset = kInitBytes + kResultBytes;

struct Program {
  uint64_t seed = 0;
  State state = State::Arm;
  uint32_t start = 0, end = 0;  // code in [start, end); `end` is where the next code begins
  uint32_t slot = 0;
  std::vector<Unit> units;
  std::vector<uint32_t> items;  // where each item of the body begins (a construct, a BX)
};

constexpr size_t kWholeProgram = ~size_t(0);

// Generates the program of (seed, state) with its code at `at` and its slot at `slot`, both
// inside `mem` (guest memory from address 0, large enough). With `max_items`, the body ends
// after that many items: the same code as the whole program's up to there.
Program generate(uint64_t seed, State state, uint32_t at, uint32_t slot, std::vector<uint8_t>& mem,
                 size_t max_items = kWholeProgram);

// The program's words, one line each: address, word, state.
std::string listing(const Program& p);

}  // namespace ev40::diff
