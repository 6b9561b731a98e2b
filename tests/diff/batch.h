// A batch of generated programs in one image, run on the core and on QEMU's ARMv4T core, and the
// comparison of what they left in memory.
//
// The image runs from address 0 on both: exception vectors (an undefined instruction and SWI
// return to the next instruction; any other exception is recorded and ends the run), the
// programs one after the other (each falls through into the next), then code that
// writes the results area — every program's slot — to a file through semihosting and exits.
// QEMU runs the whole batch in one process, which amortises its start-up; the core runs it
// program by program, so that a program that never reaches its end is named.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "armgen.h"

namespace ev40::diff {

struct Case {
  uint64_t seed;
  State state;
  size_t max_items = kWholeProgram;  // the program cut after that many items (armgen.h)
};

// How the core runs the batch: decoded blocks or the checking loop; data loads and stores
// straight into memory or through the bus; instructions fetched straight from memory or, one by
// one, through the bus (where decoded blocks cannot be used); decoded blocks translated into
// host code from their first run, or never.
struct CoreConfig {
  bool blocks;
  bool direct_data;
  bool direct_code = true;
  bool translated = false;
  std::string name() const;
};
extern const CoreConfig kCoreConfigs[7];

class Batch {
 public:
  // `results_path` is the file QEMU's run writes the results area to.
  Batch(const std::vector<Case>& cases, const std::string& results_path);

  const std::vector<Program>& programs() const { return programs_; }
  const std::vector<uint8_t>& memory() const { return mem_; }
  uint32_t entry() const { return programs_.front().start; }
  uint32_t exit_code() const { return exit_; }          // the end of the last program
  // The results area: the fault record (the vector and LR of an exception taken), the slots.
  uint32_t results() const { return kResults; }
  uint32_t results_size() const { return results_size_; }
  static constexpr uint32_t kResults = 0x1000, kFaultBytes = 16;
  const std::string& results_path() const { return results_path_; }
  // The image as an ELF file QEMU loads (-kernel).
  std::vector<uint8_t> elf() const;

 private:
  std::vector<uint8_t> mem_;
  std::vector<Program> programs_;
  std::string results_path_;
  uint32_t exit_ = 0;
  uint32_t results_size_ = 0;
};

struct CoreRun {
  std::vector<uint8_t> results;          // the results area after the run
  std::vector<uint64_t> cycles, instructions;  // per program
  int stuck = -1;                        // the first program that did not reach its end
};
CoreRun run_core(const Batch& b, const CoreConfig& c);

// Runs the batch on qemu-system-arm in `dir`; nullopt with `error` set if QEMU is missing,
// fails, hangs or writes no results.
std::optional<std::vector<uint8_t>> run_qemu(const Batch& b, const std::string& dir, std::string& error);

// The first difference in program `i` between the core's run and QEMU's results ("" if none):
// seed, state, core configuration, the register, flags or data word, and the program's words.
std::string compare(const Batch& b, size_t i, const CoreRun& core, const CoreConfig& c,
                    const std::vector<uint8_t>& qemu);
// The first difference between two configurations of the core in program i (registers, memory,
// cycles and instructions must all agree), or "".
std::string compare_core(const Batch& b, size_t i, const CoreRun& ref, const CoreConfig& rc,
                         const CoreRun& other, const CoreConfig& oc);

// Runs `cases` as one batch on every configuration of the core and on QEMU (in `dir`).
struct CheckResult {
  std::string error;                 // what stopped the check (QEMU missing, failing, ...)
  std::vector<size_t> failing;       // indexes into the cases of the programs that differ
  std::vector<std::string> reports;  // the first differences of the first `max_reports` of them
};
CheckResult check(const std::vector<Case>& cases, const std::string& dir, size_t max_reports = 5);

}  // namespace ev40::diff
