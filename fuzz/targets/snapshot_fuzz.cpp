// Board states read back from snapshots: a real board's state, saved once, then damaged as the
// input says — bytes changed in the core's and the devices' fields (memory contents are only
// data), or cut short — and loaded into a new board. The load either refuses the state
// (StateError) or gives a board that then runs without failing: no crash, no sanitizer report,
// no run past its cycle budget. The file layer around the state (header, length, CRC, zlib) is
// checked before any of this and is covered by the snapshot tests.
//
// The state holds the whole memory (10 MB): copying it, or building a board, for every input
// would take most of the time. So one board serves every input, and the saved state is damaged
// in place, read where it lies and mended afterwards. A load that goes through sets every part
// of the board (what it ran into before does not matter); one that is refused leaves the board
// half loaded for the next load to set. The memory's contents are never damaged, so the board
// holds them already and the loader, which copies only pages that differ, only compares them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "board/board.h"
#include "core/state.h"
#include "fuzz_input.h"

namespace {

constexpr uint32_t kCode = 0x0C100000;
constexpr uint64_t kBudget = 40'000;  // cycles run on a state that loaded

// A board with something going on: the boot ROM has run into a small program that starts
// timer 0 (every 512 cycles: often enough to come round in a run, seldom enough to leave the
// run's time to the parts that loaded), a key is held, UART0 has bytes to receive.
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
    // mov r0,#0x01D00000; add r0,r0,#0x50000 (timers); mov r1,#0x100; str r1,[r0,#0x0C] (TCNTB0);
    // mov r1,#2; str r1,[r0,#8] (TCON: manual update); mov r1,#9; str r1,[r0,#8] (start, auto
    // reload); b .
    const uint32_t program[] = {0xE3A0061D, 0xE2800805, 0xE3A01C01, 0xE580100C, 0xE3A01002,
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

// The saved state, which must load.
void load(ev40::Board& board, const std::vector<uint8_t>& state) {
  ev40::StateIO io = ev40::StateIO::reader(state.data(), state.size());
  board.state(io);
}

// The saved state with this input's damage, put right again when the input is done.
class Damaged {
 public:
  explicit Damaged(const Saved& s) : state_(s.state) {}
  const std::vector<uint8_t>& bytes() const { return state_; }
  void set(size_t at, uint8_t value) {
    changed_.push_back({at, state_[at]});
    state_[at] = value;
  }
  void mend() {
    for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) state_[it->first] = it->second;
    changed_.clear();
  }

 private:
  std::vector<uint8_t> state_;
  std::vector<std::pair<size_t, uint8_t>> changed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Saved& s = saved();
  static Damaged* damaged = new Damaged(s);
  static ev40::Board* board = [&s] {
    auto* b = new ev40::Board;
    b->set_diagnostic_sink([](const std::string&) {});
    load(*b, s.state);
    return b;
  }();
  struct Mend {
    ~Mend() { damaged->mend(); }
  } mend;
  fuzz::Input in(data, size);
  size_t length = s.state.size();
  const uint8_t flags = in.u8();
  if (flags & 1) length = size_t(in.u32()) % (length + 1);
  const size_t head = s.head_end, tail = length > s.tail_start ? length - s.tail_start : 0;
  while (length && in.left() >= 5) {
    const uint32_t where = in.u32();
    const uint8_t value = in.u8();
    size_t at;
    if ((where & 1) || tail == 0) at = head ? (where >> 1) % head : 0;
    else at = s.tail_start + (where >> 1) % tail;
    if (at < length) damaged->set(at, value);
  }
  ev40::StateIO io = ev40::StateIO::reader(damaged->bytes().data(), length);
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
