// The L3 bus on port pins and the UDA1341TS codec driver, against the board's codec model:
// the exact port writes of a byte with the LEDs dark and lit, no interrupt inside a byte, and
// the codec's registers after each driver operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "testimage.h"

namespace {

constexpr uint32_t kPDATA = 0x01D20004, kPDATB = 0x01D2000C, kI_ISPC = 0x01E00024;
constexpr uint32_t L3_ADDR_MODE = 0, L3_DATA_MODE = 1;
constexpr uint32_t LEFT_LED = 1, RIGHT_LED = 2;
constexpr uint32_t UDA_DAC = 1, UDA_ADC = 2, VOL_MAX = 0x3F, VOL_MED = 0x20, MUTE_ON = 1, MUTE_OFF = 0;

// An L3 byte as the codec model decoded it; address bytes marked.
struct Byte {
  uint8_t value;
  bool address;
  bool operator==(const Byte&) const = default;
};
Byte A(uint8_t v) { return {v, true}; }
Byte D(uint8_t v) { return {v, false}; }

std::string show(const std::vector<Byte>& bytes) {
  std::string s;
  char b[16];
  for (const Byte& x : bytes) {
    std::snprintf(b, sizeof b, "%s%02X ", x.address ? "a" : "", x.value);
    s += b;
  }
  return s;
}

class L3 : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  std::vector<Byte> sent;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    sim.board().codec().on_l3_byte = [this](uint8_t b, bool address) { sent.push_back({b, address}); };
    sim.call("leds_init");
  }

  // PDATB and PDATA writes of one call, in order, as (register, value).
  std::vector<std::pair<uint32_t, uint32_t>> port_writes(const char* fn, std::initializer_list<uint32_t> args) {
    sim.clear_accesses();
    sim.trace(true);
    sim.call(fn, args);
    sim.trace(false);
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const ev40::RegAccess& a : sim.accesses())
      if (a.write && (a.addr == kPDATA || a.addr == kPDATB)) w.push_back({a.addr, a.value});
    return w;
  }
  const ev40::Uda1341::Registers& codec() { return sim.board().codec().regs(); }
};

TEST_F(L3, ByteIsClockedOutLsbFirstKeepingTheLeds) {
  struct Case {
    const char* leds;
    uint32_t lit;         // LEDs switched on before the byte
    uint32_t led_bits;    // what every PDATB write must carry in bits 9 and 10
  } cases[] = {{"both dark", 0, 0x600}, {"both lit", LEFT_LED | RIGHT_LED, 0x000},
               {"left lit", LEFT_LED, 0x400}, {"right lit", RIGHT_LED, 0x200}};
  for (const Case& c : cases) {
    sim.call("leds_init");
    if (c.lit) sim.call("led_on", {c.lit});
    sim.call("L3_init");
    EXPECT_EQ(sim.reg(kPDATB) & 0x630, c.led_bits | 0x30) << c.leds << ": idle high after L3_init";

    for (uint32_t mode : {L3_ADDR_MODE, L3_DATA_MODE}) {
      const uint32_t m = mode << 4;
      std::vector<std::pair<uint32_t, uint32_t>> want = {{kPDATB, c.led_bits | 0x20 | m}};
      for (int i = 0; i < 8; ++i) {
        want.push_back({kPDATB, c.led_bits | m});
        want.push_back({kPDATA, uint32_t(0x14 >> i) << 9});
        want.push_back({kPDATB, c.led_bits | 0x20 | m});
      }
      want.push_back({kPDATB, c.led_bits | 0x30});
      EXPECT_EQ(port_writes("L3_putByte", {0x14, mode}), want) << c.leds << ", mode " << mode;
    }
    // The data line carried 0 0 1 0 1 0 0 0.
    EXPECT_EQ(sim.call("led_status", {LEFT_LED}), (c.lit & LEFT_LED) ? 1u : 0u) << c.leds;
    EXPECT_EQ(sim.call("led_status", {RIGHT_LED}), (c.lit & RIGHT_LED) ? 1u : 0u) << c.leds;
    EXPECT_EQ(sim.reg(kPDATB) & 0x600, c.led_bits) << c.leds << ": the LEDs show as before";
  }
  // The codec model read the two bytes: one address byte (not its own: 0x14 is DATA0 of 0x05,
  // which it is), one data byte.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], A(0x14));
  EXPECT_EQ(sent[1], D(0x14));
}

// An interrupt falling inside a byte waits until the byte's last port write: a handler changing
// an LED can then never be overwritten by the rest of the byte.
TEST_F(L3, InterruptsWaitUntilTheByteIsOut) {
  sim.call("L3_init");
  sim.call("timers_init");
  sim.call("timer0_open_tick", {sim.sym("testimage_timer0_isr"), 65535});
  const uint32_t before = sim.u32("testimage_timer0_count");
  int inside = 0;
  for (int k = 0; k < 40; ++k) {
    sim.clear_accesses();
    sim.trace(true);
    sim.call("L3_putByte", {uint32_t(0x5A + k), L3_DATA_MODE});
    sim.trace(false);
    const auto& acc = sim.accesses();
    size_t first = acc.size(), last = 0;
    for (size_t i = 0; i < acc.size(); ++i)
      if (acc[i].write && acc[i].addr == kPDATB) {
        first = std::min(first, i);
        last = i;
      }
    for (size_t i = first; i < last; ++i)
      if (acc[i].write && acc[i].addr == kI_ISPC) ++inside;
  }
  sim.call("timer0_close");
  EXPECT_GT(sim.u32("testimage_timer0_count") - before, 10u) << "the timer must fire during the bytes";
  EXPECT_EQ(inside, 0) << "a handler ran between a byte's first and last port write";
}

