// Peripheral clock gating: which CLKCON bits power_on/power_off change, and power_status.
#include <gtest/gtest.h>

#include <cstdint>

#include "harness.h"

namespace {

constexpr uint32_t kCLKCON = 0x01D80004;
enum : uint32_t { TIMER = 3, ZDMA = 4, SIO = 5, LCD = 6, BDMA = 7, UART0 = 8, GPIO = 10, RTC = 11, IIS = 14 };

class Power : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  void SetUp() override { sim.boot(); }
};

TEST_F(Power, OnAndOffChangeTheirGroupsBits) {
  struct Case {
    uint32_t before;
    const char* fn;
    uint32_t device, after;
  } cases[] = {
      {0x0000, "power_on", UART0, 0x0580},   // with BDMA and GPIO
      {0x0000, "power_on", RTC, 0x0880},     // with BDMA
      {0x0000, "power_on", GPIO, 0x0480},
      {0x0000, "power_on", ZDMA, 0x0010},    // alone
      {0x0000, "power_on", BDMA, 0x0080},
      {0x0000, "power_on", IIS, 0x4480},
      {0x0000, "power_on", 15, 0x0000},      // not a device
      {0x0000, "power_on", 2, 0x0000},       // the idle bit is not a device
      {0x0000, "power_on", 255, 0x0000},
      {0x0580, "power_off", UART0, 0x0480},  // GPIO still on, so BDMA stays
      {0x0480, "power_off", GPIO, 0x0000},   // the last user: BDMA goes too
      {0x0888, "power_off", RTC, 0x0088},    // TIMER still needs BDMA
      {0x0888, "power_off", TIMER, 0x0880},
      {0x7FF8, "power_off", BDMA, 0x7F78},   // group D: alone, even while needed
      {0x0090, "power_off", ZDMA, 0x0080},
      {0x7FF8, "power_off", 2, 0x7FF8},
      {0x7FF8, "power_off", 15, 0x7FF8},
  };
  for (const Case& c : cases) {
    sim.set_reg(kCLKCON, c.before);
    sim.call(c.fn, {c.device});
    EXPECT_EQ(sim.reg(kCLKCON), c.after) << c.fn << "(" << c.device << ") on 0x" << std::hex << c.before;
  }
}

TEST_F(Power, StatusIsTheDevicesBit) {
  sim.set_reg(kCLKCON, 0x0588);  // TIMER, BDMA, UART0, GPIO
  struct Case {
    uint32_t device, status;
  } cases[] = {
      {TIMER, 1}, {UART0, 1}, {GPIO, 1}, {BDMA, 1}, {ZDMA, 0}, {RTC, 0}, {IIS, 0},
      {2, 0}, {15, 0}, {31, 0}, {32, 0}, {200, 0}, {255, 0},  // past the register: 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim.call("power_status", {c.device}), c.status) << "device " << c.device;
}

}  // namespace
