#include "soc/iis.h"

namespace ev40 {
namespace {

constexpr uint32_t kConWritable = 0x3F;
constexpr uint32_t kFconWritable = 0xF00;

}  // namespace

Iis::Iis(const Clock& clock, Scheduler& sched)
    : clock_(clock), sched_(sched), slot_ev_([this] { slot(); }) {}

Iis::~Iis() { sched_.cancel(slot_ev_); }

void Iis::reset() {
  bool was_tx = tx_active();
  sched_.cancel(slot_ev_);
  con_ = mod_ = psr_ = fcon_ = 0;
  clocked_ = !clock_enabled || clock_enabled();
  tx_head_ = tx_n_ = rx_head_ = rx_n_ = 0;
  lazy_ = tx_underran_ = false;
  if (was_tx && on_tx_stopped) on_tx_stopped();
}

uint32_t Iis::sample_rate_hz() const {
  Picos p = frame_picos();
  return p ? static_cast<uint32_t>((kPicosPerSecond + p / 2) / p) : 0;
}

Picos Iis::frame_picos() const {
  // Prescaler A feeds the interface's master clock; disabled, it passes mclk undivided.
  uint64_t div = (con_ & 2u) ? ((psr_ >> 4) & 0xF) + 1 : 1;
  uint64_t fs_div = (mod_ & 4u) ? 384 : 256;
  return div * fs_div * clock_.cycle_picos();
}

uint32_t Iis::read(uint32_t offset, Width w) {
  catch_up();
  if (offset != IISFIF) return debug_read(offset, w);
  uint16_t v = pop_rx();
  serve_dma();
  plan();
  return v;
}

// Nothing is caught up first: the slots that passed since the last access change no register
// (they only report underruns, which the next access of the program reports in its turn).
uint32_t Iis::debug_read(uint32_t offset, Width) {
  switch (offset & ~3u) {
    case IISCON:
      return con_;
    case IISMOD: return mod_;
    case IISPSR: return psr_;
    case IISFCON:
      return (fcon_ & kFconWritable) | (static_cast<uint32_t>(tx_n_) << 4) |
             static_cast<uint32_t>(rx_n_);
    case IISFIF:
      // The FIFO answers at its little-endian address only.
      return offset == IISFIF && rx_n_ ? rx_[rx_head_] : 0;
    default: return 0;
  }
}

void Iis::write(uint32_t offset, uint32_t value, Width) {
  catch_up();
  bool was_running = running(), was_tx = tx_active();
  switch (offset & ~3u) {
    case IISCON: con_ = value & kConWritable; break;
    case IISMOD: mod_ = value & 0x1FF; break;
    case IISPSR: psr_ = value & 0xFF; break;
    case IISFCON:
      fcon_ = value & kFconWritable;
      // A disabled FIFO is emptied.
      if (!tx_fifo_on()) tx_head_ = tx_n_ = 0;
      if (!rx_fifo_on()) rx_head_ = rx_n_ = 0;
      break;
    case IISFIF:
      if (offset == IISFIF) push_tx(static_cast<uint16_t>(value));
      break;
    default: return;
  }
  after_control_write(was_running, was_tx);
}

void Iis::after_control_write(bool was_running, bool was_tx) {
  if (!was_running && running()) {
    slot_time_ = clock_.now() + frame_picos();
    tx_underran_ = false;
  }
  if (was_tx && !tx_active()) {
    tx_underran_ = false;
    if (on_tx_stopped) on_tx_stopped();
  }
  serve_dma();
  plan();
}

void Iis::push_tx(uint16_t v) {
  if (!tx_fifo_on() || tx_n_ == kFifoDepth) return;  // no room: the half-word is lost
  tx_[(tx_head_ + tx_n_) % kFifoDepth] = v;
  ++tx_n_;
}

uint16_t Iis::pop_rx() {
  if (rx_n_ == 0) return 0;
  uint16_t v = rx_[rx_head_];
  rx_head_ = (rx_head_ + 1) % kFifoDepth;
  --rx_n_;
  return v;
}

void Iis::slot() {
  if (tx_active()) {
    if (tx_n_ >= 2) {
      StereoFrame f;
      f.left = static_cast<int16_t>(tx_[tx_head_]);
      f.right = static_cast<int16_t>(tx_[(tx_head_ + 1) % kFifoDepth]);
      tx_head_ = (tx_head_ + 2) % kFifoDepth;
      tx_n_ -= 2;
      tx_underran_ = false;
      if (on_tx_frame) on_tx_frame(f);
    } else {
      tx_underran_ = true;
      if (on_tx_underrun) on_tx_underrun(1);
    }
  }
  if (rx_active() && rx_fifo_on() && kFifoDepth - rx_n_ >= 2) {
    StereoFrame f = rx_source ? rx_source() : StereoFrame{};
    rx_[(rx_head_ + rx_n_) % kFifoDepth] = static_cast<uint16_t>(f.left);
    rx_[(rx_head_ + rx_n_ + 1) % kFifoDepth] = static_cast<uint16_t>(f.right);
    rx_n_ += 2;
  }
  slot_time_ += frame_picos();
  serve_dma();
  plan();
}

void Iis::catch_up() {
  if (!lazy_) return;
  Picos now = clock_.now();
  if (now < slot_time_) return;
  Picos p = frame_picos();
  uint64_t k = (now - slot_time_) / p + 1;
  slot_time_ += k * p;
  if (tx_active() && on_tx_underrun) on_tx_underrun(k);
}

void Iis::sync() { catch_up(); }

void Iis::clock_changed() {
  bool now_clocked = !clock_enabled || clock_enabled();
  if (now_clocked == clocked_) return;
  catch_up();
  bool was_running = running(), was_tx = tx_active();
  clocked_ = now_clocked;
  after_control_write(was_running, was_tx);
}

void Iis::dma_ready() {
  catch_up();
  serve_dma();
  plan();
}

void Iis::serve_dma() {
  if (in_dma_) return;
  in_dma_ = true;
  // A channel that takes a request but moves nothing through IISFIF must not hold us here.
  for (int i = 0; i < kFifoDepth && tx_active() && tx_dma_on() && tx_n_ < kFifoDepth; ++i) {
    int before = tx_n_;
    if (!tx_dma_request || !tx_dma_request() || tx_n_ == before) break;
  }
  for (int i = 0; i < kFifoDepth && rx_active() && rx_dma_on() && rx_n_ > 0; ++i) {
    int before = rx_n_;
    if (!rx_dma_request || !rx_dma_request() || rx_n_ == before) break;
  }
  in_dma_ = false;
}

void Iis::plan() {
  if (in_dma_) return;
  if (!running()) {
    sched_.cancel(slot_ev_);
    lazy_ = false;
    return;
  }
  // Idle: the next slots can only repeat the last one until the program acts. The first
  // underrun is always delivered at its own time so that its listeners see the right moment.
  bool tx_idle = !tx_active() || (tx_n_ < 2 && tx_underran_);
  bool rx_idle = !rx_active() || !rx_fifo_on() || kFifoDepth - rx_n_ < 2;
  if (tx_idle && rx_idle) {
    sched_.cancel(slot_ev_);
    lazy_ = true;
    return;
  }
  lazy_ = false;
  if (!slot_ev_.armed() || slot_ev_.when() != slot_time_) sched_.schedule(slot_ev_, slot_time_);
}

// The control and FIFO status registers change only at frame slots, which are events while the
// interface is busy. An idle interface counts its silent slots when it is read, so there a read
// repeats unnoticed only until the next slot is due. IISFIF reads take from the FIFO; writes are
// never repeated unnoticed.
Picos Iis::repeatable_until(uint32_t offset, Width, bool write, uint32_t) const {
  if (write || (offset & ~3u) == IISFIF) return kNotRepeatable;
  return lazy_ ? slot_time_ : kUntilNextEvent;
}

void Iis::state(StateIO& io) {
  io.fields(con_, mod_, psr_, fcon_, tx_, rx_, tx_head_, tx_n_, rx_head_, rx_n_, slot_time_, lazy_, tx_underran_,
            in_dma_, clocked_);
  io.event(sched_, slot_ev_);
}

}  // namespace ev40
