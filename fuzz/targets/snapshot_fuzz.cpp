// Board states read back from snapshots: a real board's state, saved once, then damaged as the
// input says — bytes changed in the core's and the devices' fields (memory contents are only
// data), or cut short — and loaded into a new board. The load either refuses the state
// (StateError) or gives a board that then runs without failing: no crash, no sanitizer report,
// no run past its cycle budget. The file layer around the state (header, length, CRC, zlib) is
// checked before any of this and is covered by the snapshot tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "core/state.h"
#include "fuzz_input.h"

namespace {

constexpr uint32_t kCode = 0x0C100000;
constexpr uint64_t kBudget = 40'000;  // cycles run on a state that loaded

// A board with something going on: the boot ROM has run into a small program that starts
// timer 0, a key is held, UART0 has bytes to receive.
struct Saved {
  std::vector<uint8_t> state;
  ev40::Picos t = 0;      // the board's time in it, which the snapshot file states again
  size_t head_end = 0;    // end of the fields before the memory's contents
  size_t tail_start = 0;  // start of the devices' fields after them
};

const Saved& saved() {
  static const Saved s = [] {
    auto board = std::make_unique<ev40::Board>();
    board->set_diagnostic_sink([](const std::string&) {});
    // mov r0,#0x01D00000; add r0,r0,#0x50000 (timers); mov r1,#1; str r1,[r0,#0x0C] (TCNTB0); mov r1,#2;
    // str r1,[r0,#8] (TCON: manual update); mov r1,#9; str r1,[r0,#8] (start, auto reload); b .
    const uint32_t program[] = {0xE3A0061D, 0xE2800805, 0xE3A01001, 0xE580100C, 0xE3A01002,
                                0xE5801008, 0xE3A01009, 0xE5801008, 0xEAFFFFFE};
    board->load_bytes(kCode, program, sizeof program);
    board->set_entry(kCode);
    board->reset();
    board->keypad().press(5);
    board->uart0().feed("fuzz");
    board->run_cycles(200'000);
    ev40::StateIO io = ev40::StateIO::writer();
    board->state(io);
    Saved out;
    out.state = io.bytes();
    out.t = board->now();
    // The memory section holds ROM and SDRAM whole: the fields worth damaging lie before and
    // after it.
    const size_t memory = ev40::kSdramSize + (size_t(2) << 20);
    const size_t n = out.state.size();
    out.head_end = std::min(n, size_t(4096));
    out.tail_start = n > memory ? std::max(out.head_end, n - std::min(n - memory, size_t(256) << 10)) : out.head_end;
    return out;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Saved& s = saved();
  fuzz::Input in(data, size);
  std::vector<uint8_t> state = s.state;
  const uint8_t flags = in.u8();
  if (flags & 1) state.resize(size_t(in.u32()) % (state.size() + 1));
  const size_t head = s.head_end, tail = state.size() > s.tail_start ? state.size() - s.tail_start : 0;
  while (!state.empty() && in.left() >= 5) {
    const uint32_t where = in.u32();
    const uint8_t value = in.u8();
    size_t at;
    if ((where & 1) || tail == 0) at = head ? (where >> 1) % head : 0;
    else at = s.tail_start + (where >> 1) % tail;
    if (at < state.size()) state[at] = value;
  }
  // A new board each time: a refused load leaves its board unusable, as the runner says.
  auto board = std::make_unique<ev40::Board>();
  board->set_diagnostic_sink([](const std::string&) {});
  ev40::StateIO io = ev40::StateIO::reader(std::move(state));
  try {
    board->state(io);
  } catch (const ev40::StateError&) {
    return 0;
  }
  // The file loader refuses a state whose clock is not the time its own header gives.
  if (!io.at_end() || board->now() != s.t) return 0;
  const uint64_t before = board->cpu().cycles();
  board->run_cycles(kBudget);
  // A slice may end a few instructions late, never a whole budget.
  if (board->cpu().cycles() - before > 2 * kBudget + 1'000'000) __builtin_trap();
  return 0;
}
