#include "board/keypad.h"

#include <gtest/gtest.h>

#include <vector>

#include "board/memmap.h"
#include "harness/harness.h"

namespace ev40 {
namespace {

uint8_t rd(Keypad& k, uint32_t off) { return uint8_t(k.read(off, Width::Byte)); }

TEST(Keypad, EachKeyShowsInItsRowAndColumnOnly) {
  // Rows by scan offset and by status offset; column c is data bit 3 - c.
  const uint32_t scan[4] = {0x1c, 0x1a, 0x16, 0x0e};
  const uint32_t status[4] = {0xfd, 0xfb, 0xf7, 0xef};
  Keypad kp;
  for (int key = 0; key < 16; ++key) {
    kp.press(key);
    for (int row = 0; row < 4; ++row) {
      uint8_t want = row == key / 4 ? uint8_t(0xF0 | (0xF & ~(8u >> (key % 4)))) : 0xFF;
      EXPECT_EQ(rd(kp, scan[row]), want) << "key " << key << " row " << row;
      EXPECT_EQ(rd(kp, status[row]), want) << "key " << key << " row " << row;
    }
    kp.release(key);
  }
}

TEST(Keypad, SeveralKeysAndRowsReadTogether) {
  Keypad kp;
  kp.press(1);
  kp.press(2);
  kp.press(5);
  EXPECT_EQ(rd(kp, 0x1c), 0xF9);  // keys 1 and 2: bits 2 and 1 low
  EXPECT_EQ(rd(kp, 0x1a), 0xFB);  // key 5: bit 2
  EXPECT_EQ(rd(kp, 0x18), 0xF9 & 0xFB);  // A1 and A2 both low drive rows 0 and 1
  EXPECT_EQ(rd(kp, 0x1e), 0xFF);         // no address line low: no row
}

TEST(Keypad, KeyDownLineFollowsAnyKeyAndKeysReport) {
  Keypad kp;
  std::vector<bool> line;
  std::vector<std::pair<int, bool>> keys;
  kp.on_line = [&](bool l) { line.push_back(l); };
  kp.on_key = [&](int k, bool d) { keys.push_back({k, d}); };
  EXPECT_TRUE(kp.line());
  kp.press(10);
  kp.press(3);
  kp.press(10);  // already down
  kp.release(10);
  kp.release(3);
  kp.release(3);  // already up
  kp.press(16);   // no such key
  EXPECT_EQ(line, (std::vector<bool>{false, true}));
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{10, true}, {3, true}, {10, false}, {3, false}}));
}

TEST(Keypad, UnselectedBankReadsAFloatingBus) {
  Keypad kp;
  bool nGCS3 = false;
  kp.selected = [&] { return nGCS3; };
  kp.press(0);
  EXPECT_EQ(rd(kp, 0x1c), 0xFF);
  nGCS3 = true;
  EXPECT_EQ(rd(kp, 0x1c), 0xF7);
}

// The whole path on the board: key down -> PG1 -> EINT1 falling edge -> interrupt controller ->
// vectored fetch at 0x18 -> the boot ROM's entry for the keypad source -> the handler whose
// address is in pISR_KEYPAD.
struct KeypadOnBoard : ::testing::Test {
  static constexpr uint32_t kMain = 0x0C100000, kHandler = 0x0C100100;
  static constexpr uint32_t kBranchToSelf = 0xEAFFFFFE;
  static constexpr uint32_t kGpio = 0x01D20000, kIntc = 0x01E00000, kClkcon = 0x01D80004;
  static constexpr uint32_t kBitKeypad = 1u << 24, kBitGlobal = 1u << 26;
  static constexpr uint32_t kPg1Eint1 = 3u << 2;      // PCONG's field for PG1: EINT1
  static constexpr uint32_t kEint1Falling = 2u << 4;  // EXTINT's field for EINT1: falling edge
  harness::Sim sim;

  void SetUp() override {
    sim.set_u32(kMain, kBranchToSelf);
    sim.set_u32(kHandler, kBranchToSelf);
    sim.board().set_entry(kMain);
    sim.boot();
    // What the firmware's start-up sets on the keypad's path: PG1 in its EINT1 function on the
    // falling edge, vectored IRQ mode, the handler in the slot, the keypad line opened, IRQs
    // taken by the core. PB8 is nGCS3, the keypad's chip select, from reset on.
    sim.set_reg(kGpio + Gpio::PCONG, kPg1Eint1);
    sim.set_reg(kGpio + Gpio::EXTINT, kEint1Falling);
    sim.set_reg(kIntc + 0x0C, 0xFFFFFFFF);  // INTMSK
    sim.set_reg(kIntc + 0x24, 0xFFFFFFFF);  // I_ISPC
    sim.set_reg(kIntc + 0x00, 1);           // INTCON: vectored, IRQ on, FIQ off
    sim.set_u32(slot_of_source(24), kHandler);
    sim.set_reg(kIntc + 0x0C, sim.reg(kIntc + 0x0C) & ~(kBitKeypad | kBitGlobal));
    sim.cpu().set_cpsr(sim.cpu().cpsr() & ~0x80u);
    sim.run_for(0.001);
  }
};

TEST_F(KeypadOnBoard, FallingEdgeEntersTheKeypadSlotThroughTheVectoredEntry) {
  EXPECT_EQ(sim.cpu().current_pc(), kMain);  // nothing requested yet
  sim.board().keypad().press(5);
  EXPECT_EQ(sim.reg(kGpio + 0x44) & 2, 0u);  // PDATG: the key-down line is low
  ASSERT_TRUE(sim.run_until_pc(kIrqEntries + 24 * kIrqEntryStride, 1000));
  ASSERT_TRUE(sim.run_until_pc(kHandler, 1000));
  EXPECT_EQ(sim.cpu().cpsr() & 0x1F, 0x12u);  // IRQ mode
  EXPECT_EQ(sim.reg(kIntc + 0x04), kBitKeypad);  // INTPND
  // The handler would scan the keypad over the bus now: key 5 is row 1, bit 2.
  EXPECT_EQ(sim.reg(0x06000000 + 0x1a) & 0xF, 0xBu);
}

TEST_F(KeypadOnBoard, MaskedLineOrReleaseEdgeDoesNotInterrupt) {
  sim.set_reg(kIntc + 0x0C, sim.reg(kIntc + 0x0C) | kBitKeypad);  // keypad_down_isr masks it
  sim.board().keypad().press(5);
  sim.run_for(0.001);
  EXPECT_EQ(sim.cpu().current_pc(), kMain);
  sim.board().keypad().release(5);
  sim.set_reg(kIntc + 0x24, kBitKeypad);  // keypad_open: clear the stale request, unmask
  sim.set_reg(kIntc + 0x0C, sim.reg(kIntc + 0x0C) & ~kBitKeypad);
  sim.run_for(0.001);
  EXPECT_EQ(sim.cpu().current_pc(), kMain);  // the rising edge of the release is no request
}

TEST_F(KeypadOnBoard, IdleCoreWakesOnTheKeyInterrupt) {
  sim.set_reg(kClkcon, sim.reg(kClkcon) | 4);  // sleep(): IDLE
  const uint64_t before = sim.cpu().instructions();
  sim.run_for(0.5);
  EXPECT_EQ(sim.cpu().instructions(), before);  // the core executed nothing
  sim.board().keypad().press(0xE);
  ASSERT_TRUE(sim.run_until_pc(kHandler, 1000));
  EXPECT_EQ(sim.reg(kClkcon) & 4, 0u);  // IDLE reads back clear after the wake-up
}

}  // namespace
}  // namespace ev40
