/*
 * Packs many generated programs into one guest memory image, runs it on the core in several
 * configurations and on QEMU, and describes where the outcomes differ. Batch places the programs
 * end to end, so control falls from one into the next and finally into the exit code. run_core
 * executes a copy of the image, pausing at program ends to count cycles; run_qemu boots it as an
 * ELF file and reads back the results area the guest wrote. Both return the same byte layout,
 * which compare and compare_core read slot by slot, and check ties the steps together.
 */
#include "batch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "cpu/arm7tdmi.h"
#include "cpu/test_bus.h"

namespace ev40::diff {

// Entry 0 is the reference: check() compares the cycle and instruction counts of the other entries
// with it, so reordering changes what they are measured against.
const CoreConfig kCoreConfigs[7] = {
    {true, true, true, true}, {true, true}, {false, true}, {true, false, true, true},
    {true, false}, {false, false}, {true, false, false}};

std::string CoreConfig::name() const {
  if (!direct_code) return "code and data through the bus";
  return std::string(translated ? "translated blocks" : blocks ? "decoded blocks" : "checking loop") +
         (direct_data ? ", data straight into memory" : ", data through the bus");
}

namespace {

// The stubs sit at 0x20 + 8 * v, so the last one (v = 7) fills 0x58 to 0x5F and this code starts
// right behind it.
constexpr uint32_t kFaultCode = 0x60;
constexpr uint64_t kProgramBudget = 2'000'000;  // cycles: far more than any program takes
constexpr int kQemuTimeoutMs = 30'000;

// Little-endian, as the guest reads it. at() throws past the end, so the vector must be resized
// before anything is written.
void put32(std::vector<uint8_t>& m, uint32_t a, uint32_t v) {
  for (int i = 0; i < 4; ++i) m.at(a + i) = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& m, size_t a) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(m.at(a + i)) << (8 * i);
  return v;
}
// The ARM pc reads 8 bytes ahead of the branch, hence the - 8. The difference is taken as signed
// so that short or backward distances work: from 0x5C to 0x60 gives -4, then -1, encoded as
// 0xEAFFFFFF. Both addresses must be word-aligned.
uint32_t arm_branch(uint32_t from, uint32_t to) {
  return 0xEA000000 | ((uint32_t(int32_t(to - from - 8) / 4)) & 0xFFFFFF);
}
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
// 0x6000001F becomes "-ZC-- mode 1f"; substr(8) keeps the last two digits of the ten-character hex
// string.
std::string flags(uint32_t cpsr) {
  std::string f;
  for (auto [bit, c] : {std::pair{31, 'N'}, {30, 'Z'}, {29, 'C'}, {28, 'V'}, {5, 'T'}})
    f += (cpsr >> bit & 1) ? c : '-';
  return f + " mode " + hex(cpsr & 0x1F).substr(8);
}

}  // namespace

