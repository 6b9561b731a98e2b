#include "soc/uart.h"

namespace ev40 {

Uart::Uart(const char* name, const Clock& clock, Scheduler& sched)
    : name_(name),
      clock_(clock),
      sched_(sched),
      tx_event_([this] { tx_done(); }),
      rx_event_([this] { rx_arrive(); }) {}

Uart::~Uart() {
  sched_.cancel(tx_event_);
  sched_.cancel(rx_event_);
}

void Uart::reset() {
  cut_tx();
  sched_.cancel(rx_event_);
  ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = uerstat_ = 0;
  tx_.clear();
  rx_.clear();
  tx_req_ = rx_req_ = err_req_ = false;
  // The input source is outside the chip: what was fed and not yet received survives a reset.
}

Picos Uart::byte_picos() const { return clock_.cycle_picos() * 160 * (ubrdiv_ + 1); }

void Uart::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (on_feed) on_feed(bytes);
  source_.insert(source_.end(), bytes.begin(), bytes.end());
  kick_rx();
}

void Uart::clock_changed() {
  if (!clocked()) {
    // The byte on the line is started again once the clock is back.
    cut_tx();
    sched_.cancel(rx_event_);
    return;
  }
  kick_tx();
  kick_rx();
}

void Uart::kick_tx(Picos start) {
  if (tx_event_.armed() || tx_.empty() || !tx_on() || !clocked()) return;
  sched_.schedule(tx_event_, start + byte_picos());
  if (on_tx_start) on_tx_start(tx_.front(), start, byte_picos() / 10);
}

void Uart::cut_tx() {
  if (tx_event_.armed() && on_tx_cut) on_tx_cut();
  sched_.cancel(tx_event_);
}

void Uart::kick_rx(Picos start) {
  if (rx_event_.armed() || source_.empty() || !rx_on() || !clocked()) return;
  if (rx_.size() >= capacity() && !drop_on_overrun) return;  // held off until there is room
  sched_.schedule(rx_event_, start + byte_picos());
}

void Uart::tx_done() {
  if (tx_.empty()) return;
  uint8_t b = tx_.front();
  tx_.pop_front();
  if (on_tx) on_tx(b);
  if (((ucon_ >> 2) & 3) == 1) {
    size_t level = (ufcon_ & 1) ? 4 * ((ufcon_ >> 6) & 3) : 0;
    if (tx_.size() == level) tx_req_ = true;
  }
  kick_tx(tx_event_.when());  // the next byte follows at once on the line, not when we got here
  update_irq();
}

void Uart::rx_arrive() {
  if (source_.empty()) return;
  uint8_t b = source_.front();
  source_.pop_front();
  if (rx_.size() < capacity()) {
    rx_.push_back(b);
    if ((ucon_ & 3) == 1) {
      size_t level = (ufcon_ & 1) ? 4 * (((ufcon_ >> 4) & 3) + 1) : 1;
      if (rx_.size() == level) rx_req_ = true;
    }
  } else {
    uerstat_ |= 1;  // overrun: the byte is lost
    if (ucon_ & 0x40) err_req_ = true;
  }
  kick_rx(rx_event_.when());
  update_irq();
}

// Requests are pulses: each condition noted since the last call gives one request edge.
void Uart::update_irq() {
  if (tx_req_) irq_tx_.raise();
  if (rx_req_) irq_rx_.raise();
  if (err_req_) irq_err_.raise();
  tx_req_ = rx_req_ = err_req_ = false;
}

uint8_t Uart::pop_rx() {
  if (rx_.empty()) return 0;
  uint8_t b = rx_.front();
  rx_.pop_front();
  kick_rx();
  return b;
}

