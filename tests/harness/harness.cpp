/*
 * Runs ARM images on a simulated board inside the test process and lets a test drive them: it
 * loads and boots an image, calls its functions by symbol within a limit of simulated time, and
 * reads or changes memory and registers in between. Each Sim owns one board, whose log entries
 * collect in a list that events_of() and console() filter afterwards. boot() needs a loaded image,
 * and access by symbol needs one loaded with load(), since load_raw() fills no symbol table.
 * Problems of the harness itself are thrown as Failure.
 */
#include "harness/harness.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "board/memmap.h"
#include "host/loader.h"

namespace harness {

std::string build_path(const std::string& rel) { return std::string(EV40_BUILD_DIR) + "/" + rel; }
std::string source_path(const std::string& rel) { return std::string(EV40_SOURCE_DIR) + "/" + rel; }
std::string shared_path(const std::string& rel) { return std::string(EV40_SHARED_DIR) + "/" + rel; }

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/ev40-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw Failure("cannot make a temporary directory");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor; the directory then stays behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {
std::string hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}
}  // namespace

Sim::Sim() { init(); }

Sim::Sim(const std::string& elf_path) {
  init();
  load(elf_path);
}

void Sim::init() {
  board_ = std::make_unique<ev40::Board>();
  diag_ = std::make_unique<Diagnostics>();
  // The sinks stay with the board: one keeps a pointer to the heap-allocated Diagnostics, the
  // other captures this, so a Sim has to stay at its address while its board can log.
  Diagnostics* d = diag_.get();
  board_->set_diagnostic_sink([d](const std::string& line) { d->lines.push_back(line); });
  board_->log().add_sink([this](const ev40::LogEntry& e) { events_.push_back(e); });
  ev40::Keypad& keypad = board_->keypad();
  keys_ = std::make_unique<ev40::KeyScript>(board_->scheduler(), [&keypad](int key, bool down) {
    if (down) keypad.press(key);
    else keypad.release(key);
  });
}

void Sim::load(const std::string& elf_path) {
  try {
    image_ = ev40::load_elf(*board_, elf_path);
  } catch (const ev40::InputError& e) {
    throw Failure(e.what());
  }
}

void Sim::load_raw(const std::string& path, uint32_t addr) {
  try {
    ev40::load_raw(*board_, path, addr);
  } catch (const ev40::InputError& e) {
    throw Failure(e.what());
  }
}

bool Sim::has(const std::string& name) const { return image_.symbols.count(name) != 0; }

uint32_t Sim::sym(const std::string& name) const {
  auto it = image_.symbols.find(name);
  if (it == image_.symbols.end()) throw Failure("symbol '" + name + "' not found in " + image_.path);
  return it->second.value;
}

uint32_t Sim::sym_size(const std::string& name) const {
  // Throws the Failure that names the symbol and the image; at() alone would throw a bare
  // std::out_of_range.
  sym(name);
  return image_.symbols.at(name).size;
}

std::vector<uint8_t> Sim::bytes(uint32_t addr, uint32_t n) const {
  std::vector<uint8_t> out(n);
  if (!board_->mem().peek(addr, out.data(), n))
    throw Failure("read of " + std::to_string(n) + " bytes at " + hex(addr) + " is outside ROM and SDRAM");
  return out;
}