// Image layout, from address 0: vectors and stubs, the exception code, the results area at
// kResults (the exception record, then one slot per case), the programs, the exit code, its
// parameter blocks and the file name. The results area is sized first because the code's address
// depends on it.
Batch::Batch(const std::vector<Case>& cases, const std::string& results_path)
    : results_path_(results_path) {
  results_size_ = kFaultBytes + uint32_t(cases.size()) * kSlotBytes;
  // Rounds up to a 256-byte boundary, so code never shares its first bytes with the results area.
  const uint32_t code = (kResults + results_size_ + 0xFF) & ~0xFFu;
  mem_.resize(code);
  // Vectors: an undefined instruction and SWI return to the next instruction (MOVS pc, lr);
  // every other exception records which it was and where from, then ends the run.
  for (uint32_t v = 0; v < 8; ++v) {
    if (v == 1 || v == 2) { put32(mem_, 4 * v, 0xE1B0F00E); continue; }
    // Two words per stub: load the vector's address into r0, then join the common code. The
    // immediate is at most 28, so it fits the MOV without rotation.
    const uint32_t stub = 0x20 + 8 * v;
    put32(mem_, 4 * v, arm_branch(4 * v, stub));
    put32(mem_, stub, 0xE3A00000 | 4 * v);                  // MOV r0, #vector
    put32(mem_, stub + 4, arm_branch(stub + 4, kFaultCode));
  }
  // At 0x60 the pc reads as 0x68, which is where the literal kResults lies; the branch at 0x64
  // skips it and lands on 0x6C. The STMIA leaves the vector and lr in the first two words of the
  // results area, where fault_note() looks for them.
  put32(mem_, kFaultCode, 0xE59F1000);       // LDR r1, [pc, #0]
  put32(mem_, kFaultCode + 4, 0xEA000000);   // B over the literal
  put32(mem_, kFaultCode + 8, kResults);
  put32(mem_, kFaultCode + 12, 0xE8814001);  // STMIA r1, {r0, lr}

  uint32_t at = code;
  for (size_t i = 0; i < cases.size(); ++i) {
    // generate() needs memory that is already large enough, so 64 KB is kept free ahead of the
    // program about to be written.
    if (mem_.size() < at + 0x10000) mem_.resize(at + 0x10000);
    programs_.push_back(generate(cases[i].seed, cases[i].state, at,
                                 kResults + kFaultBytes + uint32_t(i) * kSlotBytes, mem_,
                                 cases[i].max_items));
    // The next program must begin exactly here, since the finished one simply runs on into it.
    at = programs_.back().end;
  }
  exit_ = at;
  // This branch has to wait until the programs are placed, as their sizes decide where the exit
  // lies. An exception therefore skips the programs that remain, and their result blocks stay
  // unwritten.
  put32(mem_, kFaultCode + 16, arm_branch(kFaultCode + 16, exit_));

  // The exit: SYS_OPEN the results file, SYS_WRITE the results area, SYS_CLOSE, SYS_EXIT.
  const uint32_t params = exit_ + 16 * 4;
  // The calls share one block of six words. SYS_OPEN uses the first three; the handle it returns
  // is stored in the fourth, and r1 then moves there, so that SYS_WRITE sees {handle, buffer,
  // length} and SYS_CLOSE finds the same handle first.
  const uint32_t words[] = {
      0xE59F1000,                          // LDR r1, [pc, #0]: the parameter blocks
      0xEA000000,                          // B over the literal
      params,
      0xE3A00001, 0xEF123456,              // SYS_OPEN {name, mode "wb", length}
      0xE581000C,                          // STR r0, [r1, #12]: the handle
      0xE281100C,                          // ADD r1, r1, #12
      0xE3A00005, 0xEF123456,              // SYS_WRITE {handle, buffer, length}
      0xE3A00002, 0xEF123456,              // SYS_CLOSE {handle}
      0xE3A00018,                          // MOV r0, #0x18: SYS_EXIT
      0xE3A01802, 0xE3811026,              // r1 = 0x20026, the application's normal exit
      0xEF123456,
      0xEAFFFFFE,                          // B .
  };
  // Drops the spare room behind the last program and leaves space for six parameter words, the
  // name and its terminating zero, rounded up to a whole word.
  mem_.resize((params + 6 * 4 + results_path.size() + 1 + 3) & ~size_t(3));
  for (size_t k = 0; k < std::size(words); ++k) put32(mem_, exit_ + uint32_t(4 * k), words[k]);
  const uint32_t name = params + 6 * 4;
  const uint32_t block[] = {name, 5, uint32_t(results_path.size()), 0, kResults, results_size_};
  for (size_t k = 0; k < 6; ++k) put32(mem_, params + uint32_t(4 * k), block[k]);
  std::memcpy(&mem_[name], results_path.data(), results_path.size());
}

