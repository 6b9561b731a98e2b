// Keypad driver on the simulated board: scans, status, blocking and timed reads with scripted
// presses, and the key-down interrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness.h"
#include "host/keyscript.h"
#include "testimage.h"

namespace {

constexpr uint32_t kKeypad = 0x06000000;
constexpr uint32_t kPCONB = 0x01D20008, kPCONG = 0x01D20040, kPUPG = 0x01D20048,
                   kEXTINT = 0x01D20050, kINTMSK = 0x01E0000C, kSlotKeypad = 0x0C7FFF80;
constexpr uint32_t kBitKeypad = 1u << 24, kBitGlobal = 1u << 26;
constexpr uint32_t kFailure = 0xFF, kTimeout = 0xFE;
// A scratch word in free SDRAM between the test image and the stacks.
constexpr uint32_t kScratch = 0x0C210000;

struct Press {
  int key;
  double at, hold;  // seconds after the call starts
};

class KeypadDriver : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    sim.call("keypad_init");
  }

  void hold(std::initializer_list<int> keys) {
    for (int k = 0; k < 16; ++k) sim.board().keypad().release(k);
    for (int k : keys) sim.board().keypad().press(k);
  }

  // Plays `presses` from now on; returns the start time in seconds.
  double play(const std::vector<Press>& presses) {
    double t0 = sim.seconds();
    std::vector<ev40::KeyPress> list;
    for (const Press& p : presses) list.push_back(ev40::key_press(p.key, t0 + p.at, p.hold));
    sim.keys().load(list);
    return t0;
  }

  // Lets the scripted presses play out and every key come up again.
  void finish() {
    for (int i = 0; i < 200 && !sim.keys().done(); ++i) sim.run_for(0.05);
    hold({});
    sim.run_for(0.2);
  }

  // Offsets of the keypad window read, in order, among the recorded accesses.
  std::vector<uint32_t> offsets_read() const {
    std::vector<uint32_t> v;
    for (const auto& a : sim.accesses())
      if (!a.write && a.addr >= kKeypad && a.addr < kKeypad + 0x100) v.push_back(a.addr - kKeypad);
    return v;
  }
};

TEST_F(KeypadDriver, InitConfiguresPinsAndFallingEdge) {
  EXPECT_NE(sim.reg(kPCONB) & (1u << 8), 0u);
  EXPECT_EQ(sim.reg(kPCONG) & 0xCu, 0xCu);
  EXPECT_EQ(sim.reg(kPUPG) & 0x2u, 0u);
  EXPECT_EQ(sim.reg(kEXTINT) & 0xF0u, 0x20u);
  // Neither a handler installed nor the line unmasked.
  EXPECT_NE(sim.reg(kINTMSK) & kBitKeypad, 0u);
  EXPECT_EQ(sim.u32(kSlotKeypad), sim.sym("isr_KEYPAD_dummy"));
}

TEST_F(KeypadDriver, ScanFindsTheSmallestScancodeReadingEachRowOnce) {
  struct Case {
    std::initializer_list<int> keys;
    uint32_t result;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {{}, kFailure, {0x1c, 0x1a, 0x16, 0x0e}},
      {{6}, 6, {0x1c, 0x1a}},
      {{1, 2}, 1, {0x1c}},
      {{2, 5}, 2, {0x1c}},
      {{5, 11}, 5, {0x1c, 0x1a}},
      {{15}, 15, {0x1c, 0x1a, 0x16, 0x0e}},
      {{12, 15, 14}, 12, {0x1c, 0x1a, 0x16, 0x0e}},
      {{3, 0}, 0, {0x1c}},
      {{11}, 11, {0x1c, 0x1a, 0x16}},
  };
  for (const Case& c : cases) {
    hold(c.keys);
    sim.clear_accesses();
    sim.trace(true);
    uint32_t got = sim.call("keypad_scan");
    sim.trace(false);
    EXPECT_EQ(got, c.result) << "first key " << (c.keys.size() ? *c.keys.begin() : -1);
    EXPECT_EQ(offsets_read(), c.offsets) << "first key " << (c.keys.size() ? *c.keys.begin() : -1);
  }
}

TEST_F(KeypadDriver, StatusReadsTheRowOfTheScancode) {
  const uint32_t row_offset[4] = {0xfd, 0xfb, 0xf7, 0xef};
  for (int k = 0; k < 16; ++k) {
    int neighbour = (k & ~3) | ((k + 1) & 3);  // same row, next column
    struct Case {
      std::initializer_list<int> keys;
      uint32_t status;
    } cases[] = {{{k}, 1}, {{neighbour}, 0}, {{k, neighbour}, 1}, {{}, 0}};
    for (const Case& c : cases) {
      hold(c.keys);
      sim.clear_accesses();
      sim.trace(true);
      EXPECT_EQ(sim.call("keypad_status", {uint32_t(k)}), c.status) << "key " << k;
      sim.trace(false);
      EXPECT_EQ(offsets_read(), std::vector<uint32_t>{row_offset[k / 4]}) << "key " << k;
    }
  }
}