uint8_t Sim::u8(uint32_t addr) const { return bytes(addr, 1)[0]; }
uint16_t Sim::u16(uint32_t addr) const {
  const auto b = bytes(addr, 2);
  return uint16_t(b[0] | b[1] << 8);
}
uint32_t Sim::u32(uint32_t addr) const {
  const auto b = bytes(addr, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Reads byte by byte, so a string that ends just before the end of SDRAM is not refused for the
// bytes behind its terminator. Without a terminator the first max characters come back.
std::string Sim::cstring(uint32_t addr, uint32_t max) const {
  std::string s;
  for (uint32_t i = 0; i < max; ++i) {
    const char c = char(u8(addr + i));
    if (!c) break;
    s += c;
  }
  return s;
}

void Sim::set_bytes(uint32_t addr, const std::vector<uint8_t>& b) {
  if (!board_->mem().poke(addr, b.data(), uint32_t(b.size())))
    throw Failure("write of " + std::to_string(b.size()) + " bytes at " + hex(addr) + " is outside ROM and SDRAM");
}
void Sim::set_cstring(uint32_t addr, const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  set_bytes(addr, b);
}
void Sim::set_u8(uint32_t addr, uint8_t v) { set_bytes(addr, {v}); }
void Sim::set_u16(uint32_t addr, uint16_t v) { set_bytes(addr, {uint8_t(v), uint8_t(v >> 8)}); }
void Sim::set_u32(uint32_t addr, uint32_t v) {
  set_bytes(addr, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A bus read, unlike the peek in bytes(), so it reaches device registers. The bus cost it yields
// is discarded.
uint32_t Sim::reg(uint32_t addr) {
  ev40::BusCost cost;
  return board_->mem().read32(addr, false, cost);
}

void Sim::set_reg(uint32_t addr, uint32_t v) {
  ev40::BusCost cost;
  board_->mem().write32(addr, v, false, cost);
}

ev40::StopReason Sim::run_for(double seconds) { return board_->run_for(ev40::seconds_to_picos(seconds)); }

// Symbols of Thumb functions have bit 0 set, but the address the core executes at does not.
bool Sim::run_until_pc(uint32_t addr, uint64_t max_cycles) { return board_->run_until_pc(addr & ~1u, max_cycles); }

bool Sim::run_until_pc(const std::string& s, uint64_t max_cycles) { return run_until_pc(sym(s), max_cycles); }

void Sim::boot() {
  board_->reset();
  if (board_->entry() == 0) throw Failure("boot: no image loaded");
  if (!run_until_pc(board_->entry(), 1'000'000))
    throw Failure("boot: the boot ROM did not reach the entry point " + hex(board_->entry()));
}

uint32_t Sim::call(const std::string& fn, std::initializer_list<uint32_t> args, double max_seconds) {
  return call_addr(sym(fn), args, max_seconds);
}

uint32_t Sim::call_addr(uint32_t fn, std::initializer_list<uint32_t> args, double max_seconds) {
  if (args.size() > 8) throw Failure("call: at most eight arguments");
  ev40::Arm7tdmi& c = cpu();
  // Stopped inside an exception (an interrupt being dispatched or handled): the handler returns
  // first, or the callee would run in its mode, on its stack, with its interrupts masked.
  const auto in_handler = [&c] {
    const ev40::Mode m = c.mode();
    return m == ev40::Mode::Irq || m == ev40::Mode::Fiq || m == ev40::Mode::Abort || m == ev40::Mode::Undefined;
  };
  // Leaving the handler and running the callee each get max_seconds, so one call can take up to
  // about twice that in simulated time.
  const ev40::Picos settle_by = board_->now() + ev40::seconds_to_picos(max_seconds);
  while (in_handler()) {
    if (board_->now() >= settle_by)
      throw Failure("call of " + hex(fn) + ": the core did not leave its exception handler (pc " + hex(c.current_pc()) + ")");
    board_->run_cycles(1);
  }
  // Taken only after a handler has returned, so these are the interrupted code's registers.
  uint32_t saved[16];
  for (unsigned i = 0; i < 16; ++i) saved[i] = c.r(i);
  const uint32_t saved_cpsr = c.cpsr();

  // State from the address's bit 0, return through the ROM's trap in ARM state (bx lr interworks).
  const uint32_t thumb = fn & 1u;
  c.set_cpsr((saved_cpsr & ~ev40::psr::T) | (thumb ? ev40::psr::T : 0));
  // r0..r3, then the rest on the stack below the caller's, where the callee looks for a fifth
  // and later argument (sp kept 8-byte aligned). The saved sp comes back after the call.
  const uint32_t on_stack = args.size() > 4 ? uint32_t(args.size() - 4) : 0;
  // With six arguments and a saved sp of 0x0C7FF004, on_stack is 2 and 0x0C7FEFFC is rounded down
  // to 0x0C7FEFF8; the fifth argument goes there and the sixth 4 bytes above.
  const uint32_t sp = (saved[13] - 4 * on_stack) & ~7u;
  unsigned i = 0;
  for (uint32_t a : args) {
    if (i < 4) c.set_r(i, a);
    else set_u32(sp + 4 * (i - 4), a);
    ++i;
  }
  if (on_stack) c.set_r(13, sp);
  c.set_r(14, ev40::kReturnTrap);
  c.set_r(15, fn & ~1u);

  ev40::RunLimits lim;
  lim.until = board_->now() + ev40::seconds_to_picos(max_seconds);
  lim.stop_pc = ev40::kReturnTrap;
  // If the run ends any other way than at the trap, the Failure leaves the registers as they are,
  // with the core where the callee got to.
  const ev40::StopReason why = board_->run(lim);
  if (why != ev40::StopReason::StopPc)
    throw Failure("call of " + hex(fn) + " did not return (" + ev40::stop_reason_name(why) + ", pc " +
                  hex(c.current_pc()) + ")");
  // Has to be read before the loop below puts the old r0 back.
  const uint32_t result = c.r(0);
  // What the function did to the mode and the interrupt masks stays (sys_init enables IRQs);
  // flags, state and registers are put back. A function that returned in another mode keeps
  // that mode's r13/r14.
  const uint32_t keep = ev40::psr::I | ev40::psr::F | ev40::psr::M;
  const bool same_mode = ((c.cpsr() ^ saved_cpsr) & ev40::psr::M) == 0;
  c.set_cpsr((c.cpsr() & keep) | (saved_cpsr & ~keep));
  for (unsigned k = 0; k < (same_mode ? 15u : 13u); ++k) c.set_r(k, saved[k]);
  // With the old pc back, the interrupted code, such as the image's main loop, goes on where it
  // stood at the next run.
  c.set_r(15, saved[15]);
  return result;
}

std::vector<ev40::LogEntry> Sim::events_of(const std::string& dev) const {
  std::vector<ev40::LogEntry> out;
  for (const auto& e : events_)
    if (e.dev == dev) out.push_back(e);
  return out;
}

std::string Sim::console() const {
  std::string out;
  for (const ev40::LogEntry& e : events_of("uart")) {
    // The entry's fields are text: at + 7 skips the quoted name and its colon, and stoi stops
    // after the digits, so a byte of 65 appends 'A'. Entries without that name add nothing.
    auto at = e.fields.find("\"byte\":");
    if (at != std::string::npos) out += char(std::stoi(e.fields.substr(at + 7)));
  }
  return out;
}

// Switching the trace off keeps the accesses recorded so far, and accesses_at() still finds them.
void Sim::trace(bool on) {
  if (on)
    board_->set_register_trace([this](const ev40::RegAccess& a) { accesses_.push_back(a); });
  else
    board_->set_register_trace({});
}

// Compares the exact address, so an access recorded at another byte of the same register is not
// returned.
std::vector<ev40::RegAccess> Sim::accesses_at(uint32_t addr, bool writes) const {
  std::vector<ev40::RegAccess> out;
  for (const auto& a : accesses_)
    if (a.addr == addr && a.write == writes) out.push_back(a);
  return out;
}

}  // namespace harness