std::vector<uint8_t> Batch::elf() const {
  // ELF32, little-endian, ARM, one loadable segment holding the whole image at address 0.
  const uint32_t off = 0x100, size = uint32_t(mem_.size());
  std::vector<uint8_t> f(off + size, 0);
  auto w16 = [&](size_t a, uint16_t v) { f[a] = uint8_t(v); f[a + 1] = uint8_t(v >> 8); };
  auto w32 = [&](size_t a, uint32_t v) { for (int i = 0; i < 4; ++i) f[a + i] = uint8_t(v >> (8 * i)); };
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(f.data(), ident, sizeof ident);
  w16(16, 2);              // ET_EXEC
  w16(18, 40);             // EM_ARM
  w32(20, 1);
  w32(24, entry());
  w32(28, 52);             // program headers
  w32(36, 0x05000000);     // EABI version 5
  w16(40, 52);
  w16(42, 32);
  w16(44, 1);
  w16(46, 40);
  w32(52, 1);              // PT_LOAD
  w32(56, off);
  w32(60, 0);
  w32(64, 0);
  w32(68, size);
  w32(72, size);
  w32(76, 7);              // RWX
  w32(80, 4);
  std::copy(mem_.begin(), mem_.end(), f.begin() + off);
  return f;
}

// Runs the programs in sequence on one CPU, without a reset between them. The counts are
// differences taken around each run() call.
CoreRun run_core(const Batch& b, const CoreConfig& c) {
  test::TestBus bus;
  const auto& mem = b.memory();
  // Rounds the RAM up to a multiple of 64 KB: 0x12345 bytes become 0x20000.
  auto& ram = bus.add(0, uint32_t((mem.size() + 0xFFFF) & ~size_t(0xFFFF)), true, c.direct_code);
  std::copy(mem.begin(), mem.end(), ram.mem.begin());
  ram.data = c.direct_data ? DirectRegion::ReadWrite : DirectRegion::None;
  Arm7tdmi cpu(bus);
  cpu.set_decoded_blocks(c.blocks);
  cpu.set_translation(c.translated, 1);
  cpu.reset();
  // Starting at address 0 instead would take the reset vector, whose stub records an exception and
  // leaves for the exit.
  cpu.set_r(15, b.entry());
  CoreRun run;
  for (size_t i = 0; i < b.programs().size(); ++i) {
    const uint64_t c0 = cpu.cycles(), i0 = cpu.instructions();
    cpu.set_stop_pc(b.programs()[i].end);
    cpu.run(kProgramBudget);
    run.cycles.push_back(cpu.cycles() - c0);
    run.instructions.push_back(cpu.instructions() - i0);
    // The counts of the stuck program are already stored, so cycles and instructions hold stuck +
    // 1 entries. Later programs have none, and compare_core() checks the sizes for that reason.
    if (!cpu.stopped_at_pc()) { run.stuck = int(i); break; }
  }
  // The same byte range that the exit code writes to the file under QEMU, so both can be compared
  // at equal offsets.
  run.results.assign(ram.mem.begin() + b.results(), ram.mem.begin() + b.results() + b.results_size());
  return run;
}

namespace {

std::string find_in_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t p = 0; p <= dirs.size();) {
    size_t q = dirs.find(':', p);
    if (q == std::string::npos) q = dirs.size();
    std::string cand = dirs.substr(p, q - p) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    p = q + 1;
  }
  return "";
}

}  // namespace

