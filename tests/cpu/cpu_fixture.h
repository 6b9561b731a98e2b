// Fixture for the core's unit tests: a core on a TestBus with RAM at 0 (code at kCode, data at
// kData), and helpers that run hand-encoded ARM or Thumb code until it falls off its end.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/arm7tdmi.h"
#include "test_bus.h"

namespace ev40::test {

// Names the cases of a table with a `what` field for INSTANTIATE_TEST_SUITE_P: the description
// with every character but letters and digits made '_', then the case's index.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string n = info.param.what;
    for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n + "_" + std::to_string(info.index);
  }
};

// How the core runs: the checking loop, decoded blocks, decoded blocks translated from their
// first run on, or translated once hot (as by default: code runs as ops first).
enum class Way { Checking, Blocks, Translated, WhenHot };
inline constexpr Way kWays[] = {Way::Checking, Way::Blocks, Way::Translated, Way::WhenHot};
inline const char* name(Way w) {
  return w == Way::Checking ? "checking loop" : w == Way::Blocks ? "blocks" : w == Way::Translated ? "translated" : "when hot";
}
inline void PrintTo(Way w, std::ostream* os) { *os << name(w); }
inline void run_as(Arm7tdmi& cpu, Way w) {
  cpu.set_decoded_blocks(w != Way::Checking);
  if (w == Way::WhenHot) cpu.set_translation(true);
  else cpu.set_translation(w == Way::Translated, 1);
}

// The ways the core's case tables run in, each with data in memory the bus serves or in host
// memory the core reaches itself (where translated loads and stores do their own work).
struct Setting {
  Way way;
  DirectRegion::Data data;
};
inline constexpr Setting kSettings[] = {{Way::Checking, DirectRegion::None},     {Way::Blocks, DirectRegion::None},
                                {Way::Blocks, DirectRegion::ReadWrite},  {Way::Translated, DirectRegion::None},
                                {Way::Translated, DirectRegion::ReadWrite}, {Way::WhenHot, DirectRegion::ReadWrite}};
inline std::string name(const Setting& r) {
  return std::string(name(r.way)) + (r.data ? ", data in host memory" : ", data through the bus");
}

// NZCV as a 4-bit number (N = 8, Z = 4, C = 2, V = 1), to keep the case tables short.
constexpr uint32_t kN = 8, kZ = 4, kC = 2, kV = 1;
inline uint32_t nzcv(uint32_t cpsr) { return cpsr >> 28; }

class CpuTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kCode = 0x1000, kData = 0x8000, kRamSize = 0x20000;
  // System mode, interrupts enabled: any mode change an instruction makes is visible.
  static constexpr uint32_t kSys = 0x1F;

  TestBus bus;
  Arm7tdmi cpu{bus};

  CpuTest() {
    bus.add(0, kRamSize);
    cpu.reset();
    cpu.set_cpsr(kSys);
  }

  void load_arm(const std::vector<uint32_t>& code, uint32_t at = kCode) {
    for (size_t i = 0; i < code.size(); ++i) bus.poke32(at + uint32_t(4 * i), code[i]);
  }
  void load_thumb(const std::vector<uint16_t>& code, uint32_t at = kCode) {
    for (size_t i = 0; i < code.size(); ++i) bus.poke16(at + uint32_t(2 * i), code[i]);
  }
  // Runs from the current PC until it reaches `stop` (or the cycle budget runs out).
  uint64_t run_to(uint32_t stop, uint64_t budget = 100000) {
    cpu.set_stop_pc(stop);
    return cpu.run(budget);
  }
  // Executes straight-line code at kCode in the given state; returns the cycles it took.
  uint64_t exec_arm(const std::vector<uint32_t>& code) {
    load_arm(code);
    cpu.set_cpsr(cpu.cpsr() & ~psr::T);
    cpu.set_r(15, kCode);
    return run_to(kCode + uint32_t(4 * code.size()));
  }
  uint64_t exec_thumb(const std::vector<uint16_t>& code) {
    load_thumb(code);
    cpu.set_cpsr(cpu.cpsr() | psr::T);
    cpu.set_r(15, kCode);
    return run_to(kCode + uint32_t(2 * code.size()));
  }
  // The core as after reset, in system mode, about to run as `r` says.
  void start(const Setting& r) {
    cpu.reset();
    cpu.set_cpsr(kSys);
    bus.nth(0).data = r.data;
    run_as(cpu, r.way);
  }
  // exec_arm / exec_thumb followed by a branch to the next address, so that the block ends
  // before the stop there and translated code does the case itself.
  uint64_t exec_arm_block(std::vector<uint32_t> code) {
    code.push_back(0xEAFFFFFF);  // b .+4
    return exec_arm(code) - 3;   // (its 2S + 1N)
  }
  uint64_t exec_thumb_block(std::vector<uint16_t> code) {
    code.push_back(0xE7FF);  // b .+2
    return exec_thumb(code) - 3;
  }
  void set_flags(uint32_t f) { cpu.set_cpsr((cpu.cpsr() & 0x0FFFFFFF) | (f << 28)); }
  // Runs a case (`run` sets it up, executes it and says what it left) in every setting, each
  // from start(); all must leave what the first, the checking loop, left.
  template <class Run>
  void expect_same_every_way(Run run, const std::string& what) {
    std::string first;
    for (const Setting& r : kSettings) {
      start(r);
      const std::string got = run();
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << what << ", " << name(r);
    }
  }
  // r3, the flags and `cycles`, for cases that leave their result in r3.
  std::string r3_flags_cycles(uint64_t cycles) {
    return std::to_string(cpu.r(3)) + " " + std::to_string(nzcv(cpu.cpsr())) + " " + std::to_string(cycles);
  }
};

}  // namespace ev40::test
