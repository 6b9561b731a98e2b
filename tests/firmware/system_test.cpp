// Start-up, default handlers, the fatal error, the heap and idle, on the simulated board.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

// Chip registers.
constexpr uint32_t kWTCON = 0x01D30000, kPLLCON = 0x01D80000, kCLKCON = 0x01D80004,
                   kCLKSLOW = 0x01D80008, kLOCKTIME = 0x01D8000C, kSYSCFG = 0x01C00000,
                   kSBUSCON = 0x01C40000, kINTCON = 0x01E00000, kI_PND = 0x01E00004,
                   kINTMOD = 0x01E00008, kINTMSK = 0x01E0000C, kI_PSLV = 0x01E00010,
                   kI_PMST = 0x01E00014, kI_ISPC = 0x01E00024, kPorts = 0x01D20000,
                   kEXTINTPND = 0x01D20054, kTCFG0 = 0x01D50000, kTCFG1 = 0x01D50004,
                   kTCON = 0x01D50008, kTCNTB0 = 0x01D5000C, kTICNT = 0x01D7008C,
                   kUARTBase = 0x01D00000, kUTXH0 = 0x01D00020;
constexpr uint32_t kBitTimer0 = 1u << 13, kBitTick = 1u << 20, kBitKeypad = 1u << 24,
                   kBitGlobal = 1u << 26;
constexpr uint32_t kSlots = 0x0C7FFF00, kSlotTimer0 = 0x0C7FFF54;
constexpr uint32_t kPictures = 0x0C220000;

const char* const kFatal = "\n\n*** ERROR FATAL: ";

class System : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};

  // Timer 0 one-shot after about `ms` milliseconds (prescaler 255, divider 1/2: 125 kHz at
  // 64 MHz).
  void start_timer0(uint32_t ms) {
    sim.set_reg(kTCFG0, 0xFF);
    sim.set_reg(kTCFG1, 0);
    sim.set_reg(kTCNTB0, 125 * ms);
    sim.set_reg(kTCON, 0x2);  // manual update
    sim.set_reg(kTCON, 0x1);  // start, one-shot
  }
  void unmask(uint32_t bits) { sim.set_reg(kINTMSK, sim.reg(kINTMSK) & ~(bits | kBitGlobal)); }
};

TEST_F(System, StartUpWritesItsRegisterSequence) {
  sim.boot();
  sim.trace(true);
  sim.call("sys_init");
  sim.trace(false);

  // Every device write up to the banner's first byte, in order.
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const ev40::RegAccess& a : sim.accesses()) {
    if (!a.write) continue;
    if (a.addr == kUTXH0) break;
    got.push_back({a.addr, a.value});
  }

  std::vector<std::pair<uint32_t, uint32_t>> want = {
      {kWTCON, 0}, {kINTMSK, 0xFFFFFFFF}, {kLOCKTIME, 0xFFF}, {kPLLCON, 0x38021},
      {kCLKSLOW, 8}, {kCLKCON, 0x7FF8}, {kSBUSCON, 0x8000001B}, {kSYSCFG, 0},
      {kI_PMST, 0x1F1B}, {kI_PSLV, 0x1B1B1B1B}, {kINTMOD, 0},
      // (the slots are SDRAM, not traced)
      {kEXTINTPND, 0xFFFFFFFF}, {kI_ISPC, 0xFFFFFFFF}, {kINTCON, 1},
  };
  // Ports, twice: A and B data then configuration; C..G data, configuration, pull-ups;
  // SPUCR; EXTINT.
  struct Pass {
    uint32_t pcona, pconb, c, upc, d, upd, e, upe, f, upf, g, upg, extint;
  } passes[] = {
      {0xFE, 0x14F, 0x55555555, 0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 0x15555, 0xFFFFFFFF, 0x2555,
       0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 0x22222222},
      {0xFE, 0x14F, 0x5FF555FF, 0x94FB, 0xAAAA, 0xFF, 0x255A9, 0x1FB, 0x251A, 0x74, 0xF5FF, 0x30,
       0x22000220},
  };
  for (const Pass& p : passes) {
    auto port = [&](uint32_t off, uint32_t v) { want.push_back({kPorts + off, v}); };
    port(0x04, 0xFFFFFFFF), port(0x00, p.pcona);
    port(0x0C, 0xFFFFFFFF), port(0x08, p.pconb);
    port(0x14, 0xFFFFFFFF), port(0x10, p.c), port(0x18, p.upc);
    port(0x20, 0xFFFFFFFF), port(0x1C, p.d), port(0x24, p.upd);
    port(0x2C, 0xFFFFFFFF), port(0x28, p.e), port(0x30, p.upe);
    port(0x38, 0xFFFFFFFF), port(0x34, p.f), port(0x3C, p.upf);
    port(0x44, 0xFFFFFFFF), port(0x40, p.g), port(0x48, p.upg);
    port(0x4C, 7), port(0x50, p.extint);
  }
  // uart0_init: clock on (already on), PE1/PE2 to the UART, their pull-ups off, FIFOs, no flow
  // control, 8N1, divisor 33 at 64 MHz, and the control register last.
  want.insert(want.end(), {{kCLKCON, 0x7FF8}, {kPorts + 0x28, 0x255A9}, {kPorts + 0x30, 0x1FF},
                           {kUARTBase + 0x08, 1}, {kUARTBase + 0x0C, 0}, {kUARTBase + 0x00, 3},
                           {kUARTBase + 0x28, 33}, {kUARTBase + 0x04, 5}});
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << "write " << i;
    EXPECT_EQ(got[i].second, want[i].second) << "write " << i << " at 0x" << std::hex << want[i].first;
  }
}

