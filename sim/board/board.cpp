#include "board/board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// The boot ROM, assembled from sim/board/bootrom/bootrom.S by the ARM side of the build.
extern const unsigned char bootrom_image[];
extern const std::size_t bootrom_image_size;

namespace ev40 {

namespace {
// Longest CPU slice when no event is due: bounds how late a stop request from the host is seen.
constexpr uint64_t kMaxSliceCycles = 1u << 20;
// Board time one fast-forward jump goes at most. The devices' events a jump passes (the LCD's
// frames) are caught up when it lands, in one go that no Ctrl-C or turn ends: an hour of them
// takes a few milliseconds, days of them many seconds.
constexpr Picos kLongestJump = 3600 * kPicosPerSecond;
// How far behind the clock a state's events may be due: far more than the longest instruction
// (or the few a slice may end late by) takes, far less than catching up on could keep the host.
constexpr uint64_t kMaxLateCycles = 1u << 16;
}  // namespace

const char* stop_reason_name(StopReason r) {
  switch (r) {
    case StopReason::Time: return "time limit";
    case StopReason::Instructions: return "instruction limit";
    case StopReason::StopPc: return "stop address";
    case StopReason::Exit: return "program exit";
    case StopReason::Request: return "stop request";
    case StopReason::Halted: return "core idle with nothing left to wake it";
    case StopReason::Debug: return "debugger stop";
  }
  return "?";
}

void Board::BoardClock::set_hz(uint32_t hz) {
  if (hz == 0) return;
  jump_to(now());
  hz_ = hz;
  cycle_ = (kPicosPerSecond + hz / 2) / hz;
}

// A clock read back from a state: its cycle length is the one its rate gives, and it has not
// run off the end of the time line.
void Board::BoardClock::check() const {
  if (hz_ == 0 || cycle_ != (kPicosPerSecond + hz_ / 2) / hz_)
    throw StateError("a clock of " + std::to_string(hz_) + " Hz whose cycle lasts " + std::to_string(cycle_) + " ps");
  if (base_cycles_ > cpu_.cycles() || (cpu_.cycles() - base_cycles_) > (UINT64_MAX - base_) / cycle_)
    throw StateError("a clock past the end of the time line");
}

void Board::BoardClock::jump_to(Picos t) {
  base_ = t;
  base_cycles_ = cpu_.cycles();
}

Board::Board()
    : cpu_(mem_), clock_(cpu_), reset_kind_(mem_.diag().add_kind("board resets", Diagnostics::Repeat::Capped)) {
  mem_.set_context([this] { return cpu_.current_pc(); }, &clock_);
  sched_.set_on_earlier([this] { cpu_.end_slice(); });

  // ---- Chip devices: created as members, mapped here, wired to each other and to the board ----
  map_device(SysCfg::kBase, SysCfg::kSize, syscfg_);
  map_device(SbusCon::kBase, SbusCon::kSize, sbuscon_);
  map_device(MemCtrl::kBase, MemCtrl::kSize, memctrl_);

  // Interrupt controller: its lines drive the core's inputs and end an idle period; in vectored
  // mode the fetch at 0x18 branches to the requesting source's entry.
  map_device(Intc::kBase, Intc::kSize, intc_);
  intc_.on_irq = [this](bool on) {
    set_irq_line(on);
    if (on) clkpower_.wake();
  };
  intc_.on_fiq = [this](bool on) {
    set_fiq_line(on);
    if (on) clkpower_.wake();
  };
  intc_.on_cleared = [this](uint32_t cleared) { gpio_.relevel(cleared); };
  mem_.set_vector_source([this] { return intc_.vectored() ? intc_.vector_source() : -1; });

  // Clocks and power: mclk sets the board's clock (devices timed from it re-time in
  // apply_mclk); IDLE stops the core until an interrupt request.
  map_device(ClockPower::kBase, ClockPower::kSize, clkpower_);
  clkpower_.on_mclk = [this](uint32_t hz) { apply_mclk(hz); };
  clkpower_.on_idle = [this](bool idle) {
    if (idle && (intc_.irq() || intc_.fiq())) {
      clkpower_.wake();  // a request is already there: the core goes straight on
      return;
    }
    set_core_idle(idle);
  };
  clkpower_.on_gating = [this] {
    gpio_.clock_changed();
    timers_.clock_changed();
    uart0_.clock_changed();
    lcd_.clock_changed();
    iis_.clock_changed();
    bdma_.clock_changed();
  };

  map_device(Watchdog::kBase, Watchdog::kSize, watchdog_);
  watchdog_.set_irq(IrqLine(&intc_, Intc::kWdt));
  watchdog_.on_reset = [this] { device_reset("watchdog"); };

  map_device(Gpio::kBase, Gpio::kSize, gpio_);
  gpio_.set_lines({{IrqLine(&intc_, Intc::kEint0), IrqLine(&intc_, Intc::kEint1),
                    IrqLine(&intc_, Intc::kEint2), IrqLine(&intc_, Intc::kEint3)},
                   IrqLine(&intc_, Intc::kEint4567)});
  gpio_.clock_enabled = [this] { return clkpower_.enabled(ClockPower::kGpio); };
  // Port pins to the board's devices: the LEDs on PB9 and PB10.
  gpio_.on_pins = [this](int port, uint32_t levels, uint32_t outputs) {
    if (port == Gpio::kPortB) leds_.port_b(levels, outputs);
    // The codec's L3 lines: PA9 data, PB4 mode, PB5 clock.
    if (port == Gpio::kPortA) codec_.set_line(Uda1341::Line::Data, levels >> 9 & 1);
    if (port == Gpio::kPortB) {
      codec_.set_line(Uda1341::Line::Mode, levels >> 4 & 1);
      codec_.set_line(Uda1341::Line::Clock, levels >> 5 & 1);
    }
  };

  wire_av();
  wire_timers_uart_rtc();

  // ---- Board devices (external banks 1..7) ----
  // Seven-segment latch (bank 1) and keypad (bank 3), reachable while PB6 and PB8 are their
  // chip selects; the keypad's key-down line is PG1 (EINT1).
  map_device(SegDisplay::kBase, SegDisplay::kSize, segs_, kExtBankWaitStates);
  segs_.selected = [this] { return gpio_.function(Gpio::kPortB, 6); };
  segs_.on_change = [this](uint8_t p) {
    log_.emit(now(), "segs", SegDisplay::event_fields(p));
    segs_sinks_(p);
  };
  map_device(Keypad::kBase, Keypad::kSize, keypad_, kExtBankWaitStates);
  keypad_.selected = [this] { return gpio_.function(Gpio::kPortB, 8); };
  keypad_.on_line = [this](bool level) { gpio_.set_input(Gpio::kPortG, 1, level); };
  keypad_.on_key = [this](int key, bool down) {
    ++changes_;
    input({BoardInput::Kind::Key, 0, key, down, {}});
    log_.emit(now(), "key", json_fields({{"key", std::string(1, "0123456789abcdef"[key & 15])}, {"down", down}}));
  };
  gpio_.set_input(Gpio::kPortG, 1, keypad_.line());
  leds_.on_change = [this](bool left, bool right) {
    log_.emit(now(), "leds", json_fields({{"left", left}, {"right", right}}));
    leds_sinks_(left, right);
  };

  reset();
}

Board::~Board() = default;

// The LCD controller reads SDRAM directly; BDMA0 moves half-words between SDRAM and the IIS
// FIFO over the bus; the IIS feeds the codec, whose register changes and playback stretches go
// to the event log. The three chip devices run only while their CLKCON bits are set.
void Board::wire_av() {
  // A device's set-ups that are not modelled: one diagnostic kind per reason, each shown once
  // in the board's life (and logged then), however often the device meets it.
  auto unsupported = [this](const char* dev, int reasons) {
    const Diagnostics::Kind first = mem_.diag().add_kind(std::string(dev) + " set-ups", Diagnostics::Repeat::Once);
    for (int r = 1; r < reasons; ++r) mem_.diag().add_kind(std::string(dev) + " set-ups", Diagnostics::Repeat::Once);
    return [this, dev, first](int reason, const std::string& what) {
      const Diagnostics::Kind kind = first + Diagnostics::Kind(reason);
      if (!mem_.diag().wanted(kind)) return;
      mem_.diag().report(kind, std::string("ev40sim: ") + dev + ": " + what + ": not modelled");
      log_.emit(now(), dev, json_fields({{"unsupported", what}}));
    };
  };

  map_device(Lcd::kBase, Lcd::kSize, lcd_);
  lcd_.set_memory([this](uint32_t a, uint32_t n) { return std::as_const(mem_).host_ptr(a, n); });
  lcd_.memory_version = [this] { return mem_.memory_changes(); };
  lcd_.on_frame = [this](const Lcd::Levels& levels, bool on) {
    // The picture's hash is worked out only for a log someone reads.
    if (log_.active()) log_.emit(now(), "lcd", json_fields({{"on", on}, {"hash", Lcd::hash_of(levels)}}));
    if (!outputs_quiet_) lcd_sinks_(levels, on);
  };
  lcd_.on_unsupported = unsupported("lcd", Lcd::kUnsupportedReasons);
  lcd_.clock_enabled = [this] { return clkpower_.enabled(ClockPower::kLcd); };

  map_device(Bdma::kBase, Bdma::kSize, bdma_);
  bdma_.set_irq(IrqLine(&intc_, Intc::kBdma0));
  bdma_.bus_read = [this](uint32_t a, Width w) -> uint32_t {
    BusCost c;
    return w == Width::Byte ? mem_.read8(a, false, c) : w == Width::Half ? mem_.read16(a, false, c)
                                                                         : mem_.read32(a, false, c);
  };
  bdma_.bus_write = [this](uint32_t a, uint32_t v, Width w) {
    BusCost c;
    if (w == Width::Byte) mem_.write8(a, uint8_t(v), false, c);
    else if (w == Width::Half) mem_.write16(a, uint16_t(v), false, c);
    else mem_.write32(a, v, false, c);
  };
  bdma_.on_enabled = [this] { iis_.dma_ready(); };
  bdma_.on_unsupported = unsupported("bdma0", Bdma::kUnsupportedReasons);
  bdma_.clock_enabled = [this] { return clkpower_.enabled(ClockPower::kBdma); };

  map_device(Iis::kBase, Iis::kSize, iis_);
  iis_.tx_dma_request = [this] { return bdma_.request(Bdma::kReqIis); };
  iis_.rx_dma_request = [this] { return bdma_.request(Bdma::kReqIis); };
  iis_.on_tx_frame = [this](StereoFrame f) { codec_.play(f); };
  iis_.on_tx_underrun = [this](uint64_t n) { codec_.underrun(n); };
  iis_.on_tx_stopped = [this] { codec_.stopped(); };
  iis_.clock_enabled = [this] { return clkpower_.enabled(ClockPower::kIis); };

  codec_.on_change = [this](const std::string& fields) { log_.emit(now(), "codec", fields); };
  codec_.on_output = [this](StereoFrame f) {
    if (!outputs_quiet_) sound_sinks_(f);
  };
  codec_.on_silence = [this](uint64_t n) {
    if (!outputs_quiet_) silence_sinks_(n);
  };
  // A playback stretch names the loaded file it is read from, when there is one: where BDMA0
  // reads when it feeds the IIS, else the file a register of the core points into (the copy
  // loop's pointer, when the program writes the FIFO itself).
  codec_.on_audio_start = [this] {
    nlohmann::ordered_json f{{"start", true}};
    const std::string* file = nullptr;
    if (bdma_.serves(Bdma::kReqIis)) file = loaded_file_at(bdma_.current_source());
    for (unsigned r = 0; !file && r < 13; ++r) file = loaded_file_at(cpu_.r(r));
    if (file) f["file"] = *file;
    log_.emit(now(), "audio", json_fields(f));
  };
  codec_.on_audio_stop = [this](uint64_t frames) {
    log_.emit(now(), "audio", json_fields({{"stop", true}, {"frames", frames}}));
  };
}

// PWM timers and UART0 run from mclk and stop with their CLKCON bits; the RTC counts from its
// own crystal. Every byte UART0 sends is an event-log entry and goes to the board's UART0 sinks.
void Board::wire_timers_uart_rtc() {
  map_device(PwmTimers::kBase, PwmTimers::kSize, timers_);
  for (int n = 0; n < PwmTimers::kTimers; ++n) timers_.set_irq(n, IrqLine(&intc_, PwmTimers::irq_source(n)));
  timers_.clock_enabled = [this] { return clkpower_.enabled(ClockPower::kTimer); };

  map_device(Uart::kUart0Base, Uart::kSize, uart0_);
  constexpr int kUerr01 = 14;  // the error source shared by both UARTs
  uart0_.set_irqs(IrqLine(&intc_, Intc::kUtxd0), IrqLine(&intc_, Intc::kUrxd0), IrqLine(&intc_, kUerr01));
  uart0_.clock_enabled = [this] { return clkpower_.enabled(ClockPower::kUart0); };
  uart0_.on_feed = [this](std::string_view bytes) {
    input({BoardInput::Kind::Uart, 0, 0, false, std::string(bytes)});
  };
  uart0_.on_tx = [this](uint8_t b) {
    log_.emit(now(), "uart", json_fields({{"byte", b}}));
    if (!outputs_quiet_) uart0_sinks_(b);
  };

  map_device(Rtc::kBase, Rtc::kSize, rtc_);
  rtc_.set_irqs(IrqLine(&intc_, Intc::kRtc), IrqLine(&intc_, Intc::kTick));
}

void Board::input(BoardInput in) {
  in.t = sched_.input_time(now());
  input_observers_(in);
}

void Board::map_device(uint32_t base, uint32_t size, Device& dev, uint32_t wait_states) {
  if (!mem_.map_device(base, size, dev, wait_states)) {
    std::fprintf(stderr, "ev40sim: internal error: cannot map %s at 0x%08x (+0x%x)\n", dev.name(), base, size);
    std::abort();
  }
  if (std::find(devices_.begin(), devices_.end(), &dev) == devices_.end()) devices_.push_back(&dev);
}

void Board::load_bootrom() {
  if (bootrom_image_size > kBootRomReserved) {
    std::fprintf(stderr, "ev40sim: internal error: boot ROM of %zu bytes exceeds its %u-byte room\n",
                 bootrom_image_size, kBootRomReserved);
    std::abort();
  }
  mem_.poke(kRomBase, bootrom_image, uint32_t(bootrom_image_size));
  const uint8_t e[4] = {uint8_t(entry_), uint8_t(entry_ >> 8), uint8_t(entry_ >> 16), uint8_t(entry_ >> 24)};
  mem_.poke(kEntryWord, e, 4);
}

void Board::set_entry(uint32_t entry) {
  entry_ = entry;
  const uint8_t e[4] = {uint8_t(entry), uint8_t(entry >> 8), uint8_t(entry >> 16), uint8_t(entry >> 24)};
  mem_.poke(kEntryWord, e, 4);
}

void Board::reset() {
  for (Device* d : devices_) d->reset();
  apply_mclk(clkpower_.mclk_hz());
  idle_ = false;
  cpu_.set_irq(false);
  cpu_.set_fiq(false);
  load_bootrom();
  cpu_.reset();
  ++changes_;
  ff_.forget();
}

void Board::do_reset() {
  const char* cause = reset_cause_;
  reset_cause_ = nullptr;
  // An external reset is an input as it takes effect, in its place among the other inputs.
  if (reset_external_) input({BoardInput::Kind::Reset, 0, 0, false, cause});
  reset_external_ = false;
  log_.emit(now(), "board", json_fields({{"reset", cause}}));
  char line[96];
  std::snprintf(line, sizeof line, "ev40sim: board reset at t=%.6f s, cause: %s", picos_to_seconds(now()), cause);
  mem_.diag().report(reset_kind_, line);
  reset();
  if (on_device_reset) on_device_reset();
  reset_sinks_();
}

void Board::remove_sink(SinkId id) {
  uart0_sinks_.remove(id) || lcd_sinks_.remove(id) || leds_sinks_.remove(id) || segs_sinks_.remove(id) ||
      (sound_sinks_.remove(id) && silence_sinks_.remove(id)) || reset_sinks_.remove(id) || input_observers_.remove(id);
}

void Board::name_loaded(uint32_t addr, uint32_t len, std::string name) {
  if (len) loaded_.push_back({addr, len, std::move(name)});
}

const std::string* Board::loaded_file_at(uint32_t addr) const {
  for (const Loaded& l : loaded_)
    if (addr - l.addr < l.len) return &l.name;
  return nullptr;
}

void Board::set_mclk(uint32_t hz) { clock_.set_hz(hz); }

void Board::apply_mclk(uint32_t hz) {
  set_mclk(hz);
  // Devices timed from mclk keep the counts they have reached and go on at the new rate.
  watchdog_.clock_changed();
  timers_.clock_changed();
  uart0_.clock_changed();
}

void Board::set_core_idle(bool idle) {
  idle_ = idle;
  if (idle) cpu_.end_slice();
}

void Board::set_irq_line(bool asserted) {
  ++changes_;
  cpu_.set_irq(asserted);
  if (asserted) idle_ = false;
}

void Board::set_fiq_line(bool asserted) {
  ++changes_;
  cpu_.set_fiq(asserted);
  if (asserted) idle_ = false;
}

void Board::request_reset(const char* cause) {
  if (!cause) cause = "reset";
  device_reset(cause);
  reset_external_ = true;
  // From a scheduled input (a replay): the reset comes before anything else, as it does when
  // the host asks between two runs.
  sched_.yield();
}

void Board::device_reset(const char* cause) {
  ++changes_;
  reset_cause_ = cause;
  reset_external_ = false;
  cpu_.end_slice();
}

void Board::pull_reset(const char* cause) {
  reset_cause_ = cause ? cause : "reset";
  reset_external_ = true;
  do_reset();
}

void Board::request_stop(StopReason why) {
  if (!stop_) stop_ = why;
  cpu_.end_slice();
}

void Board::request_exit(int status) {
  exit_status_ = status;
  request_stop(StopReason::Exit);
}

void Board::set_fast_forward(bool on) {
  ff_on_ = on;
  ff_.forget();
}

StopReason Board::run(const RunLimits& lim) {
  cpu_.set_stop_pc(lim.stop_pc);
  // Anything that watches single instructions or accesses must see every one, unless it has said
  // that skipped passes show it nothing new (HookRepeat::SafeToSkip).
  const bool ff = ff_on_ && !lim.stop_pc && !cpu_.swi_hook && !cpu_.observed();
  stop_.reset();
  mem_.watch_repeats(ff);
  // A pass proved under other breakpoints or watchpoints may meet the new ones.
  if (cpu_.watch_changes() != ff_watch_changes_) {
    ff_watch_changes_ = cpu_.watch_changes();
    ff_.forget();
  }
  if (ff) ff_.enter();
  else ff_.forget();
  const StopReason r = run_slices(lim, ff);
  // A pass interrupted by a breakpoint or a watchpoint is no proof when the board goes on:
  // going on, it would stop there again.
  if (r == StopReason::Debug) ff_.forget();
  if (ff) ff_.leave();
  cpu_.set_stop_pc(std::nullopt);
  return r;
}

StopReason Board::run_slices(const RunLimits& lim, bool ff) {
  for (bool first = true;; first = false) {
    if (reset_cause_) do_reset();
    sched_.run_due(now());
    if (reset_cause_) continue;
    if (stop_) {
      const StopReason r = *stop_;
      stop_.reset();
      return r;
    }
    const Picos t = now();
    if (t >= lim.until) return StopReason::Time;
    if (cpu_.instructions() >= lim.max_instructions) return StopReason::Instructions;
    if (lim.interrupted && lim.interrupted()) return StopReason::Request;
    // Never before the first slice, so that every run moves the board on.
    if (!first && lim.turn_over && lim.turn_over()) return StopReason::Time;

    const Picos next = std::min(sched_.next(), lim.until);
    if (idle_) {
      if (next == std::numeric_limits<Picos>::max()) return StopReason::Halted;
      clock_.jump_to(next);
      continue;
    }
    uint64_t budget = kMaxSliceCycles;
    if (next != std::numeric_limits<Picos>::max()) {
      const Picos cp = clock_.cycle_picos();
      budget = std::min<uint64_t>(budget, (next - t + cp - 1) / cp);
    }
    // Every instruction takes at least one cycle, so this budget cannot overshoot the limit.
    budget = std::max<uint64_t>(1, std::min<uint64_t>(budget, lim.max_instructions - cpu_.instructions()));
    if (ff) {
      ff_.slice(budget, {std::min(lim.until, add_saturated(t, kLongestJump)), lim.max_instructions, lim.may_end_at_repeat});
      if (ff_.ended_at_repeat()) return StopReason::Time;
    } else {
      cpu_.run(budget);
    }
    switch (cpu_.stop_reason()) {
      case CpuStop::None: break;
      case CpuStop::StopPc:
        if (ff) break;  // fast-forward's own loop head
        return StopReason::StopPc;
      case CpuStop::Breakpoint:
      case CpuStop::Step:
      case CpuStop::Hook:
      case CpuStop::Halt:
        return StopReason::Debug;
    }
  }
}

StopReason Board::run_cycles(uint64_t n) {
  const Picos cp = clock_.cycle_picos();
  return run_until(add_saturated(now(), n > UINT64_MAX / cp ? UINT64_MAX : n * cp));
}

StopReason Board::run_until(Picos t) {
  RunLimits lim;
  lim.until = t;
  return run(lim);
}

bool Board::run_until_pc(uint32_t addr, uint64_t max_cycles) {
  RunLimits lim;
  const Picos cp = clock_.cycle_picos();
  lim.until = add_saturated(now(), max_cycles > UINT64_MAX / cp ? UINT64_MAX : max_cycles * cp);
  lim.stop_pc = addr;
  return run(lim) == StopReason::StopPc;
}

void Board::state(StateIO& io) {
  io.section("board");
  clock_.state(io);
  std::string cause = reset_cause_ ? reset_cause_ : "";
  uint8_t pending_reset = reset_cause_ != nullptr, exited = exit_status_.has_value();
  int32_t status = exit_status_.value_or(0);
  io.fields(idle_, entry_, changes_, reset_external_, pending_reset, exited, status);
  io.seq(cause);
  if (io.loading()) {
    loaded_cause_ = cause;
    reset_cause_ = pending_reset ? loaded_cause_.c_str() : nullptr;
    exit_status_ = exited ? std::optional<int>(status) : std::nullopt;
    stop_.reset();
  }
  io.section("cpu");
  cpu_.state(io);
  if (io.loading()) {
    // The core keeps its program counter aligned to the instruction set it runs.
    if (cpu_.r(15) & (cpu_.cpsr() & psr::T ? 1u : 3u))
      throw StateError("a program counter not aligned to its instruction set");
    clock_.check();
    // Devices are read back against this clock; an instruction may end a slice a little past an
    // event, never this far.
    io.check_events(now(), kMaxLateCycles * clock_.cycle_picos());
  }
  io.section("memory");
  mem_.state(io);
  for (Device* d : devices_) {
    io.section(d->name());
    d->state(io);
  }
  io.section("leds");
  leds_.state(io);
  io.section("codec");
  codec_.state(io);
  // Last: putting the events back above counted on.
  io.section("scheduler");
  uint64_t order = sched_.next_order();
  io.field(order);
  if (io.loading()) {
    sched_.set_next_order(order);
    ff_.forget();
  }
}

}  // namespace ev40