// Returns the results area, or nullopt with the reason in error. The time limit covers the whole
// batch, not one program.
std::optional<std::vector<uint8_t>> run_qemu(const Batch& b, const std::string& dir, std::string& error) {
  const std::string qemu = find_in_path("qemu-system-arm");
  if (qemu.empty()) {
    error = "qemu-system-arm not found on PATH (install the Debian package qemu-system-arm)";
    return std::nullopt;
  }
  const std::string elf = dir + "/batch.elf", log = dir + "/qemu.log";
  {
    // The enclosing scope closes the stream, and so flushes the file, before QEMU is started on
    // it.
    const auto bytes = b.elf();
    std::ofstream out(elf, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) { error = "cannot write " + elf; return std::nullopt; }
  }
  // -semihosting is what makes the guest's SWI 0x123456 calls open and write a file on the host;
  // without it no results would arrive.
  const char* argv[] = {qemu.c_str(), "-M", "versatilepb", "-cpu", "ti925t", "-m", "128M",
                        "-nographic", "-monitor", "none", "-audiodev", "none,id=snd0",
                        "-semihosting", "-kernel", elf.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid < 0) { error = "cannot start " + qemu + ": " + std::strerror(errno); return std::nullopt; }
  if (pid == 0) {
    FILE* l = std::fopen(log.c_str(), "w");
    if (l) { dup2(fileno(l), 1); dup2(fileno(l), 2); }
    execv(qemu.c_str(), const_cast<char* const*>(argv));
    // Reached only if execv fails. _exit ends the child without running the parent's exit handlers
    // or flushing its copied stdio buffers, and the parent sees status 127.
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQemuTimeoutMs);
  for (;;) {
    // WNOHANG keeps the wait from blocking, so the deadline can be checked every 5 ms. After a
    // kill, the blocking waitpid reaps the child.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      error = "QEMU did not finish the batch within " + std::to_string(kQemuTimeoutMs / 1000) + " s";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(b.results_path(), std::ios::binary);
  std::vector<uint8_t> res((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A normal exit is not enough: the file must also have exactly the expected size. The message
  // shows -1 when a signal ended QEMU, and quotes the first line of its log.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || res.size() != b.results_size()) {
    std::ifstream l(log);
    std::string first;
    std::getline(l, first);
    error = "QEMU ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
            " and wrote " + std::to_string(res.size()) + " of " + std::to_string(b.results_size()) +
            " result bytes" + (first.empty() ? "" : " (" + first + ")");
    return std::nullopt;
  }
  return res;
}

namespace {

// Byte offset of program i's slot in the results area.
size_t slot_offset(const Batch& b, size_t i) { return b.programs()[i].slot - b.results(); }

std::string header(const Batch& b, size_t i, const std::string& who) {
  const Program& p = b.programs()[i];
  return "seed " + std::to_string(p.seed) + ", " + state_name(p.state) + " state, " + who + ": ";
}

// The initial registers come from the batch's own image, which the runs do not modify. r11 is
// missing from the names because the slot holds the data area's address in its place.
std::string footer(const Batch& b, size_t i) {
  const Program& p = b.programs()[i];
  const auto& m = b.memory();
  std::string s = "\n  reproduce: diff_qemu --seed " + std::to_string(p.seed) + " --state " +
                  state_name(p.state) + " --list\n  initial registers:";
  const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "sp", "lr"};
  for (size_t k = 0; k < 14; ++k) s += std::string(" ") + names[k] + "=" + hex(get32(m, p.slot + 4 * k));
  s += "\n  program (r11 = " + hex(p.slot + kDataOffset) + ", the data area; initial flags in the MSR at " +
       hex(p.start + 16) + "):\n" + listing(p);
  return s;
}

// The first differing word of program i's slot between two result areas, described.
std::string first_difference(const Batch& b, size_t i, const std::vector<uint8_t>& x,
                             const std::vector<uint8_t>& y, const char* xname, const char* yname) {
  const size_t s = slot_offset(b, i);
  const size_t res = s + kResultOffset;
  auto says = [&](const std::string& what, uint32_t a, uint32_t c) {
    return what + " is " + hex(a) + " on " + xname + ", " + hex(c) + " on " + yname;
  };
  // An all-zero result block means that the epilogue never ran: a stored CPSR has nonzero mode
  // bits. Reaching the end on neither side counts as a difference too, so a program that was
  // skipped everywhere is still reported.
  bool xempty = true, yempty = true;
  for (size_t k = 0; k < kResultBytes; ++k) { xempty &= x[res + k] == 0; yempty &= y[res + k] == 0; }
  if (xempty && yempty) return "the program reached its end on neither";
  if (xempty != yempty)
    return std::string("the program did not reach its end on ") + (xempty ? xname : yname);
  for (unsigned r = 0; r < 15; ++r) {
    // The CPSR occupies the first word of the block, so r3, for example, is at offset 16.
    const uint32_t a = get32(x, res + 4 + 4 * r), c = get32(y, res + 4 + 4 * r);
    if (a != c) return says("r" + std::to_string(r), a, c);
  }
  const uint32_t a = get32(x, res), c = get32(y, res);
  if (a != c)
    return "CPSR is " + hex(a) + " (" + flags(a) + ") on " + xname + ", " + hex(c) + " (" + flags(c) +
           ") on " + yname;
  for (uint32_t k = 0; k < kDataBytes; k += 4) {
    const uint32_t d = get32(x, s + kDataOffset + k), e = get32(y, s + kDataOffset + k);
    if (d != e) return says("data word " + hex(b.programs()[i].slot + kDataOffset + k), d, e);
  }
  return "";
}

// There is one record per run, not per program, so the note can appear in the report of a program
// other than the one that took the exception. Both words are tested because vector 0 is recorded
// as 0.
std::string fault_note(const std::vector<uint8_t>& r, const char* who) {
  const uint32_t v = get32(r, 0), lr = get32(r, 4);
  if (v == 0 && lr == 0) return "";
  return std::string("\n  ") + who + " took the exception at vector " + hex(v) + " (lr " + hex(lr) + ")";
}

}  // namespace

std::string compare(const Batch& b, size_t i, const CoreRun& core, const CoreConfig& c,
                    const std::vector<uint8_t>& qemu) {
  std::string d = first_difference(b, i, core.results, qemu, "ev40sim", "QEMU");
  if (d.empty()) return "";
  if (core.stuck == int(i)) d += " (ev40sim did not reach the program's end within its cycle budget)";
  return header(b, i, "ev40sim in " + c.name()) + d + fault_note(core.results, "ev40sim") +
         fault_note(qemu, "QEMU") + footer(b, i);
}

// Counts are looked at only when the results agree and both runs got as far as program i.
std::string compare_core(const Batch& b, size_t i, const CoreRun& ref, const CoreConfig& rc,
                         const CoreRun& other, const CoreConfig& oc) {
  const std::string rn = rc.name(), on = oc.name();
  std::string d = first_difference(b, i, other.results, ref.results, on.c_str(), rn.c_str());
  if (d.empty() && i < ref.cycles.size() && i < other.cycles.size() &&
      (ref.cycles[i] != other.cycles[i] || ref.instructions[i] != other.instructions[i]))
    d = "cycles and instructions are " + std::to_string(other.cycles[i]) + "/" +
        std::to_string(other.instructions[i]) + " in " + on + ", " + std::to_string(ref.cycles[i]) +
        "/" + std::to_string(ref.instructions[i]) + " in " + rn;
  if (d.empty()) return "";
  return header(b, i, "the core's paths disagree") + d + footer(b, i);
}

// If QEMU fails, error is set and failing stays empty, so callers must look at error before taking
// an empty list as agreement.
CheckResult check(const std::vector<Case>& cases, const std::string& dir, size_t max_reports) {
  CheckResult out;
  const Batch b(cases, dir + "/results.bin");
  const auto qemu = run_qemu(b, dir, out.error);
  if (!qemu) return out;
  std::vector<CoreRun> runs;
  for (const CoreConfig& c : kCoreConfigs) runs.push_back(run_core(b, c));
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string msg;
    for (size_t k = 0; k < runs.size() && msg.empty(); ++k) msg = compare(b, i, runs[k], kCoreConfigs[k], *qemu);
    // Reached with an empty msg only if every configuration matched QEMU, and hence each other, so
    // what is left to find here is a difference in cycles or instructions.
    for (size_t k = 1; k < runs.size() && msg.empty(); ++k)
      msg = compare_core(b, i, runs[0], kCoreConfigs[0], runs[k], kCoreConfigs[k]);
    if (msg.empty()) continue;
    // Every failing case is listed, while the report texts stop at max_reports.
    out.failing.push_back(i);
    if (out.reports.size() < max_reports) out.reports.push_back(msg);
  }
  return out;
}

}  // namespace ev40::diff
