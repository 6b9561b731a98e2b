// The simulated Embest S3CEV40: the ARM7TDMI on its memory map, the chip's and the board's
// devices, one time line, and the run loop that interleaves CPU slices with scheduled events.
//
// Time: the board's clock is the CPU's cycle count at the current processor clock (mclk, from the
// PLL model: 51.2 MHz out of reset, 64 MHz once start-up programs it); while the core idles,
// time jumps straight to the next event.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "board/analysis/fastforward.h"
#include "board/keypad.h"
#include "board/leds.h"
#include "board/memmap.h"
#include "board/segs.h"
#include "board/sinks.h"
#include "board/uda1341.h"
#include "core/device.h"
#include "core/time.h"
#include "cpu/arm7tdmi.h"
#include "board/events.h"
#include "soc/bdma.h"
#include "soc/clkpower.h"
#include "soc/gpio.h"
#include "soc/iis.h"
#include "soc/intc.h"
#include "soc/lcd.h"
#include "soc/memctrl.h"
#include "soc/rtc.h"
#include "soc/sbuscon.h"
#include "soc/syscfg.h"
#include "soc/timers.h"
#include "soc/uart.h"
#include "soc/watchdog.h"

namespace ev40 {

enum class StopReason {
  Time,          // the time limit was reached
  Instructions,  // the instruction limit was reached
  StopPc,        // the PC reached the stop address
  Exit,          // the program ended itself (semihosting exit); see Board::exit_status()
  Request,       // a device or the host asked the board to stop
  Halted,        // the core idles and no event is left that could ever wake it
  Debug,         // a breakpoint, a step, an instruction hook or a halt() of the core's debug hooks
};
const char* stop_reason_name(StopReason r);

struct RunLimits {
  Picos until = std::numeric_limits<Picos>::max();
  uint64_t max_instructions = std::numeric_limits<uint64_t>::max();  // total, since construction
  std::optional<uint32_t> stop_pc;
  // Asked between slices (at most every few milliseconds of simulated time, and after every
  // fast-forward jump); returning true stops the run with StopReason::Request. For the host's
  // Ctrl-C.
  std::function<bool()> interrupted;
  // Asked as `interrupted` is, from the second slice on; returning true ends the run there with
  // StopReason::Time, before `until`: the host wants a turn (a debugger's socket to look at)
  // and the next run goes on from where this one stopped.
  std::function<bool()> turn_over;
  // With fast-forward: the run may end before `until` (StopReason::Time) at a loop head, when
  // nothing but repeats of a pass that changes nothing would run before `until`. The next run
  // goes on from there. For paced views: they need not execute the rest of a pass only to show
  // the same picture again.
  bool may_end_at_repeat = false;
};

// One input that reached the board from outside.
struct BoardInput {
  enum class Kind : uint8_t { Key, Uart, Reset };
  Kind kind;
  Picos t;             // Scheduler::input_time: the event's time inside a scheduled input
  int key = 0;         // Key: 0..15, going down or up
  bool down = false;
  std::string bytes;   // Uart: bytes given to UART0's receiver; Reset: the cause
};

class Board {
 public:
  static constexpr uint32_t kDefaultMclk = 64'000'000;

  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  // ---- Parts ----
  Arm7tdmi& cpu() { return cpu_; }
  MemoryMap& mem() { return mem_; }
  Scheduler& scheduler() { return sched_; }
  const Clock& clock() const { return clock_; }
  EventLog& log() { return log_; }
  Picos now() const { return clock_.now(); }

