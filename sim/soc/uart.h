// One channel of the S3C44B0X UART (the board instantiates UART0 at 0x01D00000).
//
// Line timing: one byte is 10 bit times (start, 8 data, stop) at mclk / (16 * (UBRDIV + 1)),
// i.e. 160 * (UBRDIV + 1) mclk cycles: 5440 cycles = 85 us at 64 MHz with UBRDIV 33.
//
// Transmit: a 16-byte FIFO (1 byte with the FIFO disabled). The byte at its head is the one on
// the line; it leaves the FIFO, and `on_tx` is called, when its 10 bits are out, and the next one
// starts at once. So UFSTAT's transmit count includes the byte being sent, and a writer that
// fills the FIFO sees room again every byte time. Nothing moves while the transmitter is off
// (UCON bits 3..2 = 0) or the UART's clock is gated.
//
// Receive: bytes given to `feed` wait in an input source and arrive in the receive FIFO one per
// byte time while the receiver is on. The source is a file or a test, not a live line, so by
// default it is paced to the FIFO: when the FIFO is full the next byte waits (like a sender held
// off by flow control) and arrives one byte time after the program makes room. With
// `drop_on_overrun` the chip's own behaviour is modelled instead: a byte arriving at a full FIFO
// is lost and UERSTAT's overrun bit is set.
//
// UFSTAT: receive count bits 3..0, receive FIFO full bit 8, transmit count bits 7..4, transmit
// FIFO full bit 9 (a full FIFO's 4-bit count reads 0). UTXH (0x20) and URXH (0x24) are taken at
// their little-endian byte lane or as words. Interrupt requests (UTXD, URXD, UERR) are pulses as
// with UCON's pulse type: receive when the FIFO reaches its trigger level, transmit when the
// FIFO drains to its trigger level, error on overrun with UCON bit 6.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "core/device.h"
#include "core/time.h"

namespace ev40 {

class Uart : public Device {
 public:
  static constexpr uint32_t kUart0Base = 0x01D00000;
  static constexpr uint32_t kSize = 0x2C;
  static constexpr size_t kFifo = 16;

  static constexpr uint32_t ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0C,
                            UTRSTAT = 0x10, UERSTAT = 0x14, UFSTAT = 0x18, UMSTAT = 0x1C,
                            UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28;

  Uart(const char* name, const Clock& clock, Scheduler& sched);
  ~Uart() override;

  const char* name() const override { return name_; }
  uint32_t read(uint32_t offset, Width w) override;
  uint32_t debug_read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  // Every byte that has left the transmitter, at the instant its stop bit ends.
  std::function<void(uint8_t)> on_tx;
  // The line's waveform, for signal traces: a byte goes on the line from `start`, each of its
  // ten bits `bit` long; a byte that was on the line is cut short now (FIFO reset, clock off).
  std::function<void(uint8_t byte, Picos start, Picos bit)> on_tx_start;
  std::function<void()> on_tx_cut;
  // Bytes for the receiver, appended to the input source; each call is reported to `on_feed`
  // first (the board's input capture).
  void feed(std::string_view bytes);
  std::function<void(std::string_view)> on_feed;
  size_t input_pending() const { return source_.size(); }
  bool drop_on_overrun = false;

  void set_irqs(IrqLine tx, IrqLine rx, IrqLine err) {
    irq_tx_ = tx;
    irq_rx_ = rx;
    irq_err_ = err;
  }
  // CLKCON's UART bit, if the board models gating.
  std::function<bool()> clock_enabled;
  // After mclk or the gating changed: the next byte is timed at the new rate.
  void clock_changed();

  // One byte's time on the line at the current mclk and UBRDIV.
  Picos byte_picos() const;

 private:
  size_t capacity() const { return (ufcon_ & 1) ? kFifo : 1; }
  bool tx_on() const { return ((ucon_ >> 2) & 3) != 0; }
  bool rx_on() const { return (ucon_ & 3) != 0; }
  bool clocked() const { return !clock_enabled || clock_enabled(); }
  // Start the head byte on the line / schedule the next arrival, if idle and allowed, one byte
  // time after `start` (now, or the end of the byte before when bytes follow back to back).
  void kick_tx() { kick_tx(clock_.now()); }
  void kick_rx() { kick_rx(clock_.now()); }
  void kick_tx(Picos start);
  void kick_rx(Picos start);
  void tx_done();
  void cut_tx();  // the byte on the line, if any, stops
  void rx_arrive();
  void update_irq();
  uint8_t pop_rx();

  const char* name_;
  const Clock& clock_;
  Scheduler& sched_;
  Event tx_event_;
  Event rx_event_;
  IrqLine irq_tx_, irq_rx_, irq_err_;

  uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0, uerstat_ = 0;
  std::deque<uint8_t> tx_, rx_, source_;
  // Requests waiting for update_irq(): set where the condition arises, sent as one pulse each.
  bool tx_req_ = false, rx_req_ = false, err_req_ = false;
};

}  // namespace ev40