uint32_t Uart::read(uint32_t offset, Width w) {
  uint32_t word = offset & ~3u;
  unsigned lane = offset & 3;
  uint32_t v = 0;
  switch (word) {
    case ULCON: v = ulcon_; break;
    case UCON: v = ucon_; break;
    case UFCON: v = ufcon_; break;
    case UMCON: v = umcon_; break;
    case UTRSTAT:
      v = (rx_.empty() ? 0u : 1u) | (tx_.empty() ? 6u : 0u);
      break;
    case UERSTAT:
      v = uerstat_;
      uerstat_ = 0;  // error bits clear when read
      break;
    case UFSTAT:
      v = static_cast<uint32_t>(rx_.size() & 0xF) | static_cast<uint32_t>(tx_.size() & 0xF) << 4 |
          (rx_.size() >= kFifo ? 0x100u : 0u) | (tx_.size() >= kFifo ? 0x200u : 0u);
      break;
    case UMSTAT: v = 0; break;
    case URXH:
      // The receive holding register is the byte at lane 0; other lanes read 0 and take nothing.
      return lane == 0 ? pop_rx() : 0;
    case UBRDIV: v = ubrdiv_; break;
    default: v = 0; break;
  }
  if (w == Width::Word) return v;
  return (v >> (8 * lane)) & (w == Width::Byte ? 0xFFu : 0xFFFFu);
}

// URXH shows the byte at the head of the receive FIFO, UERSTAT its error bits, both left there.
uint32_t Uart::debug_read(uint32_t offset, Width w) {
  switch (offset & ~3u) {
    case URXH: return (offset & 3) == 0 && !rx_.empty() ? rx_.front() : 0;
    case UERSTAT: return read_lanes(uerstat_, offset, w);
    default: return read(offset, w);
  }
}

void Uart::write(uint32_t offset, uint32_t value, Width w) {
  uint32_t word = offset & ~3u;
  unsigned lane = offset & 3;
  if (word == UTXH) {
    if (lane != 0) return;
    if (tx_.size() < capacity()) tx_.push_back(static_cast<uint8_t>(value));
    kick_tx();
    return;
  }
  if (w != Width::Word) {
    uint32_t mask = w == Width::Byte ? 0xFFu : 0xFFFFu;
    uint32_t old = 0;
    switch (word) {
      case ULCON: old = ulcon_; break;
      case UCON: old = ucon_; break;
      case UFCON: old = ufcon_; break;
      case UMCON: old = umcon_; break;
      case UBRDIV: old = ubrdiv_; break;
      default: break;
    }
    value = (old & ~(mask << 8 * lane)) | ((value & mask) << 8 * lane);
  }
  switch (word) {
    case ULCON: ulcon_ = value & 0x7F; break;
    case UCON:
      ucon_ = value & 0x3FF;
      kick_tx();
      kick_rx();
      break;
    case UFCON:
      if (value & 2) rx_.clear();
      if (value & 4) {
        tx_.clear();
        cut_tx();
      }
      ufcon_ = value & 0xF1;  // the two reset bits clear themselves
      kick_tx();
      kick_rx();
      break;
    case UMCON: umcon_ = value & 0x11; break;
    case UBRDIV: ubrdiv_ = value & 0xFFFF; break;
    default: break;
  }
}

// The status registers change only with the line's events; UERSTAT clears when read and URXH
// takes a byte. Of the writes only an equal ULCON, UMCON or UBRDIV word changes nothing.
Picos Uart::repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const {
  const uint32_t word = offset & ~3u;
  if (!write) {
    if (word == URXH || (word == UERSTAT && uerstat_)) return kNotRepeatable;
    return kUntilNextEvent;
  }
  if (w != Width::Word) return kNotRepeatable;
  const bool same = (word == ULCON && (value & 0x7F) == ulcon_) || (word == UMCON && (value & 0x11) == umcon_) ||
                    (word == UBRDIV && (value & 0xFFFF) == ubrdiv_);
  return same ? kUntilNextEvent : kNotRepeatable;
}

void Uart::state(StateIO& io) {
  io.fields(ulcon_, ucon_, ufcon_, umcon_, ubrdiv_, uerstat_, tx_req_, rx_req_, err_req_);
  io.seq(tx_);
  io.seq(rx_);
  io.seq(source_);
  io.event(sched_, tx_event_);
  io.event(sched_, rx_event_);
}

}  // namespace ev40
