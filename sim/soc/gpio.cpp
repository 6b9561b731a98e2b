/*
 * Stores a few registers per port and works out the pins' levels from them on demand. Whatever can
 * move a pin (a PCON or PDAT write, set_input(), release_input(), a reset) ends in changed(),
 * which tells the board through on_pins and, for port G, runs eval_eints(). That compares the EINT
 * pins with its last look at them and requests interrupts; relevel() asks again for level triggers
 * whose request has been cleared meanwhile.
 */
#include "soc/gpio.h"

namespace ev40 {

namespace {
constexpr int kPins[Gpio::kPorts] = {10, 11, 16, 8, 9, 9, 8};
// Port F has five two-bit and four three-bit fields, 22 bits in all.
constexpr uint32_t kConMask[Gpio::kPorts] = {0x3FF, 0x7FF, 0xFFFFFFFF, 0xFFFF, 0x3FFFF, 0x3FFFFF,
                                             0xFFFF};
constexpr uint32_t pin_mask(int port) { return (1u << kPins[port]) - 1; }

// What a register offset addresses: a port and which of its three registers.
enum class Reg { Con, Dat, Pup, None };
struct Where {
  int port;
  Reg reg;
};
// Ports A and B take 8 bytes each, having no PUP register, and the others 12. For 0x44, k is 52:
// 52 / 12 = 4 gives port 6 (G) and the remainder 4 its PDAT. The offset must be word-aligned,
// since other remainders fall through to PUP.
Where decode(uint32_t offset) {
  if (offset < 0x10) return {int(offset / 8), (offset & 4) ? Reg::Dat : Reg::Con};
  if (offset < 0x4C) {
    uint32_t k = offset - 0x10;
    return {int(2 + k / 12), (k % 12 == 0) ? Reg::Con : (k % 12 == 4) ? Reg::Dat : Reg::Pup};
  }
  return {-1, Reg::None};
}
}  // namespace

Gpio::Gpio(Lines lines) : lines_(lines) { reset(); }

int Gpio::pins(int port) { return port >= 0 && port < kPorts ? kPins[port] : 0; }

uint32_t Gpio::config(int port, int pin) const {
  uint32_t con = port_[port].con;
  if (port == kPortA || port == kPortB) return con >> pin & 1;
  // PF6 has its field at bits 15..13, from 10 + 3 * 1.
  if (port == kPortF && pin >= 5) return con >> (10 + 3 * (pin - 5)) & 7;
  return con >> (2 * pin) & 3;
}

Gpio::Mode Gpio::mode(int port, int pin) const {
  uint32_t f = config(port, pin);
  if (port == kPortA || port == kPortB) return f ? Mode::Function : Mode::Output;
  return f == 0 ? Mode::Input : f == 1 ? Mode::Output : Mode::Function;
}

uint32_t Gpio::outputs(int port) const {
  uint32_t m = 0;
  for (int i = 0; i < kPins[port]; ++i)
    if (mode(port, i) == Mode::Output) m |= 1u << i;
  return m;
}

uint32_t Gpio::levels(int port) const {
  const Port& p = port_[port];
  uint32_t out = outputs(port);
  uint32_t outside = (p.in & p.driven) | (~p.driven & pin_mask(port));
  return ((p.dat & out) | (outside & ~out)) & pin_mask(port);
}

void Gpio::reset() {
  static constexpr uint32_t kResetCon[kPorts] = {0x3FF, 0x7FF, 0x0FF0FFFF, 0, 0, 0, 0};
  for (int i = 0; i < kPorts; ++i) {
    port_[i].con = kResetCon[i];
    port_[i].dat = pin_mask(i);  // undefined on the chip; high keeps the LEDs dark
    port_[i].pup = 0;
    // What the board drives on the pins is outside the chip and survives its reset.
  }
  spucr_ = 4;
  extint_ = 0;
  extintpnd_ = 0;
  // Reported only after all ports and EINT registers are reset, so a callback sees no half-reset
  // chip. Port G's turn also empties eint_active_, its PCON being 0.
  for (int i = 0; i < kPorts; ++i) changed(i);
}

uint32_t Gpio::read(uint32_t offset, Width) {
  offset &= ~3u;
  Where w = decode(offset);
  switch (w.reg) {
    case Reg::Con: return port_[w.port].con;
    // A read-modify-write of PDAT therefore stores the levels of non-output pins in the latch too.
    case Reg::Dat: return levels(w.port);
    case Reg::Pup: return port_[w.port].pup;
    case Reg::None: break;
  }
  switch (offset) {
    case SPUCR: return spucr_;
    case EXTINT: return extint_;
    case EXTINTPND: return extintpnd_;
    default: return 0;
  }
}

void Gpio::write(uint32_t offset, uint32_t value, Width) {
  offset &= ~3u;
  Where w = decode(offset);
  switch (w.reg) {
    case Reg::Con: port_[w.port].con = value & kConMask[w.port]; changed(w.port); return;
    case Reg::Dat: port_[w.port].dat = value & pin_mask(w.port); changed(w.port); return;
    // levels() does not use pup, so no pin can change here.
    case Reg::Pup: port_[w.port].pup = value & pin_mask(w.port); return;
    case Reg::None: break;
  }
  switch (offset) {
    case SPUCR: spucr_ = value & 7; break;
    case EXTINT: extint_ = value & 0x77777777; eval_eints(); break;
    // With 0101 pending, writing 0001 leaves 0100. A level trigger that still sees its level then
    // sets its bit again at once.
    case EXTINTPND: extintpnd_ &= ~value & 0xF; eval_eints(); break;
    default: break;
  }
}

void Gpio::set_input(int port, int pin, bool level) {
  if (port < 0 || port >= kPorts || pin < 0 || pin >= kPins[port]) return;
  Port& p = port_[port];
  p.driven |= 1u << pin;
  p.in = (p.in & ~(1u << pin)) | (uint32_t(level) << pin);
  changed(port);
}

void Gpio::release_input(int port, int pin) {
  if (port < 0 || port >= kPorts || pin < 0 || pin >= kPins[port]) return;
  port_[port].driven &= ~(1u << pin);
  changed(port);
}

void Gpio::changed(int port) {
  Port& p = port_[port];
  uint32_t l = levels(port), o = outputs(port);
  if (l != p.seen_levels || o != p.seen_outputs) {
    // Recorded before the call, so a callback that drives a pin is compared with the new state.
    p.seen_levels = l;
    p.seen_outputs = o;
    if (on_pins) on_pins(port, l, o);
  }
  // Outside the comparison above, because a PG pin going from function 10 to 11 becomes an EINT
  // with levels and outputs unchanged.
  if (port == kPortG) eval_eints();
}

void Gpio::eval_eints() {
  uint32_t lv = levels(kPortG);
  for (int n = 0; n < 8; ++n) {
    uint8_t bit = uint8_t(1u << n);
    bool active = config(kPortG, n) == 3;
    bool level = lv >> n & 1;
    bool was_active = eint_active_ & bit, prev = eint_level_ & bit;
    eint_active_ = active ? (eint_active_ | bit) : (eint_active_ & ~bit);
    eint_level_ = level ? (eint_level_ | bit) : (eint_level_ & ~bit);
    // The history above is updated first, even without a clock, so an edge that passes while gated
    // is not requested later.
    if (!active || !clocked()) continue;
    bool edge = was_active && prev != level;
    bool fire = false;
    switch (extint_ >> (4 * n) & 7) {
      case 0: fire = !level; break;
      case 1: fire = level; break;
      case 2: case 3: fire = edge && !level; break;
      case 4: case 5: fire = edge && level; break;
      default: fire = edge; break;
    }
    if (fire) eint_request(n);
  }
}

bool Gpio::level_holds(int n) const {
  if (config(kPortG, n) != 3 || !clocked()) return false;
  uint32_t m = extint_ >> (4 * n) & 7;
  bool lvl = level(kPortG, n);
  return (m == 0 && !lvl) || (m == 1 && lvl);
}

void Gpio::eint_request(int n) {
  if (n < 4) {
    lines_.eint[n].raise();
  } else {
    extintpnd_ |= 1u << (n - 4);
    lines_.eint4567.raise();
  }
}

// Edge triggers are not requested again, since level_holds() accepts trigger codes 0 and 1 alone.
void Gpio::relevel(uint32_t cleared) {
  auto hit = [cleared](const IrqLine& l) {
    return l.source() >= 0 && l.source() < 32 && (cleared >> l.source() & 1);
  };
  for (int n = 0; n < 4; ++n)
    if (hit(lines_.eint[n]) && level_holds(n)) eint_request(n);
  if (hit(lines_.eint4567)) {
    for (int n = 4; n < 8; ++n)
      if (level_holds(n)) extintpnd_ |= 1u << (n - 4);
    // The shared source stays requested while any sub-request is left uncleared.
    if (extintpnd_) lines_.eint4567.raise();
  }
}

// Reads have no side effects (the pins the board drives change only with the board's devices). A
// write repeats unnoticed when it stores what is there, except on port G and the EINT registers,
// where even an equal write looks at the interrupt triggers again.
Picos Gpio::repeatable_until(uint32_t offset, Width, bool write, uint32_t value) const {
  if (!write) return kUntilNextEvent;
  offset &= ~3u;
  const Where w = decode(offset);
  if (w.reg == Reg::None || w.port == kPortG) return kNotRepeatable;
  const Port& p = port_[w.port];
  // Compared after the masks that write() applies, and PDAT against the latch, not the levels
  // read() returns. Writing 0xFFF to a PCONA that holds 0x3FF counts as the same.
  const bool same = w.reg == Reg::Con ? (value & kConMask[w.port]) == p.con
                    : w.reg == Reg::Dat ? (value & pin_mask(w.port)) == p.dat
                                        : (value & pin_mask(w.port)) == p.pup;
  return same ? kUntilNextEvent : kNotRepeatable;
}

// The last reported levels and the EINT history belong to the state, as changed() and eval_eints()
// compare against them.
void Gpio::state(StateIO& io) {
  for (Port& p : port_) io.fields(p.con, p.dat, p.pup, p.in, p.driven, p.seen_levels, p.seen_outputs);
  io.fields(spucr_, extint_, extintpnd_, eint_level_, eint_active_);
}

}  // namespace ev40
