// The board's two LEDs: LED 1 (left) on PB9 and LED 2 (right) on PB10, each lit while its pin
// is an output driven low.
#pragma once
#include <cstdint>
#include <functional>

#include "core/state.h"

namespace ev40 {

class Leds {
 public:
  static constexpr int kLeftPin = 9, kRightPin = 10;

  // Port B's pin levels and output pins changed (Gpio::on_pins for port B).
  void port_b(uint32_t levels, uint32_t outputs);

  bool left() const { return left_; }
  bool right() const { return right_; }

  std::function<void(bool left, bool right)> on_change;
  void state(StateIO& io) { io.fields(left_, right_); }

 private:
  bool left_ = false, right_ = false;
};

}  // namespace ev40