  // Chip devices that belong to the board core.
  MemCtrl& memctrl() { return memctrl_; }
  SysCfg& syscfg() { return syscfg_; }
  SbusCon& sbuscon() { return sbuscon_; }
  Intc& intc() { return intc_; }
  ClockPower& clkpower() { return clkpower_; }
  Watchdog& watchdog() { return watchdog_; }
  Gpio& gpio() { return gpio_; }
  Lcd& lcd() { return lcd_; }
  Iis& iis() { return iis_; }
  Bdma& bdma() { return bdma_; }
  PwmTimers& timers() { return timers_; }
  Uart& uart0() { return uart0_; }
  Rtc& rtc() { return rtc_; }
  // Every input, whoever gives it (scripts, views, debugger, replay), in the order it arrives.
  // The one point they all pass through is the keypad's key changes (Keypad::press/release; a
  // press of a key already down changes nothing and is not reported) and UART0's receive feed
  // (Uart::feed), so an input path added later is seen without knowing of its observers.
  SinkId add_input_observer(std::function<void(const BoardInput&)> fn) { return add(input_observers_, std::move(fn)); }
  // ---- Outputs (board/sinks.h): each sink is called after the output's event-log entry, in
  // the order the sinks were added; remove_sink() takes one away again.
  // Every byte UART0 sends (the runner's console, --uart-out, the views).
  SinkId add_uart0_sink(std::function<void(uint8_t)> sink) { return add(uart0_sinks_, std::move(sink)); }
  // The panel's picture, whenever it changes (Lcd::on_frame).
  SinkId add_lcd_sink(std::function<void(const Lcd::Levels&, bool on)> sink) { return add(lcd_sinks_, std::move(sink)); }
  // The LEDs, whenever one of them changes.
  SinkId add_leds_sink(std::function<void(bool left, bool right)> sink) { return add(leds_sinks_, std::move(sink)); }
  // The display latch's pattern, whenever it changes.
  SinkId add_segs_sink(std::function<void(uint8_t pattern)> sink) { return add(segs_sinks_, std::move(sink)); }
  // The codec's analogue output: each frame, and `n` frames of silence while nothing plays.
  SinkId add_sound_sink(std::function<void(StereoFrame)> frames, std::function<void(uint64_t n)> silence) {
    const SinkId id = add(sound_sinks_, std::move(frames));
    silence_sinks_.add(id, std::move(silence));
    return id;
  }
  // After every board reset during a run (the reset button, the watchdog), once the image is
  // back in place: for what forgets its state then (a command waiting for its digit).
  SinkId add_reset_sink(std::function<void()> sink) { return add(reset_sinks_, std::move(sink)); }
  void remove_sink(SinkId id);
  // While the board re-executes a stretch of time it has already been through (going back in
  // time), its event-log entries, UART0's bytes, the pictures and the sound are not handed out
  // again; the display, the LEDs and resets are, since who follows them follows the board's
  // state (and whoever hands out other outputs asks outputs_quiet()).
  void set_outputs_quiet(bool quiet) {
    outputs_quiet_ = quiet;
    log_.set_quiet(quiet);
  }
  bool outputs_quiet() const { return outputs_quiet_; }

  // Board devices.
  SegDisplay& segs() { return segs_; }
  Keypad& keypad() { return keypad_; }
  Leds& leds() { return leds_; }
  // The codec; its sound reaches the sinks of add_sound_sink.
  Uda1341& codec() { return codec_; }

  // Maps a device; the board resets it on every board reset. A bad range is a programming error
  // of the board itself and aborts the process with a message.
  void map_device(uint32_t base, uint32_t size, Device& dev, uint32_t wait_states = kChipRegWaitStates);

  // ---- Hooks for devices ----
  // The PLL model's output. Time so far keeps its value; cycles from now on last 1/hz each.
  void set_mclk(uint32_t hz);
  // CLKCON's IDLE bit: while set the core executes nothing and time runs to the next event.
  void set_core_idle(bool idle);
  bool core_idle() const { return idle_; }
  // The interrupt controller's request outputs. An asserted line also ends an idle period.
  void set_irq_line(bool asserted);
  void set_fiq_line(bool asserted);
  // Something outside the board pulls nRESET (a reset button): resets the chip and the CPU at
  // the end of the current instruction, with an event-log entry and a diagnostic line naming
  // the time and `cause` (a string that outlives the reset). SDRAM keeps its contents, as on
  // the real board. It is an input (BoardInput::Kind::Reset); the watchdog's own resets are not.
  void request_reset(const char* cause);
  // The same reset, at once, pulled from outside the chip (a debugger's "monitor reset"); an
  // input too.
  void pull_reset(const char* cause);
  // Ends the run loop after the current instruction.
  void request_stop(StopReason why = StopReason::Request);
  // Semihosting exit: stop with the program's status.
  void request_exit(int status);
  std::optional<int> exit_status() const { return exit_status_; }

  // ---- Loading ----
  // Writes the image's entry point into the boot ROM's hand-over word (kept across resets).
  void set_entry(uint32_t entry);
  uint32_t entry() const { return entry_; }
  // Bytes into ROM or SDRAM, bypassing the bus (ROM is read-only only to the program).
  bool load_bytes(uint32_t addr, const void* data, uint32_t len) { return mem_.poke(addr, data, len); }
  // Names what the host loaded at [addr, addr + len) (a manifest's file, a --load file), so
  // that the event log can say what the board plays; loaded_file_at() finds it again.
  void name_loaded(uint32_t addr, uint32_t len, std::string name);
  const std::string* loaded_file_at(uint32_t addr) const;
  // Run after a reset a device pulled (the watchdog), before the boot ROM starts: the loader
  // puts the image's segments back, as the board's boot code copies its image again, so the
  // program restarts with its initial data and a zeroed .bss. The rest of SDRAM is kept.
  std::function<void()> on_device_reset;

  // ---- Observation ----
  // Register-access trace of every mapped device; an empty function switches it off.
  void set_register_trace(std::function<void(const RegAccess&)> sink) { mem_.set_trace(std::move(sink)); }
  // The board's one-line diagnostics: bus faults, set-ups a device does not model, and a line
  // for every reset during a run ("board reset at t=... s, cause: watchdog"). They go to stderr
  // (whatever --quiet says) unless a sink is set.
  Diagnostics& diagnostics() { return mem_.diag(); }
  void set_diagnostic_sink(std::function<void(const std::string&)> sink) { mem_.set_diagnostic_sink(std::move(sink)); }

