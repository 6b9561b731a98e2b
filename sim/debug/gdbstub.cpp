#include "debug/gdbstub.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "debug/rsp.h"
#include "host/input_error.h"
#include "host/recording.h"

namespace ev40 {

namespace {

// Register number of the CPSR in the target description (GDB's number for it on ARM).
constexpr uint32_t kCpsrReg = 25;
// What a hostile client may pile up.
constexpr size_t kMaxBreakpoints = 1024;
constexpr size_t kMaxWatches = 64;
// Longest memory read answered at once (its hex must fit one packet).
constexpr uint32_t kMaxRead = rsp::kMaxPacket / 2;
// Separate ranges of debugger writes remembered between two runs (a load writes a few).
constexpr size_t kMaxWrittenRanges = 256;
// Far more than the boot ROM takes from the reset vector to the image's entry.
constexpr uint64_t kBootRomCycles = 100'000;

// The register order here is the order of the 'g' and 'G' packets, and the regnum of cpsr must
// equal kCpsrReg, or 'p' and 'P' would address a different register than GDB means.
const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>armv4t</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "  </feature>\n"
    "</target>\n";

const char kMonitorHelp[] =
    "monitor commands of the simulated S3CEV40:\n"
    "  reset [halt|run]  reset the board (chip, core, boot ROM; SDRAM kept, the image placed\n"
    "               again unless GDB loaded another, which the boot ROM then starts); with\n"
    "               'halt' (the default) it stays halted at the reset vector, with 'run' it runs\n"
    "  resume [ADDR]  let the board run (from ADDR) while GDB keeps its prompt; GDB is not\n"
    "               told: 'monitor halt' stops it again, 'continue' waits for a stop as usual\n"
    "  halt         stop a board let run by 'reset run' or 'resume' (otherwise the board is\n"
    "               halted while GDB has the prompt)\n"
    "  time         simulated time, cycles and instructions so far\n"
    "  keys LIST    press keys, as --keys says, with times counted from now (5@0.5,a@1:0.3)\n"
    "  goto T       put the board at simulated time T (seconds), back within the history kept\n"
    "               or on forwards; then 'flushregs' so that GDB reads the registers again\n"
    "  history      what history is kept: from when, how many checkpoints, memory used\n"
    "  checkpoint NAME  remember the board as it is now under NAME\n"
    "  restore NAME     put the board back as it was at 'checkpoint NAME'\n"
    "  help         this text\n";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "ADDR,LEN" (both hex) at the start of `s`; `rest` gets what follows.
bool parse_addr_len(const std::string& s, uint32_t& addr, uint32_t& len, std::string* rest = nullptr) {
  // LEN ends at the first ':' or ';' after the comma, and `rest` keeps that delimiter so callers
  // can check it. "1000,2:abcd" gives addr 0x1000, len 2 and rest ":abcd"; with no delimiter, rest
  // is empty.
  const size_t comma = s.find(',');
  if (comma == std::string::npos) return false;
  size_t end = s.find_first_of(":;", comma + 1);
  if (end == std::string::npos) end = s.size();
  if (!rsp::parse_u32(std::string_view(s).substr(0, comma), addr)) return false;
  if (!rsp::parse_u32(std::string_view(s).substr(comma + 1, end - comma - 1), len)) return false;
  if (rest) *rest = end < s.size() ? s.substr(end) : "";
  return true;
}

}  // namespace

GdbStub::GdbStub(Board& board) : board_(board) {}

// The data hook captures `this`, so it has to be removed from the core before the stub goes away.
GdbStub::~GdbStub() { end_session(); }

// Takes the session's breakpoints out of the core and resets the ack mode, so the next connection
// starts with acks on. Key scripts stay, so presses already scheduled are not cancelled by a
// detach.
void GdbStub::end_session() {
  for (const auto& [addr, kinds] : breakpoints_) board_.cpu().remove_breakpoint(addr);
  breakpoints_.clear();
  watches_.clear();
  // Must follow watches_.clear(): the hook is dropped only when the list is empty.
  update_data_hook();
  watch_hit_.reset();
  no_ack_ = false;
}

// ---- Registers ----

std::string GdbStub::read_registers() {
  const Arm7tdmi& cpu = board_.cpu();
  std::string s;
  for (unsigned n = 0; n < 16; ++n) s += rsp::reg_hex(cpu.r(n));
  return s + rsp::reg_hex(cpu.cpsr());
}

bool GdbStub::write_register(uint32_t n, uint32_t v) {
  Arm7tdmi& cpu = board_.cpu();
  const auto set = [&cpu, n, v] {
    if (n < 16) cpu.set_r(n, v);
    else cpu.set_cpsr(v);
  };
  if (n >= 16 && n != kCpsrReg) return false;
  set();
  if (timeline_) timeline_->record_change(set);
  // GDB writes the PC at the entry point after a load, then the CPSR's T bit for its state.
  if (n == 15 || n == kCpsrReg) note_pc_written();
  return true;
}

// ---- An image loaded by the debugger ----
//
// GDB's `load` writes the file's sections and then puts the PC at its entry point. The image is
// then the board's: the boot ROM's entry word names it, so a reset starts it, and the image the
// board was started with is no longer put back on a reset. A resume with the PC still at the
// entry starts it the way the boot ROM starts any image.

void GdbStub::note_written(uint32_t addr, uint32_t len) {
  const uint64_t end = uint64_t(addr) + len;
  for (auto& [first, last] : written_)
    if (addr <= last && end >= first) {  // overlapping or adjacent: one range
      first = std::min(first, addr);
      last = std::max(last, end);
      return;
    }
  if (written_.size() >= kMaxWrittenRanges) written_.erase(written_.begin());
  written_.emplace_back(addr, end);
}

void GdbStub::note_pc_written() {
  const Arm7tdmi& cpu = board_.cpu();
  const uint32_t pc = cpu.r(15);
  const bool loaded = std::any_of(written_.begin(), written_.end(),
                                  [pc](const auto& r) { return pc >= r.first && pc < r.second; });
  if (!loaded) return;
  loaded_entry_ = pc | (cpu.cpsr() & psr::T ? 1u : 0u);
  board_.set_entry(*loaded_entry_);
  board_.on_device_reset = nullptr;
}

void GdbStub::resuming() {
  if (loaded_entry_ && board_.cpu().r(15) == (*loaded_entry_ & ~1u)) {
    start_loaded_image(*loaded_entry_);
    // History is that of the image GDB loaded, from its first instruction.
    if (timeline_) timeline_->restart();
  }
  loaded_entry_.reset();
  written_.clear();
  if (timeline_) timeline_->tick();
}

// From the reset vector, as after a reset: the boot ROM stops the watchdog, sets up the memory
// controller and every mode's stack, and enters the image in supervisor mode. That part runs at
// once and unseen by breakpoints and watchpoints, so that the debugger finds the core at the
// entry point where it put it, and a step steps the image's first instruction.
void GdbStub::start_loaded_image(uint32_t entry) {
  Arm7tdmi& cpu = board_.cpu();
  for (const auto& [addr, kinds] : breakpoints_) cpu.remove_breakpoint(addr);
  if (data_hook_) cpu.remove_data_hook(data_hook_);
  data_hook_ = 0;
  cpu.set_cpsr(psr::I | psr::F | uint32_t(Mode::Svc));
  cpu.set_r(15, vec::Reset);
  board_.run_until_pc(entry & ~1u, kBootRomCycles);
  for (const auto& [addr, kinds] : breakpoints_) cpu.add_breakpoint(addr);
  update_data_hook();
  watch_hit_.reset();
}

// ---- Memory ----

// ROM and SDRAM directly; device registers through the device, in the widest access the
// address and the length allow. A read stops at the first address nothing answers.
std::string GdbStub::read_memory(uint32_t addr, uint32_t len) {
  len = std::min(len, kMaxRead);
  std::vector<uint8_t> out;
  out.reserve(len);
  MemoryMap& mem = board_.mem();
  while (out.size() < len) {
    const uint32_t a = addr + uint32_t(out.size());
    if (a < addr) break;  // wrapped past the top of the address space
    const uint32_t left = len - uint32_t(out.size());
    // The run grows only while the next board address maps to the next host byte, so the block
    // copied below never crosses into a different host buffer.
    if (const uint8_t* p = mem.host_ptr(a, 1)) {
      // The rest of this memory, at most what is asked for.
      uint32_t n = 1;
      while (n < left && mem.host_ptr(a + n, 1) == p + n) ++n;
      out.insert(out.end(), p, p + n);
      continue;
    }
    // Picks the widest aligned access that fits. Seven bytes from an address ending in 1 become a
    // byte, a halfword at 2 and a word at 4.
    const Width w = (a % 4 == 0 && left >= 4) ? Width::Word : (a % 2 == 0 && left >= 2) ? Width::Half : Width::Byte;
    uint32_t v = 0;
    // A failure after some bytes were gathered ends the loop but keeps them, so the debugger gets
    // a short read; E14 is only for a read that got nothing.
    if (!mem.device_access(a, w, v, false)) break;
    for (unsigned i = 0; i < unsigned(w); ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  if (out.empty() && len > 0) return "E14";
  return rsp::to_hex(out.data(), out.size());
}

// All or nothing: every byte must land in memory or a device register.
bool GdbStub::write_memory(uint32_t addr, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  if (!store_memory(addr, bytes)) return false;
  note_written(addr, uint32_t(bytes.size()));
  if (timeline_) timeline_->record_change([this, addr, bytes] { store_memory(addr, bytes); });
  return true;
}

bool GdbStub::store_memory(uint32_t addr, const std::vector<uint8_t>& bytes) {
  if (uint64_t(addr) + bytes.size() > 0x100000000ull) return false;
  MemoryMap& mem = board_.mem();
  // The core may hold what it fetched from there: code written by the debugger runs as written.
  board_.cpu().flush_fetch_region();
  if (mem.poke(addr, bytes.data(), uint32_t(bytes.size()))) return true;
  // Device registers: the whole range must be mapped before anything is written.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (mem.host_ptr(addr + uint32_t(i), 1) == nullptr && !mem.device_mapped(addr + uint32_t(i))) return false;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint32_t a = addr + uint32_t(i);
    if (uint8_t* p = mem.host_ptr(a, 1)) {
      *p = bytes[i++];
      continue;
    }
    const size_t left = bytes.size() - i;
    const Width w = (a % 4 == 0 && left >= 4) ? Width::Word : (a % 2 == 0 && left >= 2) ? Width::Half : Width::Byte;
    uint32_t v = 0;
    for (unsigned k = 0; k < unsigned(w); ++k) v |= uint32_t(bytes[i + k]) << (8 * k);
    mem.device_access(a, w, v, true);
    i += unsigned(w);
  }
  return true;
}

// ---- Breakpoints and watchpoints ----

std::string GdbStub::breakpoint(const std::string& p, bool insert) {
  // Ztype,addr,kind[;cond...]
  if (p.size() < 3 || p[2] != ',') return "E01";
  // The type digit selects the table: 0 and 1 are breakpoints, 2 to 4 watchpoints. For a
  // watchpoint the third field, held in `kind`, is the length in bytes.
  const char type = p[1];
  uint32_t addr, kind;
  if (!parse_addr_len(p.substr(3), addr, kind)) return "E01";
  Arm7tdmi& cpu = board_.cpu();
  if (type == '0' || type == '1') {
    if (kind != 2 && kind != 3 && kind != 4) return "E01";  // Thumb, Thumb-2 (accepted), ARM
    const uint8_t bit = type == '0' ? 1 : 2;
    if (insert) {
      // The limit applies to new addresses only; one already in the map can still gain its other
      // bit when the map is full.
      if (!breakpoints_.count(addr) && breakpoints_.size() >= kMaxBreakpoints) return "E28";
      breakpoints_[addr] |= bit;
      cpu.add_breakpoint(addr);
    } else if (auto it = breakpoints_.find(addr); it != breakpoints_.end()) {
      // The core's breakpoint goes only when neither kind is left. With Z0 and Z1 at one address
      // the bits are 3; z0 leaves 2 and the core still stops there, then z1 removes it. Removing
      // an unknown breakpoint is answered OK.
      it->second &= uint8_t(~bit);
      if (!it->second) {
        breakpoints_.erase(it);
        cpu.remove_breakpoint(addr);
      }
    }
    return "OK";
  }
  if (type >= '2' && type <= '4') {
    if (kind == 0 || uint64_t(addr) + kind > 0x100000000ull) return "E01";
    if (insert) {
      if (watches_.size() >= kMaxWatches) return "E28";
      watches_.push_back({type, addr, kind});
    } else {
      // Type, address and length must all match, and one entry is erased per packet.
      for (auto it = watches_.begin(); it != watches_.end(); ++it)
        if (it->type == type && it->addr == addr && it->len == kind) {
          watches_.erase(it);
          break;
        }
    }
    update_data_hook();
    return "OK";
  }
  return "";  // other kinds: not supported
}

// The data-access hook is subscribed only while a watchpoint exists, and for the watched ranges
// alone (their stores alone while every watchpoint is a write one), so that other loads and
// stores cost nothing extra. Fast-forward may skip passes while
// it is in: a pass it skips repeats one that made no watched access (one that made it stopped
// the board there).
void GdbStub::update_data_hook() {
  Arm7tdmi& cpu = board_.cpu();
  if (data_hook_) cpu.remove_data_hook(data_hook_);
  data_hook_ = 0;
  if (watches_.empty()) return;
  AccessWatch watch;
  for (const Watch& w : watches_) watch.ranges.push_back({w.addr, w.len});
  watch.stores_only = std::all_of(watches_.begin(), watches_.end(), [](const Watch& w) { return w.type == '2'; });
  data_hook_ = cpu.add_data_hook([this](const DataAccess& a) { on_access(a); }, HookRepeat::SafeToSkip, std::move(watch));
}

// Called by the core for data accesses while a watchpoint exists. It only records the hit and asks
// the core to halt; the reply is built later in stop_reply().
void GdbStub::on_access(const DataAccess& a) {
  if (watch_hit_) return;  // the first hit of the instruction is the one reported
  for (const Watch& w : watches_) {
    // Type 4 matches both directions; otherwise type 2 needs a write and type 3 a read.
    const bool kind_ok = w.type == '4' || (w.type == '2') == a.write;
    // Intersects the two ranges, in 64 bits so that an end at the top of memory does not wrap. A
    // watch on 0x1000 of length 4 and a word access at 0x1002 overlap from 0x1002 to 0x1004, and
    // 0x1002 is reported.
    const uint64_t lo = std::max<uint64_t>(w.addr, a.addr);
    const uint64_t hi = std::min<uint64_t>(uint64_t(w.addr) + w.len, uint64_t(a.addr) + a.size);
    if (kind_ok && lo < hi) {
      watch_hit_ = {w.type, uint32_t(lo)};
      board_.cpu().halt();
      return;
    }
  }
}

// ---- Stops ----

std::string GdbStub::stop_reply(StopReason why) {
  if (timeline_) timeline_->catch_up();
  std::string r = "T05";
  if (why == StopReason::Debug) {
    char buf[32];
    if (watch_hit_) {
      const char* name = watch_hit_->first == '2' ? "watch" : watch_hit_->first == '3' ? "rwatch" : "awatch";
      std::snprintf(buf, sizeof buf, "%s:%08x;", name, watch_hit_->second);
      r += buf;
    } else if (board_.cpu().stop_reason() == CpuStop::Breakpoint) {
      const auto it = breakpoints_.find(board_.cpu().r(15));
      r += it != breakpoints_.end() && !(it->second & 1) ? "hwbreak:;" : "swbreak:;";
    }
  }
  watch_hit_.reset();
  r += "thread:1;";
  last_stop_ = r;
  return r;
}

std::string GdbStub::interrupt_reply() {
  if (timeline_) timeline_->catch_up();
  watch_hit_.reset();
  last_stop_ = "T02thread:1;";
  return last_stop_;
}

// ---- Monitor commands ----

std::string GdbStub::monitor(const std::string& command) {
  std::string verb = command, arg;
  if (const size_t sp = command.find(' '); sp != std::string::npos) {
    verb = command.substr(0, sp);
    const size_t a = command.find_first_not_of(' ', sp);
    if (a != std::string::npos) arg = command.substr(a, command.find_last_not_of(' ') + 1 - a);
  }
  char buf[160];
  if (verb == "help") return kMonitorHelp;
  if (verb == "halt") {
    monitor_action_ = Action::Halt;
    return "";
  }
  if (verb == "reset") {
    if (!arg.empty() && arg != "halt" && arg != "run")
      return "reset: unknown argument '" + arg + "' (only 'halt' or 'run')\n";
    board_.pull_reset("debugger");
    // Re-execution towards a later moment starts from the board as the reset left it.
    if (timeline_) timeline_->record_change([] {});
    loaded_entry_.reset();
    watch_hit_.reset();
    last_stop_ = "S05";
    if (arg == "run") monitor_action_ = Action::RunFree;
    return "";
  }
  if (verb == "resume") {
    if (!arg.empty()) {
      // An address as OpenOCD takes it, in C's notation (0x... in hex).
      char* end = nullptr;
      errno = 0;
      const unsigned long long pc = std::strtoull(arg.c_str(), &end, 0);
      if (!std::isdigit(static_cast<unsigned char>(arg[0])) || *end || errno || pc > UINT32_MAX)
        return "resume: '" + arg + "' is no address (0x... in hex, or decimal)\n";
      board_.cpu().set_r(15, uint32_t(pc));
    }
    resuming();
    monitor_action_ = Action::RunFree;
    return "";
  }
  if (verb == "time") {
    std::snprintf(buf, sizeof buf, "t = %.9f s, %llu cycles, %llu instructions\n", picos_to_seconds(board_.now()),
                  static_cast<unsigned long long>(board_.cpu().cycles()),
                  static_cast<unsigned long long>(board_.cpu().instructions()));
    return buf;
  }
  if (verb == "keys") {
    std::vector<ScriptedKey> keys;
    if (arg.empty()) return "keys: expected a list of KEY@T[:HOLD], e.g. 'monitor keys 5@0.5,a@1:0.3'\n";
    try {
      keys = parse_key_list(arg);
    } catch (const UsageError& e) {
      // The parser speaks of the command line's option; here the list is the command's.
      std::string why = e.what();
      if (starts_with(why, "--keys: ")) why.erase(0, 8);
      return "keys: " + why + "\n";
    }
    const double now = picos_to_seconds(board_.now());
    std::vector<KeyPress> presses;
    for (const ScriptedKey& k : keys) presses.push_back(key_press(k.key, now + k.t_down, k.hold));
    if (!key_input_)
      key_input_ = [&keypad = board_.keypad()](int key, bool down) {
        if (down) keypad.press(key);
        else keypad.release(key);
      };
    key_scripts_.push_back(std::make_unique<KeyScript>(board_.scheduler(), key_input_));
    key_scripts_.back()->load(presses);
    std::snprintf(buf, sizeof buf, "%zu key press%s scheduled\n", presses.size(), presses.size() == 1 ? "" : "es");
    return buf;
  }
  if (verb == "goto" || verb == "history" || verb == "checkpoint" || verb == "restore") return time_travel(verb, arg);
  return "unknown monitor command '" + verb + "' (try 'monitor help')\n";
}

// ---- Going backwards ----
//
// Re-execution runs with the debugger's breakpoints and watchpoints out of the core (so that it
// runs at full speed) unless it searches for them.

void GdbStub::hooks_out() {
  Arm7tdmi& cpu = board_.cpu();
  for (const auto& [addr, kinds] : breakpoints_) cpu.remove_breakpoint(addr);
  if (data_hook_) cpu.remove_data_hook(data_hook_);
  data_hook_ = 0;
}

void GdbStub::hooks_in() {
  for (const auto& [addr, kinds] : breakpoints_) board_.cpu().add_breakpoint(addr);
  update_data_hook();
}

std::string GdbStub::reverse(bool step) {
  timeline_->tick();
  loaded_entry_.reset();
  written_.clear();
  watch_hit_.reset();
  std::string r;
  if (step) {
    hooks_out();
    r = timeline_->step_back() ? "T05thread:1;" : "T05replaylog:begin;thread:1;";
    hooks_in();
  } else {
    r = reverse_continue();
  }
  timeline_->catch_up();
  watch_hit_.reset();
  last_stop_ = r;
  return r;
}

// Searches the stretch from each checkpoint to where the search stands, latest first, for the
// last breakpoint or watchpoint hit in it; the board then goes to it. A watchpoint's hit is the
// start of the instruction that made the access.
std::string GdbStub::reverse_continue() {
  struct Hit {
    Moment at;           // a breakpoint's stop, or the count after the accessing instruction
    char watch = 0;      // the watchpoint's kind ('2' write, '3' read, '4' access), or none
    uint32_t watch_addr = 0;
  };
  Arm7tdmi& cpu = board_.cpu();
  Picos end = board_.now();
  size_t i = timeline_->checkpoint_before(end);
  for (;;) {
    const Moment from = timeline_->checkpoint_moment(i);
    std::optional<Hit> last;
    if (from.t < end && (!breakpoints_.empty() || !watches_.empty())) {
      hooks_out();
      timeline_->load_checkpoint(i);
      hooks_in();
      RunLimits lim;
      lim.until = end;
      lim.interrupted = interrupted_;
      for (;;) {
        const StopReason why = timeline_->rerun(lim);
        if (why == StopReason::Request) {  // the board stands at a moment of its history
          hooks_out();
          hooks_in();
          return "T02thread:1;";
        }
        if (why != StopReason::Debug) break;
        if (cpu.stop_reason() == CpuStop::Breakpoint) {
          last = Hit{timeline_->now()};
          cpu.step(1);  // off the breakpoint; its instruction may make a watched access
          timeline_->rerun(lim);
          cpu.step(0);
        }
        if (watch_hit_) last = Hit{timeline_->now(), watch_hit_->first, watch_hit_->second};
        watch_hit_.reset();
        if (board_.now() >= end) break;
      }
      hooks_out();
    }
    if (last) {
      if (last->watch) {
        timeline_->load_checkpoint(i);
        timeline_->run_to_start_of(last->at.instructions);
      } else {
        timeline_->go_to(last->at);
      }
      hooks_in();
      char buf[48];
      if (last->watch) {
        const char k = last->watch;
        std::snprintf(buf, sizeof buf, "T05%s:%08x;thread:1;", k == '2' ? "watch" : k == '3' ? "rwatch" : "awatch",
                      last->watch_addr);
        return buf;
      }
      const auto it = breakpoints_.find(cpu.r(15));
      return it != breakpoints_.end() && !(it->second & 1) ? "T05hwbreak:;thread:1;" : "T05swbreak:;thread:1;";
    }
    if (i == 0) {
      hooks_out();
      timeline_->load_checkpoint(0);
      hooks_in();
      return "T05replaylog:begin;thread:1;";
    }
    end = from.t;
    --i;
  }
}

std::string GdbStub::time_travel(const std::string& verb, const std::string& arg) {
  if (!timeline_) return verb + ": this run keeps no history\n";
  timeline_->tick();
  char buf[256];
  if (verb == "history") {
    const Timeline::Stats st = timeline_->stats();
    std::snprintf(buf, sizeof buf,
                  "history from t=%.9f s (%llu instructions) to t=%.9f s (%llu instructions); now at t=%.9f s\n"
                  "%zu checkpoint%s, %.1f MiB; %zu input%s and debugger change%s recorded\n",
                  picos_to_seconds(st.first.t), static_cast<unsigned long long>(st.first.instructions),
                  picos_to_seconds(st.present.t), static_cast<unsigned long long>(st.present.instructions),
                  picos_to_seconds(board_.now()), st.checkpoints, st.checkpoints == 1 ? "" : "s",
                  double(st.bytes) / (1 << 20), st.inputs, st.inputs == 1 ? "" : "s", st.inputs == 1 ? "" : "s");
    std::string out = buf;
    const std::vector<std::string> names = timeline_->names();
    if (!names.empty()) {
      out += "named:";
      for (const std::string& n : names) out += " " + n;
      out += "\n";
    }
    return out;
  }
  if (verb == "checkpoint" || verb == "restore") {
    if (arg.empty() || arg.find(' ') != std::string::npos) return verb + ": expected one NAME\n";
    if (verb == "checkpoint") {
      timeline_->save_named(arg);
      std::snprintf(buf, sizeof buf, "checkpoint '%s' at t=%.9f s\n", arg.c_str(), picos_to_seconds(board_.now()));
      return buf;
    }
    hooks_out();
    const bool ok = timeline_->restore_named(arg);
    hooks_in();
    timeline_->catch_up();
    if (!ok) return "restore: no checkpoint named '" + arg + "'\n";
    std::snprintf(buf, sizeof buf, "t = %.9f s\n", picos_to_seconds(board_.now()));
    return buf;
  }
  // goto T
  Picos t = 0;
  if (arg.empty() || !parse_exact_seconds(arg, t))
    return "goto: expected a time in seconds (up to twelve decimals), e.g. 'monitor goto 12.5'\n";
  const Timeline::Stats st = timeline_->stats();
  if (t < st.first.t) {
    std::snprintf(buf, sizeof buf, "goto: t=%s s is before the history kept (from t=%.9f s)\n", arg.c_str(),
                  picos_to_seconds(st.first.t));
    return buf;
  }
  const RunLimits run = run_limits_ ? run_limits_() : RunLimits{};
  if (t > run.until) {
    std::snprintf(buf, sizeof buf, "goto: t=%s s is after the run's end (t=%.9f s)\n", arg.c_str(),
                  picos_to_seconds(run.until));
    return buf;
  }
  hooks_out();
  timeline_->go_to_time(std::min(t, st.present.t));
  // On past the latest moment reached: the board runs on as it would have.
  while (board_.now() < t) {
    RunLimits lim;
    lim.until = std::min(t, add_saturated(board_.now(), kPicosPerSecond / 100));
    lim.max_instructions = run.max_instructions;
    lim.interrupted = interrupted_;
    const StopReason why = board_.run(lim);
    timeline_->tick();
    if (why != StopReason::Time) break;
  }
  hooks_in();
  timeline_->catch_up();
  watch_hit_.reset();
  std::snprintf(buf, sizeof buf, "t = %.9f s\n", picos_to_seconds(board_.now()));
  return buf;
}

// ---- Queries ----

// "ANNEX:OFFSET,LENGTH" of a qXfer read of `doc`, whose annex must be `annex`.
std::string GdbStub::xfer(const std::string& rest, std::string_view annex, std::string_view doc) {
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return "E01";
  if (rest.substr(0, colon) != annex) return "E00";
  uint32_t off, len;
  if (!parse_addr_len(rest.substr(colon + 1), off, len)) return "E01";
  if (off >= doc.size()) return "l";
  len = std::min<uint32_t>(len, uint32_t(rsp::kMaxPacket / 2));
  const std::string_view part = doc.substr(off, len);
  return (off + part.size() >= doc.size() ? "l" : "m") + std::string(part);
}

// The board's memories and device register blocks, for GDB's `info mem`: GDB then refuses
// accesses anywhere else, and writes to the ROM (a breakpoint there becomes a hardware one).
std::string GdbStub::memory_map_xml() const {
  std::vector<std::pair<uint32_t, uint32_t>> devices = board_.mem().device_ranges();
  std::sort(devices.begin(), devices.end());
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\"\n"
      "  \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  char line[96];
  const auto region = [&](const char* type, uint32_t start, uint32_t length) {
    std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"/>\n", type, start, length);
    xml += line;
  };
  region("rom", kRomBase, kRomSize);
  // Blocks next to each other are one region.
  for (size_t i = 0; i < devices.size();) {
    const uint32_t start = devices[i].first;
    uint64_t end = uint64_t(start) + devices[i].second;
    for (++i; i < devices.size() && devices[i].first <= end; ++i)
      end = std::max(end, uint64_t(devices[i].first) + devices[i].second);
    region("ram", start, uint32_t(end - start));
  }
  region("ram", kSdramBase, kSdramSize);
  return xml + "</memory-map>\n";
}

std::string GdbStub::query(const std::string& p) {
  if (starts_with(p, "qSupported")) {
    char packet_size[16];
    std::snprintf(packet_size, sizeof packet_size, "%zx", rsp::kMaxPacket);
    return std::string("PacketSize=") + packet_size +
           ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+" +
           (timeline_ ? ";ReverseStep+;ReverseContinue+" : "");
  }
  if (p == "QStartNoAckMode") {
    no_ack_ = true;
    return "OK";
  }
  // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
  if (starts_with(p, "qXfer:features:read:")) return xfer(p.substr(20), "target.xml", kTargetXml);
  if (starts_with(p, "qXfer:memory-map:read:")) {
    if (memory_map_.empty()) memory_map_ = memory_map_xml();
    return xfer(p.substr(22), "", memory_map_);
  }
  if (p == "qAttached") return "1";
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (starts_with(p, "qSymbol")) return "OK";
  if (starts_with(p, "qCRC:")) {
    uint32_t addr, len;
    if (!parse_addr_len(p.substr(5), addr, len)) return "E01";
    if (uint64_t(addr) + len > 0x100000000ull) return "E01";
    const uint8_t* m = board_.mem().host_ptr(addr, len);
    if (!m) return "E14";
    char b[16];
    std::snprintf(b, sizeof b, "C%08x", rsp::crc32(m, len));
    return b;
  }
  if (starts_with(p, "qRcmd,")) {
    std::vector<uint8_t> cmd;
    if (!rsp::from_hex(p.substr(6), cmd)) return "E01";
    const std::string out = monitor(std::string(cmd.begin(), cmd.end()));
    return out.empty() ? "OK" : rsp::to_hex(out);
  }
  return "";
}

// ---- Packets ----

GdbStub::Response GdbStub::handle(const std::string& p) {
  if (p.empty()) return {""};
  Arm7tdmi& cpu = board_.cpu();
  const std::string args = p.substr(1);
  uint32_t addr = 0, len = 0, v = 0;
  switch (p[0]) {
    case '?': return {last_stop_};
    case 'g': return {read_registers()};
    case 'G': {
      if (args.size() != 17 * 8) return {"E01"};
      uint32_t regs[17];
      for (int i = 0; i < 17; ++i)
        if (!rsp::parse_reg(std::string_view(args).substr(8 * i, 8), regs[i])) return {"E01"};
      const auto set = [&cpu, r = std::to_array(regs)] {
        cpu.set_cpsr(r[16]);  // first: the mode decides which r13 and r14 the rest go to
        for (unsigned i = 0; i < 16; ++i) cpu.set_r(i, r[i]);
      };
      set();
      if (timeline_) timeline_->record_change(set);
      note_pc_written();
      return {"OK"};
    }
    case 'p':
      if (!rsp::parse_u32(args, v)) return {"E01"};
      if (v < 16) return {rsp::reg_hex(cpu.r(v))};
      if (v == kCpsrReg) return {rsp::reg_hex(cpu.cpsr())};
      return {"E00"};
    case 'P': {
      const size_t eq = args.find('=');
      uint32_t n;
      if (eq == std::string::npos || !rsp::parse_u32(std::string_view(args).substr(0, eq), n) ||
          !rsp::parse_reg(std::string_view(args).substr(eq + 1), v))
        return {"E01"};
      return {write_register(n, v) ? "OK" : "E00"};
    }
    case 'm':
      if (!parse_addr_len(args, addr, len)) return {"E01"};
      return {read_memory(addr, len)};
    case 'M': {
      std::string rest;
      std::vector<uint8_t> bytes;
      if (!parse_addr_len(args, addr, len, &rest) || rest.empty() || rest[0] != ':' ||
          !rsp::from_hex(std::string_view(rest).substr(1), bytes) || bytes.size() != len)
        return {"E01"};
      return {write_memory(addr, bytes) ? "OK" : "E14"};
    }
    case 'X': {
      std::string rest, raw;
      if (!parse_addr_len(args, addr, len, &rest) || rest.empty() || rest[0] != ':' ||
          !rsp::unescape(std::string_view(rest).substr(1), raw) || raw.size() != len)
        return {"E01"};
      return {write_memory(addr, std::vector<uint8_t>(raw.begin(), raw.end())) ? "OK" : "E14"};
    }
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // c[ADDR], s[ADDR], Csig[;ADDR], Ssig[;ADDR]: the signal is not delivered anywhere.
      std::string a = args;
      if (p[0] == 'C' || p[0] == 'S') {
        const size_t semi = a.find(';');
        a = semi == std::string::npos ? "" : a.substr(semi + 1);
      }
      if (!a.empty()) {
        if (!rsp::parse_u32(a, addr)) return {"E01"};
        cpu.set_r(15, addr);
      }
      resuming();
      const bool step = p[0] == 's' || p[0] == 'S';
      if (step) cpu.step(1);
      return {std::nullopt, step ? Action::Step : Action::Continue};
    }
    case 'v':
      if (p == "vCont?") return {"vCont;c;C;s;S"};
      if (starts_with(p, "vCont;")) {
        // Actions for thread 1 (or all): the first that applies to us wins; a step among them
        // makes it a step.
        size_t pos = 6;
        while (pos <= p.size()) {
          const size_t semi = p.find(';', pos);
          const std::string action = p.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
          const size_t colon = action.find(':');
          const std::string thread = colon == std::string::npos ? "" : action.substr(colon + 1);
          if (thread.empty() || thread == "-1" || thread == "1" || thread == "p1.1" || thread == "p1.-1") {
            const char k = action.empty() ? 0 : action[0];
            if (k != 's' && k != 'S' && k != 'c' && k != 'C') return {"E01"};
            resuming();
            if (k == 'c' || k == 'C') return {std::nullopt, Action::Continue};
            cpu.step(1);
            return {std::nullopt, Action::Step};
          }
          if (semi == std::string::npos) break;
          pos = semi + 1;
        }
        return {"E01"};
      }
      if (starts_with(p, "vKill")) return {"OK", Action::Kill};
      return {""};
    case 'D':
      resuming();
      return {"OK", Action::Detach};
    case 'k': return {std::nullopt, Action::Kill};
    case 'b':
      if (!timeline_ || (p != "bs" && p != "bc")) return {""};
      return {reverse(p == "bs")};
    case 'H': return {"OK"};
    case 'T': return {args == "1" || args == "01" || args == "p1.1" ? "OK" : "E01"};
    case 'Z':
    case 'z': return {breakpoint(p, p[0] == 'Z')};
    case 'q':
    case 'Q': {
      Response r{query(p)};
      r.action = std::exchange(monitor_action_, Action::None);  // a monitor command's
      return r;
    }
    default: return {""};
  }
}

}  // namespace ev40
