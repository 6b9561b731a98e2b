// Start-up, default handlers, the fatal error, the heap and idle, on the simulated board.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

// Chip registers and bits the tests drive or read.
constexpr uint32_t kWTCON = 0x01D30000, kWTCNT = 0x01D30008, kCLKSLOW = 0x01D80008,
                   kI_PND = 0x01E00004, kINTMSK = 0x01E0000C, kTCFG0 = 0x01D50000,
                   kTCFG1 = 0x01D50004, kTCON = 0x01D50008, kTCNTB0 = 0x01D5000C,
                   kTICNT = 0x01D7008C;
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

TEST_F(System, StartUpSetsClockProcessorAndInterruptState) {
  sim.boot();
  EXPECT_EQ(sim.u32("mclk"), 8000000u) << "before start-up";
  sim.call("sys_init");
  EXPECT_EQ(sim.u32("mclk"), 64000000u);
  EXPECT_EQ(sim.board().clock().mclk_hz(), 64000000u) << "the PLL";
  // Supervisor mode, IRQ taken, FIQ not.
  const uint32_t cpsr = sim.cpu().cpsr();
  EXPECT_EQ(cpsr & 0x1F, 0x13u);
  EXPECT_EQ(cpsr & 0xC0, 0x40u);
  // Every source and the global bit masked, nothing pending.
  EXPECT_EQ(sim.reg(kINTMSK), 0x07FFFFFFu);
  EXPECT_EQ(sim.reg(kI_PND), 0u);
  // The slow clock start-up prepares: 8 MHz / 16 once slow mode is selected.
  sim.set_reg(kCLKSLOW, sim.reg(kCLKSLOW) | 0x10);
  EXPECT_EQ(sim.board().clock().mclk_hz(), 500000u);
}

TEST_F(System, StartUpStopsAWatchdogLeftRunning) {
  sim.boot();
  // Enabled with its reset, the count of the chip's reset state: a time-out in about 5 s.
  sim.set_reg(kWTCNT, 0x8000);
  sim.set_reg(kWTCON, 0x8021);
  sim.call("sys_init");
  sim.clear_events();
  sim.run_for(8.0);
  EXPECT_TRUE(sim.events_of("board").empty()) << "the watchdog reset the board";
}

// After start-up alone, with no driver initialised, the board's devices work through the ports:
// the LED pins are outputs, the latch's and the keypad's chip selects in their bus function, the
// codec's L3 lines outputs, PG1 the keypad's falling-edge interrupt, and UART0 on its pins.
TEST_F(System, StartUpConnectsTheBoardsDevices) {
  sim.boot();
  sim.call("sys_init");
  sim.run_for(0.3);  // the banner goes out

  EXPECT_EQ(sim.console().rfind("*******************************************\n", 0), 0u)
      << "UART0 sends nothing: " << sim.console();
  EXPECT_FALSE(sim.board().leds().left());
  EXPECT_FALSE(sim.board().leds().right());

  // Operations that only write data registers or the external bus.
  sim.call("led_on", {2});
  EXPECT_TRUE(sim.board().leds().right()) << "PB10 is no output";
  EXPECT_FALSE(sim.board().leds().left());
  sim.call("segs_putchar", {8});
  EXPECT_EQ(sim.board().segs().pattern(), 0x10) << "the latch is not selected";
  sim.call("uda1341ts_setvol", {0x20});
  EXPECT_EQ(sim.board().codec().regs().attenuation, 31u) << "the L3 lines carry nothing";
  EXPECT_TRUE(sim.board().leds().right()) << "the L3 bus put the LED out";

  // EINT0..EINT3 and EINT4567 (the UART's own requests pend too, and are no concern here).
  constexpr uint32_t kEints = 0x1Fu << 21;
  sim.board().keypad().press(6);
  EXPECT_EQ(sim.call("keypad_scan"), 6u) << "the keypad is not selected";
  EXPECT_EQ(sim.reg(kI_PND) & kEints, kBitKeypad) << "a key going down requests EINT1 alone";
  sim.set_reg(0x01E00024, kBitKeypad);  // I_ISPC
  sim.board().keypad().release(6);
  EXPECT_EQ(sim.reg(kI_PND) & kEints, 0u) << "the key going up requested";
}

// Ports are written data first, so no pin that becomes an output ever drives low on the way:
// neither LED lights during start-up, whatever the data registers held before (the chip leaves
// them undefined; here all low).
TEST_F(System, NoLedLightsDuringStartUp) {
  sim.boot();
  for (uint32_t pdat : {0x04u, 0x0Cu, 0x14u, 0x20u, 0x2Cu, 0x38u, 0x44u})  // PDATA..PDATG
    sim.set_reg(0x01D20000 + pdat, 0);
  sim.clear_events();
  sim.call("sys_init");
  for (const ev40::LogEntry& e : sim.events_of("leds"))
    EXPECT_EQ(e.fields, "\"left\":false,\"right\":false") << "at " << ev40::picos_to_seconds(e.t);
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
