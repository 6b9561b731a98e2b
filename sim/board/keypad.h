// The board's 4 x 4 keypad, read over the external bus at 0x06000000 (bank 3) while PB8 works
// as nGCS3 (`selected`). Address lines A1..A4 of a byte read drive rows 0..3: a row whose line
// is 0 in the offset is driven (several lines at 0 read the rows together). Data bits 3..0 are
// columns 0..3 of the driven rows, 0 while a key there is down; bits 7..4 read 1. Key n
// (scancode n, labelled with hexadecimal digit n) sits in row n / 4, column n % 4.
//
// The common key-down line (PG1 on the board) is low while any key is down: `on_line` reports
// its level whenever it changes.
#pragma once
#include <cstdint>
#include <functional>

#include "core/device.h"

namespace ev40 {

class Keypad : public Device {
 public:
  static constexpr uint32_t kBase = 0x06000000;
  static constexpr uint32_t kSize = 0x100;
  static constexpr int kKeys = 16;

  Keypad() = default;

  const char* name() const override { return "keypad"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t, uint32_t, Width) override {}  // nothing to write
  void reset() override {}  // the keys are the person's, not the chip's
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  // Key 0..15 goes down / comes up; other numbers and repeats change nothing.
  void press(int key);
  void release(int key);
  bool down(int key) const { return key >= 0 && key < kKeys && (keys_ >> key & 1); }
  bool line() const { return keys_ == 0; }  // the key-down line's level

  std::function<bool()> selected;
  std::function<void(int key, bool down)> on_key;
  std::function<void(bool level)> on_line;

 private:
  void set(int key, bool down);
  uint16_t keys_ = 0;
};

}  // namespace ev40
