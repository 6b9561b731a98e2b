/*
 * Works out each LED's state from port B and calls on_change only when one of them differs.
 */
#include "board/leds.h"

namespace ev40 {

void Leds::port_b(uint32_t levels, uint32_t outputs) {
  auto lit = [&](int pin) { return (outputs >> pin & 1) && !(levels >> pin & 1); };
  bool l = lit(kLeftPin), r = lit(kRightPin);
  if (l == left_ && r == right_) return;
  left_ = l;
  right_ = r;
  if (on_change) on_change(l, r);
}

}  // namespace ev40
