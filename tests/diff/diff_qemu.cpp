// diff_qemu: the long search of the core against QEMU's ARMv4T core on random programs.
//
//   diff_qemu [--seeds N] [--from S] [--state arm|thumb|both] [--jobs J] [--batch B]
//   diff_qemu --seed S --state arm|thumb [--list]
//
// The first form checks N seeds from S in each state asked for (both by default), B programs per
// QEMU run, J runs at once; it prints the first difference of each program that differs (the
// first few in full) and a summary, and exits 1 if any differ. The second checks one program
// and, when it differs, names the first of its items that brings the difference; with --list it
// only prints it: where it lies and its instructions (disassembled by
// arm-none-eabi-objdump when that is installed, else as words).
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "armgen.h"
#include "batch.h"

using namespace ev40::diff;

namespace {

constexpr const char* kUsage =
    "usage: diff_qemu [--seeds N] [--from S] [--state arm|thumb|both] [--jobs J] [--batch B]\n"
    "       diff_qemu --seed S --state arm|thumb [--list]";

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "diff_qemu: %s (diff_qemu --help shows the usage)\n", why.c_str());
  std::exit(2);
}

uint64_t number(const char* opt, const char* v, uint64_t lo, uint64_t hi) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
  if (!v || !*v || *end || errno || n < lo || n > hi)
    usage(std::string(opt) + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

struct TempDir {
  std::string path;
  TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/diff_qemu.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "diff_qemu: cannot make a temporary directory in %s\n", t ? t : "/tmp");
      std::exit(1);
    }
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string find_in_path(const char* name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "";
  for (size_t p = 0; p <= dirs.size();) {
    size_t q = dirs.find(':', p);
    if (q == std::string::npos) q = dirs.size();
    const std::string cand = dirs.substr(p, q - p) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    p = q + 1;
  }
  return "";
}

// The program disassembled by the cross toolchain's objdump, one run of ARM or Thumb code at a
// time; "" when objdump is not installed.
std::string disassembly(const std::vector<Unit>& units) {
  const std::string objdump = find_in_path("arm-none-eabi-objdump");
  if (objdump.empty()) return "";
  TempDir dir;
  std::string out;
  for (size_t i = 0; i < units.size();) {
    size_t j = i;
    std::vector<uint8_t> bytes;
    for (; j < units.size() && units[j].thumb == units[i].thumb &&
           units[j].addr == units[i].addr + bytes.size();
         ++j)
      for (int k = 0; k < (units[j].thumb ? 2 : 4); ++k) bytes.push_back(uint8_t(units[j].word >> (8 * k)));
    const std::string bin = dir.path + "/code.bin";
    FILE* f = std::fopen(bin.c_str(), "wb");
    if (!f) return "";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    char vma[16];
    std::snprintf(vma, sizeof vma, "0x%x", units[i].addr);
    const std::string cmd = objdump + " -D -b binary -marm --adjust-vma=" + vma +
                            (units[i].thumb ? " -Mforce-thumb " : " ") + bin;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe)) {
        const char* c = line;
        while (*c == ' ') ++c;
        if (std::isxdigit(static_cast<unsigned char>(*c)) && std::strchr(c, ':') && std::strchr(line, '\t'))
          out += line;
      }
      pclose(pipe);
    }
    i = j;
  }
  return out;
}

// The instructions of p in [from, to), disassembled if objdump is there, else as words.
std::string instructions(const Program& p, uint32_t from, uint32_t to) {
  Program part = p;
  part.units.clear();
  for (const Unit& u : p.units)
    if (u.addr >= from && u.addr < to) part.units.push_back(u);
  const std::string d = disassembly(part.units);
  return d.empty() ? listing(part) : d;
}