TEST_F(System, StartUpSetsClockAndProcessorState) {
  sim.boot();
  EXPECT_EQ(sim.u32("mclk"), 8000000u);
  EXPECT_EQ(sim.u32("_ZL10clk_normal"), 8000000u);
  EXPECT_EQ(sim.u32("_ZL8clk_slow"), 8000000u);
  sim.call("sys_init");
  EXPECT_EQ(sim.u32("mclk"), 64000000u);
  EXPECT_EQ(sim.u32("_ZL10clk_normal"), 64000000u);
  EXPECT_EQ(sim.u32("_ZL8clk_slow"), 500000u);
  EXPECT_EQ(sim.board().clock().mclk_hz(), 64000000u);
  // Supervisor mode, IRQ taken, FIQ not.
  uint32_t cpsr = sim.cpu().cpsr();
  EXPECT_EQ(cpsr & 0x1F, 0x13u);
  EXPECT_EQ(cpsr & 0xC0, 0x40u);
  // Both LEDs dark, nothing pending.
  EXPECT_EQ(sim.reg(kPorts + 0x0C) & 0x600, 0x600u);
  EXPECT_EQ(sim.reg(kI_PND), 0u);
}

TEST_F(System, EverySlotButResetHoldsItsDefault) {
  const char* names[32] = {"ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",    "IIC",    "URXD1",
                           "URXD0",  "TIMER5", "TIMER4", "TIMER3", "TIMER2", "TIMER1", "TIMER0",
                           "UERR01", "WDT",    "BDMA1",  "BDMA0",  "ZDMA1",  "ZDMA0",  "TICK",
                           "PB",     "ETHERNET", "TS",   "KEYPAD", "USB"};
  std::vector<std::pair<uint32_t, std::string>> slots = {
      {0x04, "UNDEF"}, {0x08, "SWI"}, {0x0C, "PABORT"}, {0x10, "DABORT"}, {0x18, "IRQ"}, {0x1C, "FIQ"}};
  for (uint32_t n = 0; n < 26; ++n) slots.push_back({0x20 + 4 * n, names[n]});

  sim.boot();
  // pISR_RESET and the reserved word are never written.
  sim.set_u32(kSlots + 0x00, 0x11111111);
  sim.set_u32(kSlots + 0x14, 0x22222222);
  sim.call("sys_init");
  EXPECT_EQ(sim.u32(kSlots + 0x00), 0x11111111u);
  EXPECT_EQ(sim.u32(kSlots + 0x14), 0x22222222u);
  for (const auto& [off, name] : slots)
    EXPECT_EQ(sim.u32(kSlots + off), sim.sym("isr_" + name + "_dummy")) << "slot pISR_" << name;
}

