// The memory controller at 0x01C80000: bus widths and wait control, the timing of banks 0..7,
// SDRAM refresh, bank size and mode registers. The boot ROM programs it once; the model keeps
// the values so they read back. The access costs the board charges are fixed in board/memmap.h
// and match the timing the boot ROM selects.
#pragma once
#include <cstdint>

#include "core/device.h"

namespace ev40 {

class MemCtrl : public Device {
 public:
  static constexpr uint32_t kBase = 0x01C80000;
  static constexpr uint32_t kSize = 0x34;
  enum : uint32_t {
    BWSCON = 0x00,
    BANKCON0 = 0x04,  // .. BANKCON7 = 0x20
    REFRESH = 0x24,
    BANKSIZE = 0x28,
    MRSRB6 = 0x2C,
    MRSRB7 = 0x30,
  };
  static constexpr int kRegs = 13;

  MemCtrl() { reset(); }
  const char* name() const override { return "memctrl"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  uint32_t reg(uint32_t offset) const { return offset / 4 < kRegs ? regs_[offset / 4] : 0; }
  // True once the boot code has enabled SDRAM refresh.
  bool refresh_enabled() const { return regs_[REFRESH / 4] & (1u << 23); }

 private:
  uint32_t regs_[kRegs];
};

}  // namespace ev40