// Runs every prefix of the program (its first k items, for every k) in one batch: the first
// that differs names the item that brings the difference.
void first_item_that_differs(uint64_t seed, State state) {
  const Batch whole({{seed, state}}, "/dev/null");
  const Program& p = whole.programs()[0];
  std::vector<Case> prefixes;
  for (size_t k = 1; k <= p.items.size(); ++k) prefixes.push_back({seed, state, k});
  TempDir dir;
  const CheckResult r = check(prefixes, dir.path, 1);
  if (!r.error.empty() || r.failing.empty()) {
    std::printf("no prefix of the program differs%s%s\n", r.error.empty() ? "" : ": ", r.error.c_str());
    return;
  }
  const size_t k = r.failing[0];
  const uint32_t end = k + 1 < p.items.size() ? p.items[k + 1] : p.end;
  std::printf("\nthe first difference comes with item %zu of %zu (the program cut after it differs, "
              "cut before it does not):\n%s\n%s", k + 1, p.items.size(),
              instructions(p, p.items[k], end).c_str(), r.reports[0].substr(0, r.reports[0].find('\n')).c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seeds = 1000, from = 1, jobs = 4, batch = 500;
  bool single = false, list = false, arm = true, thumb = true, state_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") { std::printf("%s\n", kUsage); return 0; }
    else if (a == "--seeds") { seeds = number("--seeds", v, 1, 100'000'000); ++i; }
    else if (a == "--from") { from = number("--from", v, 0, UINT64_MAX / 2); ++i; }
    else if (a == "--seed") { from = number("--seed", v, 0, UINT64_MAX / 2); seeds = 1; single = true; ++i; }
    else if (a == "--jobs") { jobs = number("--jobs", v, 1, 64); ++i; }
    else if (a == "--batch") { batch = number("--batch", v, 1, 2000); ++i; }
    else if (a == "--list") list = true;
    else if (a == "--state") {
      const std::string s = v ? v : "";
      if (s == "arm") thumb = false;
      else if (s == "thumb") arm = false;
      else if (s != "both") usage("--state is arm, thumb or both, not '" + s + "'");
      state_given = true;
      ++i;
    } else {
      usage("unknown argument '" + a + "'");
    }
  }
  if ((single || list) && (!state_given || (arm && thumb))) usage("--seed and --list need --state arm or thumb");
  if (list && !single) usage("--list needs --seed");

  if (list) {
    const Batch b({{from, arm ? State::Arm : State::Thumb}}, "/dev/null");
    const Program& p = b.programs()[0];
    std::printf("seed %llu, %s state: code at 0x%08x, slot at 0x%08x (r11 = 0x%08x, the data area)\n",
                static_cast<unsigned long long>(p.seed), state_name(p.state), p.start, p.slot,
                p.slot + kDataOffset);
    std::fputs(instructions(p, 0, ~0u).c_str(), stdout);
    return 0;
  }

  std::vector<std::vector<Case>> batches;
  for (State s : {State::Arm, State::Thumb}) {
    if ((s == State::Arm && !arm) || (s == State::Thumb && !thumb)) continue;
    for (uint64_t k = 0; k < seeds; k += batch) {
      std::vector<Case> c;
      for (uint64_t j = k; j < std::min(seeds, k + batch); ++j) c.push_back({from + j, s});
      batches.push_back(std::move(c));
    }
  }
  std::atomic<size_t> next{0};
  std::mutex out;
  size_t failing = 0, printed = 0, checked = 0;
  std::string error;
  std::vector<std::string> failing_seeds;
  auto worker = [&] {
    for (size_t k; (k = next++) < batches.size();) {
      TempDir dir;
      const CheckResult r = check(batches[k], dir.path, 3);
      std::lock_guard<std::mutex> lock(out);
      if (!r.error.empty()) { error = r.error; next = batches.size(); return; }
      checked += batches[k].size();
      failing += r.failing.size();
      for (size_t i : r.failing)
        failing_seeds.push_back(std::string(state_name(batches[k][i].state)) + ":" +
                                std::to_string(batches[k][i].seed));
      for (const auto& m : r.reports) {
        if (printed++ < 10) std::printf("%s\n", m.c_str());
        else std::printf("%s\n", m.substr(0, m.find('\n')).c_str());
      }
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> pool;
  for (uint64_t j = 0; j < std::min<uint64_t>(jobs, batches.size()); ++j) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (!error.empty()) {
    std::fprintf(stderr, "diff_qemu: %s\n", error.c_str());
    return 1;
  }
  std::printf("checked %zu programs against QEMU: %zu differ\n", checked, failing);
  if (!failing_seeds.empty()) {
    std::string s;
    for (size_t i = 0; i < failing_seeds.size() && i < 200; ++i) s += " " + failing_seeds[i];
    std::printf("differing seeds:%s%s\n", s.c_str(), failing_seeds.size() > 200 ? " ..." : "");
  }
  if (single && failing) first_item_that_differs(from, arm ? State::Arm : State::Thumb);
  return failing ? 1 : 0;
}
