/*
 * Turns the board's callbacks into a time-ordered dump of value changes. The constructor writes
 * the declarations, queues the present values and then hooks into the board's devices. From there
 * each callback ends in change(), which puts the new value into pending_ under its own time.
 * flush() later writes the entries older than the hold-back and drops those that repeat a signal's
 * last written value. finish() has to be called at the end to write what is still queued.
 */
#include "host/vcd.h"

#include <cinttypes>

#include "host/input_error.h"

namespace ev40 {

namespace {

// Changes reported late by at most one instruction; held this long before they are written.
constexpr Picos kHoldBack = kPicosPerSecond / 1000;

int lowest_key(const Keypad& k) {
  for (int i = 0; i < Keypad::kKeys; ++i)
    if (k.down(i)) return i;
  return -1;
}

}  // namespace

// The position in this list is the signal's number: the enum in the header and the widths in the
// constructor follow the same order and must change with it.
const std::vector<std::string>& VcdTrace::signal_names() {
  static const std::vector<std::string> names = {"keydown", "key", "led1", "led2", "segs", "l3_data",
                                                 "l3_mode", "l3_clock", "uart0_tx", "intpnd", "cpu_mode"};
  return names;
}

std::vector<std::string> VcdTrace::parse_signals(const std::string& list) {
  if (list.empty()) return signal_names();
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(',', pos);
    // An empty item, as in "led1,,segs" or after a trailing comma, is looked up like a name and so
    // throws as unknown.
    const std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    bool known = false;
    for (const std::string& n : signal_names()) known = known || n == name;
    if (!known) {
      std::string all;
      for (const std::string& n : signal_names()) all += (all.empty() ? "" : " ") + n;
      throw InputError("--vcd-signals: unknown signal '" + name + "' (the signals: " + all + ")");
    }
    out.push_back(name);
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

VcdTrace::VcdTrace(Board& board, FILE* f, const std::vector<std::string>& signals) : board_(board), f_(f) {
  static const int widths[kCount] = {1, 4, 1, 1, 8, 1, 1, 1, 1, Intc::kSources, 5};
  for (int i = 0; i < kCount; ++i) {
    sig_[i].name = signal_names()[i];
    sig_[i].width = widths[i];
    // One printable character per signal, from '!' for keydown to '+' for cpu_mode.
    sig_[i].id = std::string(1, char('!' + i));
    for (const std::string& s : signals) sig_[i].on = sig_[i].on || s == sig_[i].name;
  }
  std::fprintf(f_, "$version ev40sim, the simulated S3CEV40 $end\n$timescale 1ps $end\n$scope module s3cev40 $end\n");
  for (const Signal& s : sig_)
    if (s.on) std::fprintf(f_, "$var wire %d %s %s $end\n", s.width, s.id.c_str(), s.name.c_str());
  std::fprintf(f_, "$upscope $end\n$enddefinitions $end\n");

  // The values now, as the first change of every signal.
  const Picos t = board.now();
  Gpio& gpio = board.gpio();
  set(kKeydown, board.keypad().line(), t);
  if (lowest_key(board.keypad()) < 0) set_z(kKey, t);
  else set(kKey, uint64_t(lowest_key(board.keypad())), t);
  const uint32_t b = gpio.levels(Gpio::kPortB);
  set(kLed1, b >> Leds::kLeftPin & 1, t);
  set(kLed2, b >> Leds::kRightPin & 1, t);
  set(kL3Mode, b >> 4 & 1, t);
  set(kL3Clock, b >> 5 & 1, t);
  set(kL3Data, gpio.levels(Gpio::kPortA) >> 9 & 1, t);
  set(kSegs, board.segs().pattern(), t);
  set(kUartTx, 1, t);
  set(kIntpnd, board.intc().pending(), t);
  set(kCpuMode, uint32_t(board.cpu().mode()), t);
  // The hooks keep `this`, so the trace must stay at its address while the board can still call
  // them.
  wire(board);
}

// Each signal's source, chained in front of what the board (or another output) wired there.
void VcdTrace::wire(Board& board) {
  Keypad& keypad = board.keypad();
  auto line = keypad.on_line;
  keypad.on_line = [this, line](bool level) {
    if (line) line(level);
    set(kKeydown, level, board_.now());
  };
  auto key = keypad.on_key;
  // Looks at the whole keypad rather than at k alone: with 3 and 7 held, letting go of 3 has to
  // show 7, not z.
  keypad.on_key = [this, key, &keypad](int k, bool down) {
    if (key) key(k, down);
    const int held = lowest_key(keypad);
    if (held < 0) set_z(kKey, board_.now());
    else set(kKey, uint64_t(held), board_.now());
  };
  auto pins = board.gpio().on_pins;
  board.gpio().on_pins = [this, pins](int port, uint32_t levels, uint32_t outputs) {
    if (pins) pins(port, levels, outputs);
    const Picos t = board_.now();
    if (port == Gpio::kPortB) {
      set(kLed1, levels >> Leds::kLeftPin & 1, t);
      set(kLed2, levels >> Leds::kRightPin & 1, t);
      set(kL3Mode, levels >> 4 & 1, t);
      set(kL3Clock, levels >> 5 & 1, t);
    } else if (port == Gpio::kPortA) {
      set(kL3Data, levels >> 9 & 1, t);
    }
  };
  board.add_segs_sink([this](uint8_t p) { set(kSegs, p, board_.now()); });
  Uart& uart = board.uart0();
  auto start = uart.on_tx_start;
  // All ten levels are queued at once, most with future times. Byte 0x41 gives 0, then 1 0 0 0 0 0
  // 1 0, then 1, each `bit` after the one before.
  uart.on_tx_start = [this, start](uint8_t byte, Picos t0, Picos bit) {
    if (start) start(byte, t0, bit);
    // Start bit, eight data bits from the least significant, stop bit.
    for (int i = 0; i < 10; ++i) set(kUartTx, i == 0 ? 0 : i == 9 ? 1 : (byte >> (i - 1)) & 1, t0 + bit * i);
  };
  auto cut = uart.on_tx_cut;
  uart.on_tx_cut = [this, cut] {
    if (cut) cut();
    const Picos now = board_.now();
    // The cut byte's later levels will not happen, so they leave the queue while other signals'
    // entries stay. The idle level then goes in behind entries of the same time, as a multimap
    // keeps insertion order for equal keys.
    for (auto it = pending_.upper_bound(now); it != pending_.end();)
      it = it->second.first == kUartTx ? pending_.erase(it) : std::next(it);
    set(kUartTx, 1, now);
  };
  auto pending = board.intc().on_pending;
  board.intc().on_pending = [this, pending](uint32_t p) {
    if (pending) pending(p);
    set(kIntpnd, p, board_.now());
  };
  auto mode = board.cpu().on_mode;
  board.cpu().on_mode = [this, mode](uint32_t m) {
    if (mode) mode(m);
    set(kCpuMode, m, board_.now());
  };
}

// Leading zeros are dropped but the last digit stays: 5 becomes "b101 " and 0 becomes "b0 ". The
// space parts a vector from its identifier; a one-bit value takes none.
std::string VcdTrace::bits(int sig, uint64_t value) const {
  if (sig_[sig].width == 1) return std::string(1, char('0' + (value & 1)));
  std::string b = "b";
  bool lead = true;
  for (int i = sig_[sig].width - 1; i >= 0; --i) {
    const bool one = value >> i & 1;
    if (one) lead = false;
    if (!lead || i == 0) b += one ? '1' : '0';
  }
  return b + " ";
}

void VcdTrace::set(int sig, uint64_t value, Picos t) { change(sig, bits(sig, value), t); }

void VcdTrace::set_z(int sig, Picos t) { change(sig, sig_[sig].width == 1 ? "z" : "bz ", t); }

void VcdTrace::change(int sig, std::string value, Picos t) {
  // Going back in time the board shows again what the trace holds already.
  if (!sig_[sig].on || board_.outputs_quiet()) return;
  pending_.emplace(t, std::make_pair(sig, std::move(value)));
  // Without the test the unsigned difference would wrap during the first millisecond.
  if (board_.now() > kHoldBack) flush(board_.now() - kHoldBack);
}

void VcdTrace::flush(Picos upto) {
  auto it = pending_.begin();
  for (; it != pending_.end() && it->first <= upto; ++it) {
    Signal& s = sig_[it->second.first];
    // Repeats are dropped here and not in change(), because entries can be queued out of time
    // order. `last` starts empty, so a signal's first value is written.
    if (it->second.second == s.last) continue;
    const Picos t = std::max(it->first, written_);  // never back in time
    // any_written_ lets a first "#0" out although written_ starts at 0. Changes at the same time
    // share one stamp.
    if (!any_written_ || t != written_) {
      std::fprintf(f_, "#%" PRIu64 "\n", t);
      written_ = t;
      any_written_ = true;
    }
    std::fprintf(f_, "%s%s\n", it->second.second.c_str(), s.id.c_str());
    s.last = it->second.second;
  }
  pending_.erase(pending_.begin(), it);
}

void VcdTrace::finish(Picos end) {
  // Empties the queue, transmit levels later than `end` included. The closing stamp follows only
  // if it is later than the last one written.
  flush(UINT64_MAX);
  if (!any_written_ || end > written_) std::fprintf(f_, "#%" PRIu64 "\n", end);
}

}  // namespace ev40
