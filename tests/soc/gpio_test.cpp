#include "soc/gpio.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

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

// PG pins in their EINT function (PCONG field 11) with the triggers of `extint`.
void eints(Gpio& g, std::initializer_list<int> pins, uint32_t extint) {
  uint32_t pcong = 0;
  for (int pin : pins) pcong |= 3u << (2 * pin);
  g.write(Gpio::PCONG, pcong, Width::Word);
  g.write(Gpio::EXTINT, extint, Width::Word);
}

struct GpioTest : ::testing::Test {
  ManualClock clk;
  IrqRecorder irqs{clk};
  Gpio gpio{lines_to(&irqs)};
  uint32_t rd(uint32_t off) { return gpio.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { gpio.write(off, v, Width::Word); }
  size_t requests(int source) { return irqs.times(source).size(); }
};

TEST_F(GpioTest, PortBBitPicksFunctionOrOutputAndDataWrittenFirstHolds) {
  std::vector<std::pair<uint32_t, uint32_t>> port_b;  // (levels, outputs) as reported
  gpio.on_pins = [&](int port, uint32_t levels, uint32_t outputs) {
    if (port == G::kPortB) port_b.push_back({levels, outputs});
  };
  wr(G::PDATB, 0x600);                  // PB9, PB10 high before they become outputs
  wr(G::PCONB, (1u << 6) | (1u << 8));  // PB6, PB8 their functions, every other pin an output
  EXPECT_TRUE(gpio.function(G::kPortB, 6));
  EXPECT_TRUE(gpio.function(G::kPortB, 8));
  for (int pin : {0, 5, 9, 10}) EXPECT_EQ(gpio.mode(G::kPortB, pin), G::Mode::Output) << pin;
  EXPECT_TRUE(gpio.level(G::kPortB, 9));
  EXPECT_FALSE(gpio.level(G::kPortB, 5));  // an output drives what was written
  ASSERT_FALSE(port_b.empty());
  EXPECT_EQ(port_b.back().second, 0x7FFu & ~((1u << 6) | (1u << 8)));
  for (const auto& [levels, outputs] : port_b)
    EXPECT_EQ(levels & 0x600, 0x600u) << "an LED pin went low on the way";
  // PG1 as EINT1 with no key down reads high; configuring requests nothing.
  eints(gpio, {1}, 0x20);
  EXPECT_EQ(gpio.config(G::kPortG, 1), 3u);
  EXPECT_TRUE(rd(G::PDATG) & 2);
  EXPECT_TRUE(irqs.hits.empty());
}

TEST_F(GpioTest, PinReadsReturnDrivenOutputsAndBoardInputs) {
  wr(G::PCONB, 0);  // every pin of port B an output
  wr(G::PDATB, 0x7FF & ~(1u << 9));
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
  wr(G::PCONF, 0x2555);  // PF0..PF4 01, PF5 and PF6 001: outputs
  for (int pin = 0; pin <= 6; ++pin) EXPECT_EQ(gpio.mode(G::kPortF, pin), G::Mode::Output) << pin;
  EXPECT_EQ(gpio.mode(G::kPortF, 7), G::Mode::Input);
  EXPECT_EQ(gpio.mode(G::kPortF, 8), G::Mode::Input);
  wr(G::PCONF, 0x251A);  // PF0, PF1 functions, PF2 output, PF3 input, PF4..PF6 outputs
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

TEST_F(GpioTest, FallingEdgeRequestsOnceAndSwitchingTheTriggerIsNoEdge) {
  eints(gpio, {1}, 0x20);               // EINT1 on its falling edge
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
  eints(gpio, {6, 7}, 0x22000000);  // EINT6 and EINT7 on their falling edge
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
  eints(gpio, {0, 1}, 0x20);  // EINT0 low level, EINT1 falling edge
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
