// The core against QEMU's ARMv4T core (qemu-system-arm -M versatilepb -cpu ti925t) on random
// programs of a fixed set of seeds, in ARM and in Thumb state, on every path of the core
// (decoded blocks and the checking loop, data straight into memory and through the bus, code
// fetched through the bus). A
// difference names the seed, the state, the first differing register, flag or data word and the
// program's words; `diff_qemu --seed N --state S --list` shows the same program again.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "armgen.h"
#include "batch.h"
#include "harness.h"

namespace ev40::diff {
namespace {

constexpr uint64_t kSeeds = 1000;

std::vector<Case> cases(State s, uint64_t first, uint64_t n) {
  std::vector<Case> v;
  for (uint64_t k = 0; k < n; ++k) v.push_back({first + k, s});
  return v;
}

std::string joined(const CheckResult& r) {
  std::string s = std::to_string(r.failing.size()) + " programs differ";
  for (const auto& m : r.reports) s += "\n\n" + m;
  return s;
}

class QemuDiff : public ::testing::TestWithParam<State> {};

TEST_P(QemuDiff, RandomProgramsAgree) {
  harness::TempDir dir;
  const CheckResult r = check(cases(GetParam(), 1, kSeeds), dir.path());
  ASSERT_EQ(r.error, "") << r.error;
  EXPECT_TRUE(r.failing.empty()) << joined(r);
}

INSTANTIATE_TEST_SUITE_P(States, QemuDiff, ::testing::Values(State::Arm, State::Thumb),
                         [](const auto& info) { return std::string(state_name(info.param)); });

// Without QEMU the comparison cannot pass: it says so in one line.
TEST(QemuDiffSetup, MissingQemuIsOneClearLine) {
  harness::TempDir dir;
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", dir.path().c_str(), 1);
  const CheckResult r = check(cases(State::Arm, 1, 2), dir.path());
  setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(r.error.find("qemu-system-arm not found"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// The comparison names what differs: a result changed after the run is reported as that
// register, flag or data word, with the seed and the program's words.
struct Tamper {
  const char* what;
  uint32_t offset;  // in the program's slot
  uint32_t xor_mask;
  const char* expect;
};

class CompareNames : public ::testing::TestWithParam<Tamper> {};

TEST_P(CompareNames, TheFirstDifference) {
  const Tamper t = GetParam();
  const Batch b(cases(State::Thumb, 7, 3), "/nonexistent");
  const CoreRun core = run_core(b, kCoreConfigs[0]);
  ASSERT_EQ(core.stuck, -1);
  std::vector<uint8_t> other = core.results;
  EXPECT_EQ(compare(b, 1, core, kCoreConfigs[0], other), "");
  const size_t at = b.programs()[1].slot - b.results() + t.offset;
  for (int k = 0; k < 4; ++k) other[at + k] ^= uint8_t(t.xor_mask >> (8 * k));
  const std::string msg = compare(b, 1, core, kCoreConfigs[0], other);
  EXPECT_NE(msg.find(t.expect), std::string::npos) << msg;
  EXPECT_NE(msg.find("seed 8, thumb state"), std::string::npos) << msg;
  EXPECT_NE(msg.find("--seed 8 --state thumb"), std::string::npos) << msg;
  EXPECT_NE(msg.find(listing(b.programs()[1])), std::string::npos) << msg;
  EXPECT_EQ(compare(b, 0, core, kCoreConfigs[0], other), "");  // the neighbours are untouched
  EXPECT_EQ(compare(b, 2, core, kCoreConfigs[0], other), "");
}

INSTANTIATE_TEST_SUITE_P(
    Results, CompareNames,
    ::testing::Values(Tamper{"r0", kResultOffset + 4, 1, "r0 is "},
                      Tamper{"lr", kResultOffset + 4 + 14 * 4, 0x100, "r14 is "},
                      Tamper{"carry", kResultOffset, 1u << 29, "CPSR is "},
                      Tamper{"data", kDataOffset + 0x200, 0x80, "data word "}),
    [](const auto& info) { return std::string(info.param.what); });

// A result block left empty is a program that never reached its end.
TEST(CompareNames, AProgramThatNeverEnded) {
  const Batch b(cases(State::Arm, 3, 2), "/nonexistent");
  const CoreRun core = run_core(b, kCoreConfigs[1]);
  std::vector<uint8_t> other = core.results;
  const size_t at = b.programs()[0].slot - b.results() + kResultOffset;
  std::fill(other.begin() + long(at), other.begin() + long(at + kResultBytes), 0);
  EXPECT_NE(compare(b, 0, core, kCoreConfigs[1], other).find("did not reach its end on QEMU"),
            std::string::npos);
}

// The generator: the same seed gives the same program, and the fixed seeds cover every form
// the comparison is meant to exercise (a generator that lost a form would let its faults by).
TEST(Generator, SameSeedSameProgram) {
  const Batch a(cases(State::Thumb, 42, 2), "/x"), b(cases(State::Thumb, 42, 2), "/x");
  EXPECT_EQ(a.memory(), b.memory());
  const Batch c(cases(State::Thumb, 43, 2), "/x");
  EXPECT_NE(listing(a.programs()[0]), listing(c.programs()[0]));
}

// A program cut after k items is the whole program's code up to its item k, so that running
// every cut names the item that brings a difference (diff_qemu --seed).
TEST(Generator, ACutProgramIsThePrefixOfTheWholeOne) {
  for (const State st : {State::Arm, State::Thumb}) {
    for (uint64_t seed : {3u, 11u, 12u}) {
      const Batch whole(cases(st, seed, 1), "/x");
      const Program& w = whole.programs()[0];
      ASSERT_GT(w.items.size(), 10u);
      for (size_t k : {size_t(1), size_t(5), w.items.size() / 2, w.items.size() - 1}) {
        const Batch cut({{seed, st, k}}, "/x");
        const Program& c = cut.programs()[0];
        ASSERT_EQ(c.items.size(), k);
        size_t n = 0;
        while (n < w.units.size() && w.units[n].addr < w.items[k]) ++n;
        ASSERT_LE(n, c.units.size());
        for (size_t u = 0; u < n; ++u)
          ASSERT_EQ(c.units[u].word, w.units[u].word)
              << state_name(st) << " seed " << seed << " cut after " << k << " at " << std::hex << w.units[u].addr;
      }
    }
  }
}

struct Form {
  std::string what;
  bool thumb;
  std::function<bool(uint32_t)> is;
};

std::vector<Form> forms() {
  std::vector<Form> f;
  auto arm = [&](std::string w, uint32_t mask, uint32_t value) {
    f.push_back({std::move(w), false, [=](uint32_t x) { return (x & mask) == value; }});
  };
  auto thumb = [&](std::string w, uint32_t mask, uint32_t value) {
    f.push_back({std::move(w), true, [=](uint32_t x) { return (x & mask) == value; }});
  };
  for (uint32_t op = 0; op < 16; ++op) {
    arm("ARM data processing op " + std::to_string(op) + " immediate", 0x0FE00000, 0x02000000 | op << 21);
    arm("ARM data processing op " + std::to_string(op) + " shift by immediate", 0x0FE00010, op << 21);
    arm("ARM data processing op " + std::to_string(op) + " shift by register", 0x0FE00090, op << 21 | 0x10);
  }
  for (uint32_t c = 0; c < 15; ++c) arm("ARM condition " + std::to_string(c), 0xF0000000, c << 28);
  for (uint32_t type = 0; type < 4; ++type) arm("ARM shift type " + std::to_string(type), 0x0E000070, type << 5);
  arm("ARM RRX", 0x0E000FF0, 0x00000060);
  const char* muls[] = {"MUL", "MLA", "", "", "UMULL", "UMLAL", "SMULL", "SMLAL"};
  for (uint32_t k : {0u, 1u, 4u, 5u, 6u, 7u}) {
    arm(std::string("ARM ") + muls[k], 0x0FE000F0, k << 21 | 0x90);
    arm(std::string("ARM ") + muls[k] + "S", 0x0FF000F0, k << 21 | 0x00100090);
  }
  for (uint32_t pubwl = 0; pubwl < 32; ++pubwl) {
    if (!(pubwl & 0x10) && (pubwl & 2)) continue;  // post-indexed with W is not generated
    arm("ARM LDR/STR P U B W L = " + std::to_string(pubwl), 0x0DF00000, 0x04000000 | pubwl << 20);
  }
  arm("ARM LDR/STR register offset", 0x0E000010, 0x06000000);
  for (uint32_t sh = 1; sh < 4; ++sh)
    for (uint32_t l = 0; l < 2; ++l)
      if (sh == 1 || l) arm("ARM halfword/signed SH " + std::to_string(sh) + " L " + std::to_string(l),
                            0x0E1000F0, l << 20 | 0x90 | sh << 5);
  arm("ARM halfword register offset", 0x0E400090, 0x00000090);
  for (uint32_t puwl = 0; puwl < 16; ++puwl)
    arm("ARM LDM/STM P U W L = " + std::to_string(puwl), 0x0FF00000,
        0x08000000 | (puwl >> 2) << 23 | (puwl & 3) << 20);
  arm("ARM SWP", 0x0FF00FF0, 0x01000090);
  arm("ARM SWPB", 0x0FF00FF0, 0x01400090);
  arm("ARM MRS", 0x0FFF0FFF, 0x010F0000);
  arm("ARM MSR flags immediate", 0x0FFFF000, 0x0328F000);
  arm("ARM MSR flags register", 0x0FFFFFF0, 0x0128F000);
  arm("ARM MSR control", 0x0FFFFF00, 0x0321F000);
  arm("ARM SWI", 0x0F000000, 0x0F000000);
  arm("ARM undefined", 0x0FF000F0, 0x07F000F0);
  arm("ARM B forward", 0x0F800000, 0x0A000000);
  arm("ARM B backward", 0x0F800000, 0x0A800000);
  arm("ARM BL", 0x0F000000, 0x0B000000);
  arm("ARM BX", 0x0FFFFFF0, 0x012FFF10);
  arm("ARM BX lr", 0xFFFFFFFF, 0xE12FFF1E);
  arm("ARM MOV pc, lr", 0xFFFFFFFF, 0xE1A0F00E);
  arm("ARM LDMIA sp!, {..., pc}", 0xFFFF8000, 0xE8BD8000);
  // Thumb formats whose operation is a field: every value of it.
  struct Field { const char* what; uint32_t values, mask, base, shift; };
  for (const Field& t : {
           Field{"shift by immediate", 3, 0xF800, 0x0000, 11},
           Field{"add/sub", 4, 0xFE00, 0x1800, 9},
           Field{"immediate op", 4, 0xF800, 0x2000, 11},
           Field{"ALU op", 16, 0xFFC0, 0x4000, 6},
           Field{"hi-register op", 3, 0xFF00, 0x4400, 8},
           Field{"register offset", 8, 0xFE00, 0x5000, 9},
           Field{"immediate offset", 4, 0xF800, 0x6000, 11},
           Field{"halfword offset", 2, 0xF800, 0x8000, 11},
           Field{"SP-relative", 2, 0xF800, 0x9000, 11},
           Field{"load address", 2, 0xF800, 0xA000, 11},
           Field{"ADD SP", 2, 0xFF80, 0xB000, 7},
           Field{"LDMIA/STMIA", 2, 0xF800, 0xC000, 11},
           Field{"B condition", 14, 0xFF00, 0xD000, 8}})
    for (uint32_t v = 0; v < t.values; ++v)
      thumb(std::string("Thumb ") + t.what + " " + std::to_string(v), t.mask, t.base | v << t.shift);
  thumb("Thumb BX", 0xFF87, 0x4700);
  thumb("Thumb LDR PC-relative", 0xF800, 0x4800);
  thumb("Thumb PUSH", 0xFE00, 0xB400);
  thumb("Thumb PUSH with LR", 0xFF00, 0xB500);
  thumb("Thumb POP", 0xFF00, 0xBC00);
  thumb("Thumb POP with PC", 0xFF00, 0xBD00);
  thumb("Thumb BX lr", 0xFFFF, 0x4770);
  thumb("Thumb SWI", 0xFF00, 0xDF00);
  thumb("Thumb undefined", 0xFF00, 0xDE00);
  thumb("Thumb B", 0xF800, 0xE000);
  thumb("Thumb BL", 0xF800, 0xF000);
  return f;
}

TEST(Generator, TheFixedSeedsCoverEveryForm) {
  std::vector<Unit> units;
  for (State s : {State::Arm, State::Thumb}) {
    const Batch b(cases(s, 1, kSeeds), "/x");
    for (const Program& p : b.programs()) units.insert(units.end(), p.units.begin(), p.units.end());
  }
  for (const Form& f : forms()) {
    bool seen = false;
    for (const Unit& u : units) seen = seen || (u.thumb == f.thumb && f.is(u.word));
    EXPECT_TRUE(seen) << "no program has " << f.what;
  }
}

// The long search's command line: a wrong argument is one line naming it, and status 2.
TEST(DiffQemuCommand, BadArgumentsAreOneLineAndStatusTwo) {
  struct Bad { const char* args; const char* names; };
  for (const Bad& b : {Bad{"--seeds 0", "--seeds"}, Bad{"--state both --list --seed 1", "--state"},
                       Bad{"--jobs x", "--jobs"}, Bad{"--frobnicate", "--frobnicate"}}) {
    harness::TempDir dir;
    const std::string cmd = std::string(EV40_BUILD_DIR) + "/bin/diff_qemu " + b.args + " 2>" +
                            (dir / "err") + " >/dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << b.args;
    std::ifstream err(dir / "err");
    std::string first;
    std::getline(err, first);
    EXPECT_NE(first.find(b.names), std::string::npos) << b.args << ": " << first;
  }
}

}  // namespace
}  // namespace ev40::diff
