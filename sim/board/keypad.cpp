#include "board/keypad.h"

namespace ev40 {

uint32_t Keypad::read(uint32_t offset, Width) {
  if (selected && !selected()) return 0xFF;  // nothing drives the data bus
  uint32_t columns = 0xF;
  for (int row = 0; row < 4; ++row) {
    if (offset >> (row + 1) & 1) continue;  // this row's address line is high: not driven
    for (int col = 0; col < 4; ++col)
      if (down(4 * row + col)) columns &= ~(8u >> col);
  }
  return 0xF0 | columns;
}

void Keypad::press(int key) { set(key, true); }
void Keypad::release(int key) { set(key, false); }

void Keypad::set(int key, bool down) {
  if (key < 0 || key >= kKeys || this->down(key) == down) return;
  bool was = line();
  keys_ = uint16_t(down ? keys_ | (1u << key) : keys_ & ~(1u << key));
  if (on_key) on_key(key, down);
  if (line() != was && on_line) on_line(line());
}

// Reads have no side effects, writes do nothing. The keys change only from outside, which the
// board counts as a change of its own.
Picos Keypad::repeatable_until(uint32_t, Width, bool, uint32_t) const { return kUntilNextEvent; }

void Keypad::state(StateIO& io) { io.field(keys_); }

}  // namespace ev40
