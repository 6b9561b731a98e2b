// SYSCFG (cache and write-buffer control) with the two non-cacheable area registers, at
// 0x01C00000. Plain read/write words: the model has no cache, so the values only read back.
#pragma once
#include <cstdint>

#include "core/device.h"

namespace ev40 {

class SysCfg : public Device {
 public:
  static constexpr uint32_t kBase = 0x01C00000;
  static constexpr uint32_t kSize = 0x0C;
  enum : uint32_t { SYSCFG = 0x00, NCACHBE0 = 0x04, NCACHBE1 = 0x08 };

  const char* name() const override { return "syscfg"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  uint32_t syscfg() const { return regs_[0]; }

 private:
  uint32_t regs_[3] = {0x01, 0, 0};
};

}  // namespace ev40
