// Speed of the simulated ARM7TDMI: runs the benchmark program (bench/arm) once built for ARM
// state and once for Thumb state on a plain RAM bus and prints simulated MIPS per state (host
// time, so only here and never in a test): in decoded blocks translated into host code (the
// default), and for comparison in decoded blocks alone (--no-translation) and in the checking
// loop that debuggers use. Each is run three times and the best host time counts (the machine may
// be busy with other work). Every run must agree on the checksum, the instructions and the cycles.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/arm7tdmi.h"

namespace {

// 1 MiB of zero-wait-state RAM at 0x0C000000, where the benchmark is linked.
class RamBus : public ev40::Bus {
 public:
  static constexpr uint32_t kBase = 0x0C000000, kSize = 1u << 20;
  std::vector<uint8_t> mem = std::vector<uint8_t>(kSize);

  uint32_t read8(uint32_t a, bool, ev40::BusCost& k) override {
    k.cycles += 1;
    return inside(a) ? mem[a - kBase] : 0;
  }
  uint32_t read16(uint32_t a, bool, ev40::BusCost& k) override {
    k.cycles += 1;
    uint16_t v = 0;
    if (inside(a)) std::memcpy(&v, &mem[(a & ~1u) - kBase], 2);
    return v;
  }
  uint32_t read32(uint32_t a, bool, ev40::BusCost& k) override {
    k.cycles += 1;
    uint32_t v = 0;
    if (inside(a)) std::memcpy(&v, &mem[(a & ~3u) - kBase], 4);
    return v;
  }
  void write8(uint32_t a, uint8_t v, bool, ev40::BusCost& k) override {
    k.cycles += 1;
    if (inside(a)) mem[a - kBase] = v;
  }
  void write16(uint32_t a, uint16_t v, bool, ev40::BusCost& k) override {
    k.cycles += 1;
    if (inside(a)) std::memcpy(&mem[(a & ~1u) - kBase], &v, 2);
  }
  void write32(uint32_t a, uint32_t v, bool, ev40::BusCost& k) override {
    k.cycles += 1;
    if (inside(a)) std::memcpy(&mem[(a & ~3u) - kBase], &v, 4);
  }
  ev40::DirectRegion direct(uint32_t a) override {
    if (!inside(a)) return {};
    return {mem.data(), kBase, kSize, 1, 1, ev40::DirectRegion::ReadWrite};
  }

 private:
  static bool inside(uint32_t a) { return a - kBase < kSize; }
};

struct Result {
  bool ok = false;
  uint32_t checksum = 0;
  uint64_t instructions = 0, cycles = 0;
  double seconds = 0;
};

// How the core runs: translated blocks, decoded blocks alone, or the checking loop.
enum class Way { Translated, Blocks, Checking };

Result run_image(const std::string& path, Way way) {
  Result res;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cpu_bench: cannot read %s\n", path.c_str());
    return res;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RamBus bus;
  if (image.empty() || image.size() > RamBus::kSize) {
    std::fprintf(stderr, "cpu_bench: %s: empty or larger than the benchmark's RAM\n", path.c_str());
    return res;
  }
  std::copy(image.begin(), image.end(), bus.mem.begin());
  ev40::Arm7tdmi cpu(bus);
  cpu.reset();
  cpu.set_decoded_blocks(way != Way::Checking);
  cpu.set_translation(way == Way::Translated);
  cpu.set_r(15, RamBus::kBase);
  bool done = false;
  cpu.swi_hook = [&](ev40::Arm7tdmi& c, uint32_t, bool) {
    done = true;
    res.checksum = c.r(0);
    c.end_slice();
    return true;
  };
  const auto t0 = std::chrono::steady_clock::now();
  // Slices like the board's, so the loop's entry and exit are part of the measurement.
  for (uint64_t n = 0; !done && n < 1'000'000; ++n) cpu.run(64'000);
  const auto t1 = std::chrono::steady_clock::now();
  if (!done) {
    std::fprintf(stderr, "cpu_bench: %s did not finish\n", path.c_str());
    return res;
  }
  res.ok = true;
  res.instructions = cpu.instructions();
  res.cycles = cpu.cycles();
  res.seconds = std::chrono::duration<double>(t1 - t0).count();
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  // --blocks-only runs translated blocks alone (for profiling them).
  const bool blocks_only = argc == 4 && std::strcmp(argv[3], "--blocks-only") == 0;
  if (argc != 3 && !blocks_only) {
    std::fprintf(stderr, "usage: cpu_bench BENCH_ARM.bin BENCH_THUMB.bin [--blocks-only]\n");
    return 2;
  }
  const char* names[2] = {"ARM", "Thumb"};
  Result with_blocks[2];
  for (Way way : {Way::Translated, Way::Blocks, Way::Checking}) {
    if (way != Way::Translated && blocks_only) break;
    const bool blocks = way == Way::Translated;
    for (int i = 0; i < 2; ++i) {
      Result r;
      for (int round = 0; round < 3; ++round) {
        const Result one = run_image(argv[1 + i], way);
        if (!one.ok) return 1;
        if (round > 0 && (one.checksum != r.checksum || one.instructions != r.instructions || one.cycles != r.cycles)) {
          std::fprintf(stderr, "cpu_bench: %s state: two runs of the same image disagree\n", names[i]);
          return 1;
        }
        if (round == 0 || one.seconds < r.seconds) r = one;
      }
      std::printf("%-5s state, %-14s %llu instructions, %llu cycles, %.3f s host, %.1f MIPS "
                  "(checksum %08x)\n",
                  names[i],
                  way == Way::Translated ? "translated:" : way == Way::Blocks ? "decoded blocks:" : "checking loop:",
                  static_cast<unsigned long long>(r.instructions),
                  static_cast<unsigned long long>(r.cycles), r.seconds,
                  r.instructions / r.seconds / 1e6, r.checksum);
      if (blocks) with_blocks[i] = r;
      const Result& b = with_blocks[i];
      if (r.checksum != with_blocks[0].checksum || r.instructions != b.instructions || r.cycles != b.cycles) {
        std::fprintf(stderr, "cpu_bench: %s state: the runs disagree (checksum, instructions or cycles)\n",
                     names[i]);
        return 1;
      }
    }
  }
  return 0;
}