  // ---- Snapshots ----
  // The whole board between two runs: clock, core, memory, every device with its pending
  // events, and the scheduler's order of ties, saved or loaded in place (core/state.h). What is
  // outside the board is not in it: the loaded image's file, observers and outputs, and the
  // host's own scheduled inputs (key scripts, a replay), which their owners schedule again. A
  // load that throws StateError leaves the board to be reset.
  void state(StateIO& io);

  // ---- Running ----
  // Full board reset: devices, CPU and boot ROM (the loaded entry point and SDRAM are kept).
  void reset();
  StopReason run(const RunLimits& limits);
  StopReason run_cycles(uint64_t n);
  StopReason run_until(Picos t);
  StopReason run_for(Picos dt) { return run_until(add_saturated(now(), dt)); }
  // Runs until the PC is about to execute `addr`; gives up after `max_cycles` cycles.
  bool run_until_pc(uint32_t addr, uint64_t max_cycles);

  // Fast-forward over passes that change nothing (board/analysis/fastforward.h): on by default. It stays
  // out of runs with a stop address, while semihosting answers SWIs and, for device accesses,
  // while the register trace is on. Turn it off while anything else watches single
  // instructions or accesses (a debugger, a memory guard).
  void set_fast_forward(bool on);
  bool fast_forward() const { return ff_on_; }
  const FastForward::Stats& fast_forward_stats() const { return ff_.stats(); }

 private:
  class BoardClock : public Clock {
   public:
    explicit BoardClock(const Arm7tdmi& cpu) : cpu_(cpu) {}
    Picos now() const override { return base_ + (cpu_.cycles() - base_cycles_) * cycle_; }
    uint32_t mclk_hz() const override { return hz_; }
    Picos cycle_picos() const override { return cycle_; }
    void set_hz(uint32_t hz);
    void jump_to(Picos t);
    void state(StateIO& io) { io.fields(base_, base_cycles_, hz_, cycle_); }
    void check() const;

   private:
    const Arm7tdmi& cpu_;
    Picos base_ = 0;
    uint64_t base_cycles_ = 0;
    uint32_t hz_ = kDefaultMclk;
    Picos cycle_ = kPicosPerSecond / kDefaultMclk;
  };

  void load_bootrom();
  void wire_av();  // LCD, IIS, BDMA0 and the codec
  void wire_timers_uart_rtc();
  void apply_mclk(uint32_t hz);  // PLL output changed: board clock and mclk-timed devices
  void do_reset();
  StopReason run_slices(const RunLimits& limits, bool ff);

  // Members are constructed in this order: memory and CPU first, devices last.
  MemoryMap mem_;
  Arm7tdmi cpu_;
  Scheduler sched_;
  BoardClock clock_;
  EventLog log_;
  std::vector<Device*> devices_;
  struct Loaded {
    uint32_t addr, len;
    std::string name;
  };
  std::vector<Loaded> loaded_;
  Diagnostics::Kind reset_kind_;

  bool idle_ = false;
  const char* reset_cause_ = nullptr;
  std::optional<StopReason> stop_;
  std::optional<int> exit_status_;
  uint32_t entry_ = 0;
  // Interrupt line changes, key changes and reset requests, for fast-forward.
  uint64_t changes_ = 0;
  bool ff_on_ = true;
  FastForward ff_{cpu_, mem_, sched_, clock_, changes_};
  uint64_t ff_watch_changes_ = 0;  // the core's watch_changes() when fast-forward last learnt

  // ---- Chip devices (sim/soc/) ----
  MemCtrl memctrl_;
  SysCfg syscfg_;
  SbusCon sbuscon_;
  Intc intc_;
  ClockPower clkpower_;
  Watchdog watchdog_{clock_, sched_};
  Gpio gpio_;
  Lcd lcd_{clock_, sched_};
  Iis iis_{clock_, sched_};
  Bdma bdma_;
  PwmTimers timers_{clock_, sched_};
  Uart uart0_{"uart0", clock_, sched_};
  Rtc rtc_{clock_, sched_};
  template <typename S, typename F>
  SinkId add(S& sinks, F&& fn) {
    sinks.add(++last_sink_, std::forward<F>(fn));
    return last_sink_;
  }
  SinkId last_sink_ = 0;
  Sinks<uint8_t> uart0_sinks_;
  Sinks<const Lcd::Levels&, bool> lcd_sinks_;
  Sinks<bool, bool> leds_sinks_;
  Sinks<uint8_t> segs_sinks_;
  Sinks<StereoFrame> sound_sinks_;
  Sinks<uint64_t> silence_sinks_;
  Sinks<> reset_sinks_;
  bool outputs_quiet_ = false;
  Sinks<const BoardInput&> input_observers_;
  void input(BoardInput in);
  void device_reset(const char* cause);  // nRESET from the board's own devices (the watchdog)
  bool reset_external_ = false;        // the pending reset came through request_reset
  std::string loaded_cause_;           // a pending reset's cause, loaded from a snapshot

  // ---- Board devices (sim/board/) ----
  SegDisplay segs_;
  Keypad keypad_;
  Leds leds_;
  Uda1341 codec_;
};

}  // namespace ev40
