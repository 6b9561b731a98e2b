#include "soc/bdma.h"

namespace ev40 {
namespace {

// Address stepping codes of BDISRC0/BDIDES0 bits 29..28.
constexpr uint32_t kStepInc = 1, kStepDec = 2;
constexpr uint32_t kModeHandshake = 1;  // BDICNT0 bits 27..26
constexpr uint32_t kIntAtTc = 3;        // BDICNT0 bits 23..22

uint32_t step(uint32_t addr, uint32_t code, uint32_t unit) {
  if (code == kStepInc) return addr + unit;
  if (code == kStepDec) return addr - unit;
  return addr;  // fixed
}

}  // namespace

void Bdma::reset() {
  con_ = isrc_ = ides_ = icnt_ = 0;
  csrc_ = cdes_ = ccnt_ = 0;
  tc_ = false;
}

uint32_t Bdma::read(uint32_t offset, Width) {
  switch (offset & ~3u) {
    case BDCON0: {
      // Bits 5..4: 00 ready, 01 transferring, 10 terminal count reached.
      uint32_t ste = enabled() ? 0x10 : (tc_ ? 0x20 : 0);
      return (con_ & 0xF) | ste;
    }
    case BDISRC0: return isrc_;
    case BDIDES0: return ides_;
    case BDICNT0: return icnt_;
    case BDCSRC0: return csrc_;
    case BDCDES0: return cdes_;
    case BDCCNT0: return ccnt_;
    default: return 0;
  }
}

void Bdma::write(uint32_t offset, uint32_t value, Width) {
  switch (offset & ~3u) {
    case BDCON0:
      con_ = value & 0xC;  // the command field acts and is not kept
      if ((value & 3) == 3) icnt_ &= ~kEnable;  // cancel
      break;
    case BDISRC0: isrc_ = value; break;
    case BDIDES0: ides_ = value; break;
    case BDICNT0: {
      bool was = enabled();
      icnt_ = value;
      if (!enabled()) break;
      if ((icnt_ & kCountMask) == 0) {
        // Nothing to move: the channel does not start and does not interrupt.
        icnt_ &= ~kEnable;
        break;
      }
      load();
      tc_ = false;
      if (!was && on_enabled) on_enabled();
      break;
    }
    default: break;
  }
}

void Bdma::load() {
  csrc_ = isrc_ & kAddrMask;
  cdes_ = ides_ & kAddrMask;
  ccnt_ = icnt_ & kCountMask;
}

void Bdma::unsupported(Unsupported reason, const char* what) {
  if (on_unsupported) on_unsupported(reason, what);
}

bool Bdma::request(Requester who) {
  if (!enabled() || (icnt_ >> 30) != who) return false;
  if (clock_enabled && !clock_enabled()) return false;
  if (((icnt_ >> 26) & 3) != kModeHandshake) {
    unsupported(kMode, "BDMA0 transfer mode other than handshake");
    return false;
  }
  uint32_t size = isrc_ >> 30;  // 0 byte, 1 half-word, 2 word
  if (size == 3) {
    unsupported(kDataSize, "BDMA0 data size 11 (reserved)");
    return false;
  }
  Width w = size == 0 ? Width::Byte : size == 1 ? Width::Half : Width::Word;
  uint32_t unit = 1u << size;
  uint32_t v = bus_read ? bus_read(csrc_, w) : 0;
  if (bus_write) bus_write(cdes_, v, w);
  ++transfers_;
  csrc_ = step(csrc_, (isrc_ >> 28) & 3, unit) & kAddrMask;
  cdes_ = step(cdes_, (ides_ >> 28) & 3, unit) & kAddrMask;
  ccnt_ = ccnt_ > unit ? ccnt_ - unit : 0;
  if (ccnt_ == 0) {
    tc_ = true;
    if (icnt_ & kReload)
      load();
    else
      icnt_ &= ~kEnable;
    if (((icnt_ >> 22) & 3) == kIntAtTc) irq_.raise();
  }
  return true;
}

// The channel moves only on its requester's events, so reads stay the same until then; writes
// program it and are never repeated unnoticed.
Picos Bdma::repeatable_until(uint32_t, Width, bool write, uint32_t) const {
  return write ? kNotRepeatable : kUntilNextEvent;
}

void Bdma::state(StateIO& io) { io.fields(con_, isrc_, ides_, icnt_, csrc_, cdes_, ccnt_, tc_, transfers_); }

}  // namespace ev40
