#include "soc/gpio.h"

#include <gtest/gtest.h>

#include "soc/intc.h"
#include "soc/manual_clock.h"

namespace ev40 {
namespace {

using namespace ev40::test;
using G = Gpio;

Gpio::Lines lines_to(IrqSink* sink) {
  Gpio::Lines l;
  for (int n = 0; n < 4; ++n) l.eint[n] = IrqLine(sink, Intc::kEint0 - n);
  l.eint4567 = IrqLine(sink, Intc::kEint4567);
  return l;
}

// The start-up port configuration, both passes, in the order start-up writes it.
void port_init(Gpio& g) {
  auto wr = [&](uint32_t off, uint32_t v) { g.write(off, v, Width::Word); };
  struct Pass {
    uint32_t pcona, pconb, c, pupc, d, pupd, e, pupe, f, pupf, gcon, pupg, extint;
  } passes[] = {
      {0xFE, 0x14F, 0x55555555, 0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 0x15555, 0xFFFFFFFF, 0x2555,
       0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 0x22222222},
      {0xFE, 0x14F, 0x5FF555FF, 0x94FB, 0xAAAA, 0xFF, 0x255A9, 0x1FB, 0x251A, 0x74, 0xF5FF, 0x30,
       0x22000220},
  };
  for (const Pass& p : passes) {
    wr(G::PDATA, 0xFFFFFFFF); wr(G::PCONA, p.pcona);
    wr(G::PDATB, 0xFFFFFFFF); wr(G::PCONB, p.pconb);
    wr(G::PDATC, 0xFFFFFFFF); wr(G::PCONC, p.c); wr(G::PUPC, p.pupc);
    wr(G::PDATD, 0xFFFFFFFF); wr(G::PCOND, p.d); wr(G::PUPD, p.pupd);
    wr(G::PDATE, 0xFFFFFFFF); wr(G::PCONE, p.e); wr(G::PUPE, p.pupe);
    wr(G::PDATF, 0xFFFFFFFF); wr(G::PCONF, p.f); wr(G::PUPF, p.pupf);
    wr(G::PDATG, 0xFFFFFFFF); wr(G::PCONG, p.gcon); wr(G::PUPG, p.pupg);
    wr(G::SPUCR, 7);
    wr(G::EXTINT, p.extint);
  }
}

struct GpioTest : ::testing::Test {
  ManualClock clk;
  IrqRecorder irqs{clk};
  Gpio gpio{lines_to(&irqs)};
  uint32_t rd(uint32_t off) { return gpio.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { gpio.write(off, v, Width::Word); }
  size_t requests(int source) { return irqs.times(source).size(); }
};

TEST_F(GpioTest, PortInitLeavesLedsDarkAndBusSelectsInTheirFunctions) {
  std::vector<std::pair<uint32_t, uint32_t>> port_b;  // (levels, outputs) as reported
  gpio.on_pins = [&](int port, uint32_t levels, uint32_t outputs) {
    if (port == G::kPortB) port_b.push_back({levels, outputs});
  };
  port_init(gpio);
  for (int pin : {9, 10, 4, 5, 7}) {
    EXPECT_EQ(gpio.mode(G::kPortB, pin), G::Mode::Output) << pin;
    EXPECT_TRUE(gpio.level(G::kPortB, pin)) << pin;
  }
  EXPECT_TRUE(gpio.function(G::kPortB, 6));  // nGCS1: seven-segment latch
  EXPECT_TRUE(gpio.function(G::kPortB, 8));  // nGCS3: keypad
  EXPECT_EQ(gpio.config(G::kPortG, 1), 3u);  // EINT1
  EXPECT_TRUE(rd(G::PDATG) & 2);              // keypad line high with no key down
  ASSERT_FALSE(port_b.empty());
  EXPECT_EQ(port_b.back().second, 0x6B0u);   // PB4, PB5, PB7, PB9, PB10 outputs
  EXPECT_EQ(port_b.back().first & 0x600, 0x600u);
  EXPECT_TRUE(irqs.hits.empty());  // nothing requested by configuring
}

TEST_F(GpioTest, PinReadsReturnDrivenOutputsAndBoardInputs) {
  port_init(gpio);
  wr(G::PDATB, rd(G::PDATB) & ~(1u << 9));  // led_on(LEFT_LED)
  EXPECT_EQ(rd(G::PDATB) & 0x600, 0x400u);
  // Inputs: what the board drives, 1 where it drives nothing.
  wr(G::PCONC, 0);
  EXPECT_EQ(rd(G::PDATC), 0xFFFFu);
  gpio.set_input(G::kPortC, 3, false);
  EXPECT_EQ(rd(G::PDATC), 0xFFF7u);
  gpio.release_input(G::kPortC, 3);
  EXPECT_EQ(rd(G::PDATC), 0xFFFFu);
  // An input level does not show through a pin that is an output.
  gpio.set_input(G::kPortC, 0, false);
  wr(G::PCONC, 1);
  wr(G::PDATC, 1);
  EXPECT_EQ(rd(G::PDATC) & 1, 1u);
}

TEST_F(GpioTest, PortFHasThreeBitFieldsAbovePf4) {
  wr(G::PCONF, 0x2555);  // start-up's first pass: PF0..PF6 outputs
  for (int pin = 0; pin <= 6; ++pin) EXPECT_EQ(gpio.mode(G::kPortF, pin), G::Mode::Output) << pin;
  EXPECT_EQ(gpio.mode(G::kPortF, 7), G::Mode::Input);
  EXPECT_EQ(gpio.mode(G::kPortF, 8), G::Mode::Input);
  wr(G::PCONF, 0x251A);  // second pass
  EXPECT_EQ(gpio.mode(G::kPortF, 0), G::Mode::Function);
  EXPECT_EQ(gpio.mode(G::kPortF, 3), G::Mode::Input);
  EXPECT_EQ(gpio.mode(G::kPortF, 5), G::Mode::Output);
  EXPECT_EQ(gpio.mode(G::kPortF, 6), G::Mode::Output);
  wr(G::PCONF, 0x251A | (4u << 19));  // PF8's field, bits 21..19
  EXPECT_EQ(gpio.mode(G::kPortF, 8), G::Mode::Function);
}

TEST_F(GpioTest, ExtintFieldSelectsTheTrigger) {
  // EINT1 on PG1 driven 1 -> 0 -> 1 -> 0: how many requests each mode gives.
  struct Case {
    uint32_t mode;
    size_t requests;
    const char* what;
  } cases[] = {
      {2, 2, "falling"}, {3, 2, "falling"}, {4, 1, "rising"},
      {5, 1, "rising"},  {6, 3, "both"},    {7, 3, "both"},
  };
  for (const Case& c : cases) {
    irqs.hits.clear();
    gpio.reset();
    gpio.set_input(G::kPortG, 1, true);
    wr(G::PCONG, 3u << 2);
    wr(G::EXTINT, c.mode << 4);
    for (bool level : {false, true, false}) gpio.set_input(G::kPortG, 1, level);
    EXPECT_EQ(requests(Intc::kEint1), c.requests) << c.what << " " << c.mode;
    EXPECT_EQ(irqs.hits.size(), c.requests);  // no other source
  }
}

TEST_F(GpioTest, StartUpExtintMakesEint1FallingEdgeOnly) {
  port_init(gpio);
  gpio.set_input(G::kPortG, 1, false);  // key down
  EXPECT_EQ(requests(Intc::kEint1), 1u);
  gpio.set_input(G::kPortG, 1, true);  // key up
  EXPECT_EQ(requests(Intc::kEint1), 1u);
  // Switching the field to rising edge (as the generator does) is itself no edge.
  wr(G::EXTINT, (rd(G::EXTINT) & ~0xF0u) | 0x40);
  EXPECT_EQ(requests(Intc::kEint1), 1u);
  gpio.set_input(G::kPortG, 1, false);
  gpio.set_input(G::kPortG, 1, true);
  EXPECT_EQ(requests(Intc::kEint1), 2u);
}

TEST_F(GpioTest, PinOutsideItsEintFunctionRequestsNothing) {
  wr(G::EXTINT, 0x60);  // both edges
  wr(G::PCONG, 0);      // PG1 a plain input
  gpio.set_input(G::kPortG, 1, false);
  gpio.set_input(G::kPortG, 1, true);
  wr(G::PCONG, 3u << 2);  // into the EINT function while high: no edge
  EXPECT_TRUE(irqs.hits.empty());
  bool gpio_clock = false;
  gpio.clock_enabled = [&] { return gpio_clock; };
  gpio.set_input(G::kPortG, 1, false);  // GPIO clock off: not seen
  EXPECT_TRUE(irqs.hits.empty());
  gpio_clock = true;
  gpio.set_input(G::kPortG, 1, true);
  EXPECT_EQ(requests(Intc::kEint1), 1u);
}

TEST_F(GpioTest, Eint4To7SetSubPendingBitsClearedByWritingOne) {
  port_init(gpio);  // EINT6 and EINT7 falling edge on PG6, PG7
  gpio.set_input(G::kPortG, 7, false);
  EXPECT_EQ(rd(G::EXTINTPND), 0x8u);
  EXPECT_EQ(requests(Intc::kEint4567), 1u);
  gpio.set_input(G::kPortG, 6, false);
  EXPECT_EQ(rd(G::EXTINTPND), 0xCu);
  wr(G::EXTINTPND, 0x8);
  EXPECT_EQ(rd(G::EXTINTPND), 0x4u);
  wr(G::EXTINTPND, 0xFFFFFFFF);
  EXPECT_EQ(rd(G::EXTINTPND), 0u);
}

// With the real controller: a level trigger requests again after its pending bit is cleared
// for as long as the level holds; an edge does not.
TEST(GpioLevel, LowLevelRequestsAgainWhileHeld) {
  Intc intc;
  Gpio gpio{lines_to(&intc)};
  intc.on_cleared = [&](uint32_t m) { gpio.relevel(m); };
  port_init(gpio);  // EINT0 low level, EINT1 falling edge
  intc.write(Intc::I_ISPC, 0xFFFFFFFF, Width::Word);

  gpio.set_input(Gpio::kPortG, 0, false);
  gpio.set_input(Gpio::kPortG, 1, false);
  EXPECT_EQ(intc.pending(), (1u << 25) | (1u << 24));
  intc.write(Intc::I_ISPC, (1u << 25) | (1u << 24), Width::Word);
  EXPECT_EQ(intc.pending(), 1u << 25);  // EINT0 still held low; EINT1 was an edge
  gpio.set_input(Gpio::kPortG, 0, true);
  intc.write(Intc::I_ISPC, 1u << 25, Width::Word);
  EXPECT_EQ(intc.pending(), 0u);
}

}  // namespace
}  // namespace ev40
