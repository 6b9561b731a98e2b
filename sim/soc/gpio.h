// The S3C44B0X's I/O ports A..G and external interrupts EINT0..7 (base 0x01D20000).
//
// Pin configuration, as the chip lays it out:
//   port A (10 pins), port B (11 pins): one PCON bit per pin, 0 output, 1 its function;
//   ports C (16), D (8), E (9), G (8): two bits per pin, 00 input, 01 output, 10/11 functions
//     (port G 11 = EINTn);
//   port F (9): two bits for PF0..PF4, three for PF5..PF8 (000 input, 001 output, others
//     functions).
// A read of PDATx returns the pins' levels: an output pin the level written, any other pin the
// level the board drives on it (set_input), or 1 when the board leaves it alone (pulled up when
// its PUP bit is 0, and an open pin reads 1 too).
//
// EINTn is the pin PGn while it is in its EINT function. EXTINT's field n (bits 4n+2..4n)
// selects the trigger: 000 low level, 001 high level, 01x falling edge, 10x rising edge, 11x
// both edges. EINT0..3 request their own interrupt sources; EINT4..7 set their EXTINTPND bit
// (write 1 to clear) and request the shared EINT4567 source. Edges are those of the pin while in
// the EINT function (putting a pin into it is no edge); a level trigger requests whenever its
// level is present, again after the request was cleared (see relevel). With the GPIO clock
// off (clock_enabled false) no EINT is detected.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "core/device.h"

namespace ev40 {

class Gpio : public Device {
 public:
  static constexpr uint32_t kBase = 0x01D20000;
  static constexpr uint32_t kSize = 0x58;
  static constexpr int kPortA = 0, kPortB = 1, kPortC = 2, kPortD = 3, kPortE = 4, kPortF = 5,
                       kPortG = 6, kPorts = 7;
  static constexpr uint32_t PCONA = 0x00, PDATA = 0x04, PCONB = 0x08, PDATB = 0x0C,
                            PCONC = 0x10, PDATC = 0x14, PUPC = 0x18, PCOND = 0x1C,
                            PDATD = 0x20, PUPD = 0x24, PCONE = 0x28, PDATE = 0x2C,
                            PUPE = 0x30, PCONF = 0x34, PDATF = 0x38, PUPF = 0x3C,
                            PCONG = 0x40, PDATG = 0x44, PUPG = 0x48, SPUCR = 0x4C,
                            EXTINT = 0x50, EXTINTPND = 0x54;

  enum class Mode : uint8_t { Input, Output, Function };

  // Interrupt lines: EINT0..EINT3 and the shared EINT4567.
  struct Lines {
    IrqLine eint[4];
    IrqLine eint4567;
  };

  explicit Gpio(Lines lines = {});
  void set_lines(Lines lines) { lines_ = lines; }

  const char* name() const override { return "gpio"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  static int pins(int port);
  Mode mode(int port, int pin) const;
  // The pin's PCON field as written.
  uint32_t config(int port, int pin) const;
  bool function(int port, int pin) const { return mode(port, pin) == Mode::Function; }
  bool level(int port, int pin) const { return levels(port) >> pin & 1; }
  uint32_t levels(int port) const;
  uint32_t outputs(int port) const;  // bit set for each pin in output mode

  // The board drives a pin (an input, or a function pin such as an EINT), or leaves it alone.
  void set_input(int port, int pin, bool level);
  void release_input(int port, int pin);

  // A port's levels or its set of output pins changed.
  std::function<void(int port, uint32_t levels, uint32_t outputs)> on_pins;
  // CLKCON's GPIO bit, if the board models gating.
  std::function<bool()> clock_enabled;
  void clock_changed() { eval_eints(); }
  // Interrupt sources just cleared in the interrupt controller: level triggers that still see
  // their level request again.
  void relevel(uint32_t cleared);

 private:
  struct Port {
    uint32_t con = 0, dat = 0, pup = 0;
    uint32_t in = 0, driven = 0;  // board-driven levels and which pins the board drives
    uint32_t seen_levels = 0, seen_outputs = 0;  // last reported through on_pins
  };

  void changed(int port);  // reports and evaluates EINTs after anything on `port` changed
  void eval_eints();
  void eint_request(int n);
  bool level_holds(int n) const;  // EINTn is in a level mode and sees that level
  bool clocked() const { return !clock_enabled || clock_enabled(); }

  Lines lines_;
  std::array<Port, kPorts> port_{};
  uint32_t spucr_ = 4, extint_ = 0, extintpnd_ = 0;
  uint8_t eint_level_ = 0xFF;  // last level of each EINT pin while in its function
  uint8_t eint_active_ = 0;    // which PGn were in their EINT function at the last look
};

}  // namespace ev40