TEST_F(L3, CodecInitResetsConfiguresAndSwitchesBothConvertersOn) {
  sim.call("uda1341ts_init");
  const std::vector<Byte> want = {A(0x16), D(0x60), D(0x20), A(0x14), D(0xC2), D(0xE1),
                                  A(0x14), D(0x00), A(0x16), D(0xA1), A(0x16), D(0xA3)};
  EXPECT_EQ(sent, want) << show(sent);
  const auto& r = codec();
  EXPECT_FALSE(r.reset);
  EXPECT_EQ(r.sysclk, 2);  // 256 fs
  EXPECT_EQ(r.format, 0);  // IIS
  EXPECT_FALSE(r.dc_filter);
  EXPECT_EQ(r.ext[2], 1);  // mixer: input channel 1
  EXPECT_EQ(r.attenuation, 0);
  EXPECT_EQ(r.power, 3);
  EXPECT_TRUE(r.in_gain);
  EXPECT_FALSE(r.out_gain);
  EXPECT_FALSE(r.mute);
  EXPECT_EQ(sim.call("uda1341ts_status", {UDA_DAC}), 1u);
  EXPECT_EQ(sim.call("uda1341ts_status", {UDA_ADC}), 1u);
  EXPECT_EQ(sim.call("uda1341ts_getvol"), 63u);

  // Again: the reset is repeated and both power bytes carry the bits already set.
  sent.clear();
  sim.call("uda1341ts_init");
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(sent[9], D(0xA3));
  EXPECT_EQ(sent[11], D(0xA3));
}

TEST_F(L3, VolumeIsSentAsAttenuationAndWrapsAtSixtyFour) {
  sim.call("uda1341ts_init");
  const struct {
    uint32_t vol, stored;
    uint8_t sent;
  } cases[] = {{VOL_MED, 32, 0x1F}, {0x7F, 63, 0x00}, {0, 0, 0x3F}, {64, 0, 0x3F}, {VOL_MAX, 63, 0x00}, {1, 1, 0x3E}};
  for (const auto& c : cases) {
    sent.clear();
    sim.call("uda1341ts_setvol", {c.vol});
    EXPECT_EQ(sent, (std::vector<Byte>{A(0x14), D(c.sent)})) << "vol " << c.vol << ": " << show(sent);
    EXPECT_EQ(sim.call("uda1341ts_getvol"), c.stored) << "vol " << c.vol;
    EXPECT_EQ(codec().attenuation, c.sent) << "vol " << c.vol;
  }
}

TEST_F(L3, ConvertersAndMuteChangeOnlyTheirOwnState) {
  sim.call("uda1341ts_init");
  const struct {
    const char* fn;
    uint32_t arg;
    uint8_t byte;   // the status 1 / DATA0 byte sent after its address byte
    uint8_t power;  // the codec's power field afterwards
    bool mute;
    uint32_t dac, adc;  // uda1341ts_status afterwards
  } steps[] = {
      {"uda1341ts_off", UDA_ADC, 0xA1, 1, false, 1, 0},
      {"uda1341ts_off", UDA_ADC, 0xA1, 1, false, 1, 0},  // sent even when nothing changes
      {"uda1341ts_on", UDA_ADC, 0xA3, 3, false, 1, 1},
      {"uda1341ts_off", UDA_DAC | UDA_ADC, 0xA0, 0, false, 0, 0},
      {"uda1341ts_on", UDA_DAC, 0xA1, 1, false, 1, 0},
      {"uda1341ts_mute", MUTE_ON, 0x84, 1, true, 1, 0},
      {"uda1341ts_mute", MUTE_OFF, 0x80, 1, false, 1, 0},
  };
  for (const auto& s : steps) {
    sent.clear();
    sim.call(s.fn, {s.arg});
    const bool mute = std::string(s.fn) == "uda1341ts_mute";
    EXPECT_EQ(sent, (std::vector<Byte>{A(mute ? 0x14 : 0x16), D(s.byte)})) << s.fn << " " << s.arg << ": " << show(sent);
    EXPECT_EQ(codec().power, s.power) << s.fn << " " << s.arg;
    EXPECT_EQ(codec().mute, s.mute) << s.fn << " " << s.arg;
    EXPECT_EQ(sim.call("uda1341ts_status", {UDA_DAC}), s.dac) << s.fn << " " << s.arg;
    EXPECT_EQ(sim.call("uda1341ts_status", {UDA_ADC}), s.adc) << s.fn << " " << s.arg;
    EXPECT_EQ(sim.call("uda1341ts_getvol"), 63u) << "the volume is not touched";
  }
  sim.call("uda1341ts_on", {UDA_ADC});
  EXPECT_EQ(sim.call("uda1341ts_status", {UDA_DAC | UDA_ADC}), 3u);
}

}  // namespace