TEST_F(System, RequestFromBeforeStartUpNeverReachesAHandler) {
  sim.boot();
  start_timer0(1);
  sim.run_for(0.005);
  ASSERT_NE(sim.reg(kI_PND) & kBitTimer0, 0u) << "no request pending before start-up";

  sim.call("sys_init");
  EXPECT_EQ(sim.reg(kI_PND), 0u);
  // A handler in the slot and the source unmasked: the old request does not arrive.
  sim.set_u32(kSlotTimer0, sim.sym("testimage_timer0_isr"));
  unmask(kBitTimer0);
  sim.run_for(0.01);
  EXPECT_EQ(sim.u32("testimage_timer0_count"), 0u);
  // A new one does.
  start_timer0(1);
  sim.run_for(0.01);
  EXPECT_EQ(sim.u32("testimage_timer0_count"), 1u);
  EXPECT_EQ(sim.console().find(kFatal), std::string::npos);
}

// Start-up then an undefined instruction: the report, then E and both LEDs flashing together,
// steadily, while keys, timer 0 and the RTC tick all request interrupts.
TEST_F(System, UndefinedInstructionEndsInTheFatalAlarm) {
  sim.boot();
  sim.set_u32("testimage_mode", 3);
  sim.run_for(0.3);
  const std::string report = std::string(kFatal) + "ejecutando isr_UNDEF_dummy";
  const std::string out = sim.console();
  ASSERT_GE(out.size(), report.size());
  EXPECT_EQ(out.substr(out.size() - report.size()), report);
  EXPECT_EQ(out.find(kFatal), out.size() - report.size()) << "reported more than once";

  // Requests that would reach a handler if anything took them.
  sim.set_reg(kTCFG0, 0);
  sim.set_reg(kTCNTB0, 1000);
  sim.set_reg(kTCON, 0xA);  // manual update, auto-reload
  sim.set_reg(kTCON, 0x9);  // start, auto-reload
  sim.set_reg(kTICNT, 0x80);
  sim.set_reg(kINTMSK, ~(kBitTimer0 | kBitTick | kBitKeypad | kBitGlobal) & 0x07FFFFFF);
  sim.clear_events();
  for (int k = 0; k < 16; ++k) {
    sim.board().keypad().press(k);
    sim.run_for(0.03);
    sim.board().keypad().release(k);
    sim.run_for(0.03);
  }

  EXPECT_EQ(sim.console(), "") << "something printed after the report";
  auto segs = sim.events_of("segs");
  auto leds = sim.events_of("leds");
  ASSERT_GE(segs.size(), 10u) << "the display does not flash";
  ASSERT_GE(leds.size(), segs.size() - 1);
  bool lit = segs.front().fields.find("\"digit\":\"E\"") != std::string::npos;
  for (size_t i = 0; i < segs.size(); ++i, lit = !lit) {
    EXPECT_EQ(segs[i].fields, lit ? "\"digit\":\"E\"" : "\"off\":true") << "segs change " << i;
    if (i >= leds.size()) break;
    // The LEDs follow the display within a few microseconds.
    auto gap = leds[i].t - segs[i].t;
    EXPECT_LT(ev40::picos_to_seconds(gap), 10e-6) << "change " << i;
    EXPECT_EQ(leds[i].fields, lit ? "\"left\":true,\"right\":true" : "\"left\":false,\"right\":false")
        << "leds change " << i;
  }
  // Steady rate: every half period as long as the first.
  double half = ev40::picos_to_seconds(segs[1].t - segs[0].t);
  for (size_t i = 2; i < segs.size(); ++i)
    EXPECT_NEAR(ev40::picos_to_seconds(segs[i].t - segs[i - 1].t), half, half * 0.01) << "change " << i;
}

