// S3C44B0X IIS interface, master mode, with its 8-half-word transmit and receive FIFOs.
//
// While the interface runs it moves one stereo frame (channel 0, then channel 1) per period of
// the word clock, fs = mclk / (prescaler A + 1) / (256 or 384). Each frame slot is one
// scheduled event. When nothing can change until the program touches the interface again (the
// transmit FIFO ran dry after an underrun was reported, the receive FIFO is full), the model
// stops scheduling and counts the silent slots when it is next accessed, so an idle interface
// costs nothing.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "core/device.h"
#include "core/time.h"

namespace ev40 {

struct StereoFrame {
  int16_t left = 0;   // channel 0
  int16_t right = 0;  // channel 1
  bool operator==(const StereoFrame&) const = default;
};

class Iis : public Device {
 public:
  static constexpr uint32_t kBase = 0x01D18000;
  static constexpr uint32_t kSize = 0x14;
  static constexpr int kFifoDepth = 8;  // half-words

  enum Reg : uint32_t { IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0C, IISFIF = 0x10 };

  Iis(const Clock& clock, Scheduler& sched);
  ~Iis() override;

  const char* name() const override { return "iis"; }
  uint32_t read(uint32_t offset, Width w) override;
  uint32_t debug_read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  // Transmit side, towards the codec: a frame sent, `n` slots with nothing to send (underrun),
  // and the transmitter stopping (interface stopped or transmit mode left).
  std::function<void(StereoFrame)> on_tx_frame;
  std::function<void(uint64_t n)> on_tx_underrun;
  std::function<void()> on_tx_stopped;
  // Receive side: the next frame from the codec's input; silence when unset.
  std::function<StereoFrame()> rx_source;
  // DMA request lines. Each call asks the DMA channel for one half-word transfer and returns
  // whether the channel served it (it reads or writes IISFIF through the bus while doing so).
  std::function<bool()> tx_dma_request;
  std::function<bool()> rx_dma_request;

  // A DMA channel became ready: requests that were refused before are made again.
  void dma_ready();
  // CLKCON's IIS bit; unset means always clocked. Without its clock the interface stops.
  // Call clock_changed() when the answer may have changed.
  std::function<bool()> clock_enabled;
  void clock_changed();
  // Counts the silent slots of an idle interface up to now (call before reading outputs).
  void sync();

  uint32_t sample_rate_hz() const;
  Picos frame_picos() const;
  bool running() const { return tx_active() || rx_active(); }
  int tx_count() const { return tx_n_; }
  int rx_count() const { return rx_n_; }

 private:
  bool started() const { return (con_ & 1u) && clocked_; }
  bool tx_active() const { return started() && (mod_ & 0x80u) && !(con_ & 0x08u); }
  bool rx_active() const { return started() && (mod_ & 0x40u) && !(con_ & 0x04u); }
  bool tx_fifo_on() const { return fcon_ & 0x200u; }
  bool rx_fifo_on() const { return fcon_ & 0x100u; }
  bool tx_dma_on() const { return (con_ & 0x20u) && (fcon_ & 0x800u) && tx_fifo_on(); }
  bool rx_dma_on() const { return (con_ & 0x10u) && (fcon_ & 0x400u) && rx_fifo_on(); }

  void slot();
  void catch_up();
  void serve_dma();
  void plan();
  void after_control_write(bool was_running, bool was_tx);
  void push_tx(uint16_t v);
  uint16_t pop_rx();

  const Clock& clock_;
  Scheduler& sched_;
  Event slot_ev_;
  uint32_t con_ = 0, mod_ = 0, psr_ = 0, fcon_ = 0;
  std::array<uint16_t, kFifoDepth> tx_{}, rx_{};
  int tx_head_ = 0, tx_n_ = 0, rx_head_ = 0, rx_n_ = 0;
  Picos slot_time_ = 0;      // time of the next frame slot while running
  bool lazy_ = false;        // running, but slots are counted on access instead of scheduled
  bool tx_underran_ = false; // the last transmit slot had nothing to send
  bool in_dma_ = false;
  bool clocked_ = true;  // the last answer of clock_enabled
};

}  // namespace ev40
