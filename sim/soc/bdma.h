// S3C44B0X bridge DMA, channel 0: a peripheral-requested copier between memory and the
// devices on the peripheral bus. Each request of the selected device (handshake mode) moves
// one unit of the programmed size from the current source to the current destination through
// the board's bus; at the terminal count it interrupts (if asked to) and either reloads or
// disables itself.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/device.h"

namespace ev40 {

class Bdma : public Device {
 public:
  static constexpr uint32_t kBase = 0x01F80000;
  static constexpr uint32_t kSize = 0x20;  // channel 0 only

  enum Reg : uint32_t {
    BDCON0 = 0x00, BDISRC0 = 0x04, BDIDES0 = 0x08, BDICNT0 = 0x0C,
    BDCSRC0 = 0x10, BDCDES0 = 0x14, BDCCNT0 = 0x18,  // current values, read only
  };
  // Request sources, as coded in BDICNT0 bits 31..30.
  enum Requester : uint32_t { kReqIis = 1 };

  explicit Bdma(IrqLine irq = {}) : irq_(irq) {}

  const char* name() const override { return "bdma0"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  void set_irq(IrqLine irq) { irq_ = irq; }

  // The board's bus as the channel sees it (memory and device registers).
  std::function<uint32_t(uint32_t addr, Width w)> bus_read;
  std::function<void(uint32_t addr, uint32_t value, Width w)> bus_write;
  // The channel was enabled or its clock came back: the requesting device may ask again.
  std::function<void()> on_enabled;
  // CLKCON's BDMA bit; unset means always clocked. Without its clock no request is served.
  std::function<bool()> clock_enabled;
  void clock_changed() {
    if (enabled() && (!clock_enabled || clock_enabled()) && on_enabled) on_enabled();
  }
  // A set-up the model does not carry out, at every request that meets it (the board's
  // diagnostics show each reason once).
  enum Unsupported : int { kMode, kDataSize, kUnsupportedReasons };
  std::function<void(int reason, const std::string& what)> on_unsupported;

  // A request from device `who`: one unit is moved if the channel is enabled for that device.
  // Returns whether the request was served.
  bool request(Requester who);

  bool enabled() const { return icnt_ & kEnable; }
  uint32_t current_count() const { return ccnt_; }
  uint32_t current_source() const { return csrc_; }
  // Whether the channel is enabled and moves data for device `who`.
  bool serves(Requester who) const { return enabled() && (icnt_ >> 30) == who; }
  uint64_t transfers() const { return transfers_; }

 private:
  static constexpr uint32_t kEnable = 1u << 20;
  static constexpr uint32_t kReload = 1u << 21;
  static constexpr uint32_t kCountMask = 0xFFFFF;
  static constexpr uint32_t kAddrMask = 0x0FFFFFFF;

  void load();
  void unsupported(Unsupported reason, const char* what);

  IrqLine irq_;
  uint32_t con_ = 0, isrc_ = 0, ides_ = 0, icnt_ = 0;
  uint32_t csrc_ = 0, cdes_ = 0, ccnt_ = 0;
  bool tc_ = false;  // terminal count reached since the channel was last started
  uint64_t transfers_ = 0;
};

}  // namespace ev40