TEST_F(System, UnmaskedSourceWithItsDefaultReportsItsOwnName) {
  struct Case {
    const char* name;
    void (*raise)(harness::Sim&);
  } cases[] = {
      {"TIMER0",
       [](harness::Sim& s) {
         s.set_reg(kTCFG0, 0), s.set_reg(kTCNTB0, 1000), s.set_reg(kTCON, 2), s.set_reg(kTCON, 1);
         s.set_reg(kINTMSK, s.reg(kINTMSK) & ~(kBitTimer0 | kBitGlobal));
       }},
      {"TICK",
       [](harness::Sim& s) {
         s.set_reg(kTICNT, 0x80);
         s.set_reg(kINTMSK, s.reg(kINTMSK) & ~(kBitTick | kBitGlobal));
       }},
      {"KEYPAD",
       [](harness::Sim& s) {
         s.set_reg(kINTMSK, s.reg(kINTMSK) & ~(kBitKeypad | kBitGlobal));
         s.board().keypad().press(5);
       }},
  };
  for (const Case& c : cases) {
    harness::Sim s(harness::build_path("firmware/testimage.elf"));
    s.boot();
    s.set_u32("testimage_mode", 1);
    s.run_for(0.2);  // start-up and the banner
    s.clear_events();
    c.raise(s);
    s.run_for(0.05);
    EXPECT_EQ(s.console(), std::string(kFatal) + "ejecutando isr_" + c.name + "_dummy") << c.name;
    auto segs = s.events_of("segs");
    ASSERT_FALSE(segs.empty()) << c.name;
    EXPECT_EQ(segs.front().fields, "\"digit\":\"E\"") << c.name;
  }
}

TEST_F(System, InterruptGuardRestoresExactlyTheSavedState) {
  sim.boot();
  sim.call("sys_init");
  const uint32_t svc = sim.cpu().cpsr() & ~0xFFFFFF00u;  // SVC, IRQ on, FIQ off
  // As the main loop has it, and as a handler has it (IRQ already masked).
  for (uint32_t masks : {0x40u, 0xC0u}) {
    sim.cpu().set_cpsr((svc & ~0xC0u) | masks);
    sim.call("testimage_int_guard");
    const uint32_t g = sim.sym("testimage_guard");
    auto ctl = [&](int i) { return sim.u32(g + 4 * i) & 0xFF; };
    const uint32_t before = ctl(0);
    EXPECT_EQ(before & 0xC0, masks);
    EXPECT_EQ(ctl(1), before | 0xC0) << "outer guard";
    EXPECT_EQ(ctl(2), before | 0xC0) << "inner guard";
    EXPECT_EQ(ctl(3), before | 0xC0) << "the inner restore unmasked";
    EXPECT_EQ(ctl(4), before) << "not restored to the saved state";
    EXPECT_EQ(sim.u32(g + 20), 0u) << "the guard moved the stack pointer";
  }
}

TEST_F(System, HeapHandsOutAlignedBlocksBelowThePictures) {
  sim.boot();
  const uint32_t end = sim.sym("end");
  const uint32_t first = (end + 3) & ~3u;
  // A request that cannot fit is refused and reserves nothing, not even alignment.
  EXPECT_EQ(sim.call("getmem", {0xFFFFFFFF}), 0u);
  EXPECT_EQ(sim.call("getmem", {kPictures - first + 1}), 0u);
  struct Case {
    uint32_t nbytes, expect;
  } cases[] = {
      {3, first},                      // the first block starts at the image's end
      {4, first + 4},                  // rounded up past the 3 bytes before it
      {0, first + 8},                  // reserves nothing
      {0, first + 8},
      {1, first + 8},
      {kPictures - (first + 12), first + 12},  // the last block ends where the pictures begin
      {1, 0},                          // nothing is left
      {0, kPictures},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim.call("getmem", {c.nbytes}), c.expect) << "getmem(" << c.nbytes << ")";
}

TEST_F(System, SleepIdlesTheCoreUntilAnInterrupt) {
  sim.boot();
  sim.call("sys_init");
  sim.set_u32(kSlotTimer0, sim.sym("testimage_timer0_isr"));
  unmask(kBitTimer0);
  start_timer0(10);
  const ev40::Picos t0 = sim.now();
  const uint64_t i0 = sim.cpu().instructions();
  sim.call("sleep", {}, 1.0);
  EXPECT_NEAR(ev40::picos_to_seconds(sim.now() - t0), 0.010, 0.0005);
  EXPECT_LT(sim.cpu().instructions() - i0, 200u) << "the core kept running while idle";
  EXPECT_EQ(sim.u32("testimage_timer0_count"), 1u);
}

}  // namespace
