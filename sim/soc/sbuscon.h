// SBUSCON, the system bus arbitration register, at 0x01C40000. A plain read/write word: the
// board has one bus master that matters, so the priorities only read back.
#pragma once
#include <cstdint>

#include "core/device.h"

namespace ev40 {

class SbusCon : public Device {
 public:
  static constexpr uint32_t kBase = 0x01C40000;
  static constexpr uint32_t kSize = 0x04;
  enum : uint32_t { SBUSCON = 0x00 };

  const char* name() const override { return "sbuscon"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  uint32_t sbuscon() const { return value_; }

 private:
  uint32_t value_ = 0x80001B1B;
};

}  // namespace ev40
