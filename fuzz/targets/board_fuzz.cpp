// A real board on random instruction words and random device-register writes: the program
// starts at the image address in a mode and state the input picks, and between slices of
// execution the input writes chip and board registers and presses keys. Whatever the guest and
// the registers do, the simulator itself must not fail: no crash, no sanitizer report, no run
// that goes on past its cycle budget.
#include <cstdint>
#include <cstring>

#include "board/board.h"
#include "board/memmap.h"
#include "fuzz_input.h"

namespace {

struct Window {
  uint32_t base, size;
};
// Every mapped device's registers, and a little beyond each (unmapped neighbours).
constexpr Window kDevices[] = {
    {ev40::SysCfg::kBase, ev40::SysCfg::kSize},     {ev40::SbusCon::kBase, ev40::SbusCon::kSize},
    {ev40::MemCtrl::kBase, ev40::MemCtrl::kSize},   {ev40::Intc::kBase, ev40::Intc::kSize},
    {ev40::ClockPower::kBase, ev40::ClockPower::kSize}, {ev40::Watchdog::kBase, ev40::Watchdog::kSize},
    {ev40::Gpio::kBase, ev40::Gpio::kSize},         {ev40::Lcd::kBase, ev40::Lcd::kSize},
    {ev40::Iis::kBase, ev40::Iis::kSize},           {ev40::Bdma::kBase, ev40::Bdma::kSize},
    {ev40::PwmTimers::kBase, ev40::PwmTimers::kSize}, {ev40::Uart::kUart0Base, ev40::Uart::kSize},
    {ev40::Rtc::kBase, ev40::Rtc::kSize},           {ev40::SegDisplay::kBase, ev40::SegDisplay::kSize},
    {ev40::Keypad::kBase, ev40::Keypad::kSize},
};
constexpr uint32_t kCode = 0x0C100000;
constexpr uint64_t kBudget = 40'000;  // cycles per input, all slices together
constexpr uint32_t kModes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ev40::Board* board = new ev40::Board;
  board->set_diagnostic_sink([](const std::string&) {});
  fuzz::Input in(data, size);
  // The same input always meets the same board: SDRAM cleared, devices and core reset.
  std::memset(board->mem().sdram(), 0, ev40::kSdramSize);
  board->reset();
  board->set_entry(kCode);

  const uint8_t flags = in.u8();
  const std::vector<uint8_t> code = in.bytes(size_t(in.u8()) * 4);
  board->load_bytes(kCode, code.data(), uint32_t(code.size()));
  ev40::Arm7tdmi& cpu = board->cpu();
  if (flags & 0x80) {
    // Straight into the program, past the boot ROM: a mode, a state, interrupts on or off.
    cpu.set_cpsr(kModes[flags % 7] | (flags & 0x08 ? ev40::psr::T : 0) | (flags & 0x40 ? ev40::psr::I : 0) |
                 ev40::psr::F);
    for (unsigned r = 0; r < 15; ++r) cpu.set_r(r, ev40::kSdramBase + 0x400000 + r * 0x100);
    cpu.set_r(15, kCode);
  }

  const uint64_t start = cpu.cycles();
  while (!in.empty() && cpu.cycles() - start < kBudget) {
    const uint8_t op = in.u8();
    ev40::BusCost cost;
    switch (op % 6) {
      case 0:
      case 1: {  // a device register written through the bus, as the program would
        const Window& w = kDevices[in.u8() % (sizeof kDevices / sizeof kDevices[0])];
        const uint32_t addr = w.base + in.u8() % (w.size + 8);
        const uint32_t v = in.u32();
        if (op & 0x40) board->mem().write8(addr, uint8_t(v), false, cost);
        else if (op & 0x20) board->mem().write16(addr & ~1u, uint16_t(v), false, cost);
        else board->mem().write32(addr & ~3u, v, false, cost);
        break;
      }
      case 2: {  // and read back
        const Window& w = kDevices[in.u8() % (sizeof kDevices / sizeof kDevices[0])];
        board->mem().read32((w.base + in.u8() % w.size) & ~3u, false, cost);
        break;
      }
      case 3:  // a key goes down or comes up
        if (op & 0x80) board->keypad().press(op >> 2 & 15);
        else board->keypad().release(op >> 2 & 15);
        break;
      default:  // a slice of execution
        board->run_cycles(64 + in.u16() % 8000);
        break;
    }
  }
  const uint64_t used = cpu.cycles() - start;
  if (used < kBudget) board->run_cycles(kBudget - used);
  return 0;
}