TEST_F(KeypadDriver, StatusOfANonKeyIsUpWithoutABusRead) {
  hold({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  for (uint32_t sc : {16u, 0x7Fu, 0xFFu}) {
    sim.clear_accesses();
    sim.trace(true);
    EXPECT_EQ(sim.call("keypad_status", {sc}), 0u) << sc;
    sim.trace(false);
    EXPECT_TRUE(offsets_read().empty()) << sc;
  }
}

// Blocking reads: the result and when the call returns, after the call started.
TEST_F(KeypadDriver, BlockingReadsFollowPressAndRelease) {
  struct Case {
    const char* fn;
    int arg;  // scancode for the keypad_wait_key* pair, else unused
    std::vector<Press> presses;
    uint32_t result;  // checked for keypad_getchar only
    double returns_at;
  } cases[] = {
      // A key held when the call starts is returned once it is released, plus the release delay.
      {"keypad_getchar", -1, {{5, 0.0, 0.3}}, 5, 0.4},
      {"keypad_getchar", -1, {{0xC, 0.2, 0.1}}, 0xC, 0.4},
      // A press shorter than the press delay has gone by the scan.
      {"keypad_getchar", -1, {{4, 0.1, 0.01}}, kFailure, 0.23},
      // Returns with the key still down.
      {"keypad_wait_any_keydown", -1, {{9, 0.2, 1.0}}, 0, 0.23},
      // A complete press and release is awaited, not merely no key down.
      {"keypad_wait_any_keyup", -1, {{1, 0.2, 0.1}}, 0, 0.4},
      // Another key first: it is waited out, then the asked key is taken.
      {"keypad_wait_keydown", 9, {{3, 0.1, 0.1}, {9, 0.5, 0.5}}, 0, 0.53},
      {"keypad_wait_keyup", 9, {{3, 0.1, 0.1}, {9, 0.5, 0.5}}, 0, 1.1},
      {"keypad_wait_keyup", 9, {{9, 0.0, 0.2}}, 0, 0.3},
  };
  for (const Case& c : cases) {
    double t0 = play(c.presses);
    uint32_t got = c.arg >= 0 ? sim.call(c.fn, {uint32_t(c.arg)}) : sim.call(c.fn);
    double dt = sim.seconds() - t0;
    if (std::string(c.fn) == "keypad_getchar") {
      EXPECT_EQ(got, c.result) << c.fn;
    }
    EXPECT_NEAR(dt, c.returns_at, 0.005) << c.fn << " key " << c.presses[0].key;
    finish();
  }
}

TEST_F(KeypadDriver, GetchartimeMeasuresThePress) {
  struct Case {
    int key;
    double hold;
    uint32_t ms;
  } cases[] = {{0xA, 0.25, 250}, {2, 1.0, 1000}, {7, 0.05, 50}};
  for (const Case& c : cases) {
    sim.set_u16(kScratch, 0xBEEF);
    double t0 = play({{c.key, 0.1, c.hold}});
    uint32_t got = sim.call("keypad_getchartime", {kScratch});
    EXPECT_EQ(got, uint32_t(c.key));
    EXPECT_NEAR(int(sim.u16(kScratch)), int(c.ms), 1) << "hold " << c.hold;
    EXPECT_NEAR(sim.seconds() - t0, 0.1 + c.hold + 0.1, 0.005);
    finish();
  }
}

TEST_F(KeypadDriver, TimeoutGetcharCases) {
  struct Case {
    uint32_t ms;
    std::vector<Press> presses;
    uint32_t result;
    double returns_at;
  } cases[] = {
      {1000, {}, kTimeout, 1.0},
      // Still held when the time runs out: the time-out, not the key.
      {1000, {{3, 0.8, 0.7}}, kTimeout, 1.0},
      // Pressed and released in time: the key, after the release delay.
      {1000, {{7, 0.2, 0.3}}, 7, 0.6},
      {0, {{7, 0.0, 0.3}}, kTimeout, 0.0},
      // Longer than the 16-bit count can hold: taken as 6553 ms.
      {10000, {}, kTimeout, 6.553},
      {65535, {{0xE, 5.0, 0.2}}, 0xE, 5.3},
      {6553, {}, kTimeout, 6.553},
  };
  for (const Case& c : cases) {
    double t0 = play(c.presses);
    uint32_t got = sim.call("keypad_timeout_getchar", {c.ms});
    double dt = sim.seconds() - t0;
    EXPECT_EQ(got, c.result) << c.ms << " ms";
    EXPECT_NEAR(dt, c.returns_at, 0.002) << c.ms << " ms";
    finish();
  }
}

TEST_F(KeypadDriver, OpenDeliversPressesCloseStopsThem) {
  uint32_t isr = sim.sym("testimage_keypad_isr");
  sim.call("keypad_open", {isr});
  EXPECT_EQ(sim.u32(kSlotKeypad), isr);
  EXPECT_EQ(sim.reg(kINTMSK) & (kBitKeypad | kBitGlobal), 0u);

  play({{5, 0.01, 0.05}});
  sim.run_for(0.2);
  EXPECT_EQ(sim.u32("testimage_keypad_count"), 1u);

  sim.call("keypad_close");
  EXPECT_NE(sim.reg(kINTMSK) & kBitKeypad, 0u);
  EXPECT_EQ(sim.reg(kINTMSK) & kBitGlobal, 0u);
  EXPECT_EQ(sim.u32(kSlotKeypad), sim.sym("isr_KEYPAD_dummy"));

  // A press while closed stays pending; the next open discards it.
  play({{6, 0.01, 0.05}});
  sim.run_for(0.2);
  EXPECT_EQ(sim.u32("testimage_keypad_count"), 1u);
  sim.call("keypad_open", {isr});
  sim.run_for(0.1);
  EXPECT_EQ(sim.u32("testimage_keypad_count"), 1u);
  play({{6, 0.01, 0.05}});
  sim.run_for(0.2);
  EXPECT_EQ(sim.u32("testimage_keypad_count"), 2u);
}

}  // namespace
