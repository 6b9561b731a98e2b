// `--profile FILE`: where a run's time went, for someone tuning their firmware. Per function of
// the image (its ELF symbols): the instructions and cycles spent there and their share of the
// run; then the translator's hand-overs to the decoded ops, by reason, with the instructions that
// caused most of each (see HandOver in cpu/arm7tdmi.h).
//
// Functions are found by sampling: every 50 us of simulated time the instructions and cycles
// since the sample before go to the function the PC is in then. The samples are quiet events, so
// fast-forward still jumps over repeating passes (their time goes to the loop's function) and
// the run's outputs are the same as without the profile. Hand-overs are counted exactly where
// translated code makes them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/time.h"

namespace ev40 {

class Board;
struct ElfImage;

class Profile {
 public:
  Profile(Board& board, const ElfImage& image);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // The report, as it stands now, to `out`.
  void write(FILE* out);

  static constexpr Picos kSamplePeriod = kPicosPerSecond / 20000;  // 50 us

 private:
  struct Function {
    std::string name;
    uint32_t size;
  };
  struct Spent {
    uint64_t instructions = 0, cycles = 0;
  };
  void sample();
  // "name" or "name+0x1c" for an address, "" outside every function.
  std::string where(uint32_t pc) const;
  const Function* function_at(uint32_t pc, uint32_t& start) const;

  Board& board_;
  const std::string image_;
  std::map<uint32_t, Function> functions_;  // by start address
  std::map<std::string, Spent> spent_;      // by function name ("" outside every function)
  uint64_t last_instructions_ = 0, last_cycles_ = 0, samples_ = 0;
  std::unique_ptr<Event> tick_;
};

}  // namespace ev40
