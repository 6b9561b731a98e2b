/*
 * Bytes are clocked bit by bit into the codec model over its L3 lines, and the tests check what it
 * decodes, which registers change and what it does to samples. L3Port turns a byte into port
 * writes, and the fixture collects the decoded bytes and change reports that come back through
 * callbacks. An address byte selects the target of the data bytes after it, so a transfer starts
 * with one. Apart from the decoding test, the tests first run the init transfers, because their
 * expectations build on the registers these leave behind.
 */
#include "board/uda1341.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ev40 {
namespace {

// Drives the three L3 pins the way the firmware's L3 driver writes ports A and B, and keeps
// every PDATB value it wrote.
struct L3Port {
  explicit L3Port(Uda1341& c) : codec(c) {}
  Uda1341& codec;
  std::vector<uint32_t> pdatb;

  // Bit 4 is the mode line and bit 5 the clock. The LED bits 9 and 10 are recorded but don't reach
  // the codec.
  void write_pdatb(uint32_t v) {
    pdatb.push_back(v);
    codec.set_line(Uda1341::Line::Mode, v & (1u << 4));
    codec.set_line(Uda1341::Line::Clock, v & (1u << 5));
  }
  // Bit 9 here belongs to port A and is the data line; the left LED uses the same bit number on
  // port B. These writes are not recorded.
  void write_pdata(uint32_t v) { codec.set_line(Uda1341::Line::Data, v & (1u << 9)); }

  // The LEDs are active low: unlit sets the bit. With both unlit and clock and mode high the value
  // is 0x400 + 0x200 + 0x20 + 0x10 = 0x630; with both lit it is 0x030.
  static uint32_t image(bool left_lit, bool right_lit, bool clock, bool mode) {
    return (right_lit ? 0 : 1u << 10) | (left_lit ? 0 : 1u << 9) | (clock ? 1u << 5 : 0) |
           (mode ? 1u << 4 : 0);
  }
  void init(bool left_lit = false, bool right_lit = false) {
    write_pdatb(image(left_lit, right_lit, true, true));
  }
  // Mode is low for an address and high for data, and is set before the first clock pulse. Bits go
  // out lowest first, placed while the clock is low so that they are stable when it rises. One
  // byte makes 1 + 16 + 1 = 18 port B writes.
  void put_byte(uint8_t byte, bool data_mode, bool left_lit = false, bool right_lit = false) {
    write_pdatb(image(left_lit, right_lit, true, data_mode));
    for (int i = 0; i < 8; ++i) {
      write_pdatb(image(left_lit, right_lit, false, data_mode));
      // Higher bits of the byte may land above bit 9, and write_pdata masks them off. For 0x14 and
      // i = 2 the value is 5 << 9 = 0xA00, whose bit 9 is set.
      write_pdata((static_cast<uint32_t>(byte) >> i) << 9);
      write_pdatb(image(left_lit, right_lit, true, data_mode));
    }
    write_pdatb(image(left_lit, right_lit, true, true));
  }
  void send(uint8_t address, std::initializer_list<uint8_t> data) {
    put_byte(address, false);
    for (uint8_t d : data) put_byte(d, true);
  }
};

struct CodecTest : ::testing::Test {
  Uda1341 codec;
  L3Port port{codec};
  struct Byte {
    uint8_t b;
    bool address;
    bool operator==(const Byte&) const = default;
  };
  std::vector<Byte> bytes;
  std::vector<std::string> changes;

  CodecTest() {
    codec.on_l3_byte = [this](uint8_t b, bool a) { bytes.push_back({b, a}); };
    codec.on_change = [this](const std::string& f) { changes.push_back(f); };
    // Puts clock and mode high before any transfer; this also leaves one entry in port.pdatb.
    port.init();
  }
  // The transfers of uda1341ts_init.
  void uda1341ts_init() {
    // Reset is switched on and then released before anything else is set, because the codec drops
    // register writes while in reset. 0xC2 then picks extended register 2 and 0xE1 gives it the
    // value 1. 0xA1 turns the DAC on, and 0xA3 adds the ADC.
    port.send(0x16, {0x60});
    port.send(0x16, {0x20});
    port.send(0x14, {0xC2, 0xE1});
    port.send(0x14, {0x00});
    port.send(0x16, {0xA1});
    port.send(0x16, {0xA3});
  }
  bool has_change(const std::string& part) const {
    for (auto& c : changes)
      if (c.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(CodecTest, PutByteSequencesDecodeToTheirBytes) {
  struct Case {
    uint8_t byte;
    bool data_mode, leds_lit;
    std::vector<uint32_t> pdatb;  // as the firmware writes them, when given
  } cases[] = {
      {0x14, false, false, {0x620, 0x600, 0x620, 0x600, 0x620, 0x600, 0x620, 0x600, 0x620, 0x600,
                            0x620, 0x600, 0x620, 0x600, 0x620, 0x600, 0x620, 0x630}},
      {0x14, false, true, {0x020, 0x000, 0x020, 0x000, 0x020, 0x000, 0x020, 0x000, 0x020, 0x000,
                           0x020, 0x000, 0x020, 0x000, 0x020, 0x000, 0x020, 0x030}},
      {0xA3, true, false, {}},
      {0x00, true, true, {}},
      {0xFF, false, false, {}},
      {0x81, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.byte) << (c.data_mode ? " data" : " address"));
    bytes.clear();
    // Drops the write made by the fixture's init, which would otherwise head the recorded
    // sequence.
    port.pdatb.clear();
    port.put_byte(c.byte, c.data_mode, c.leds_lit, c.leds_lit);
    // Rows without a list check the decoding alone.
    if (!c.pdatb.empty()) {
      EXPECT_EQ(port.pdatb, c.pdatb);
    }
    if (c.data_mode) {
      for (uint32_t v : port.pdatb) EXPECT_TRUE(v & 0x10) << "mode stays high for data";
    }
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0], (Byte{c.byte, !c.data_mode}));
  }
}

TEST_F(CodecTest, InitSequenceLeavesTheCodecConfigured) {
  uda1341ts_init();
  const auto& r = codec.regs();
  EXPECT_FALSE(r.reset);
  // 0x20 carries the clock choice in bits 4 and 5, so the field reads 2.
  EXPECT_EQ(r.sysclk, 2) << "256 fs";
  EXPECT_EQ(r.format, 0) << "IIS";
  EXPECT_FALSE(r.dc_filter);
  EXPECT_EQ(r.ext[2], 1) << "mixer mode 01";
  EXPECT_EQ(r.attenuation, 0);
  EXPECT_EQ(r.power, 3);
  EXPECT_TRUE(r.in_gain);
  EXPECT_FALSE(r.out_gain);
  EXPECT_FALSE(r.mute);
  EXPECT_TRUE(codec.dac_on());
  EXPECT_TRUE(has_change("\"reg\":\"status0\",\"reset\":true"));
  EXPECT_TRUE(has_change("\"reg\":\"status0\",\"reset\":false,\"sysclk_fs\":256"));
  EXPECT_TRUE(has_change("\"reg\":\"ext2\",\"value\":1"));
  EXPECT_TRUE(has_change("\"dac\":true,\"adc\":false"));
  EXPECT_TRUE(has_change("\"dac\":true,\"adc\":true"));
}

// The rows build on each other: each must change a register to give its one report. ADC off, for
// example, needs the ADC left on by init, and DAC off follows from that state.
TEST_F(CodecTest, DriverCommandsChangeTheirRegisters) {
  uda1341ts_init();
  struct Case {
    uint8_t address, data;
    const char* change;  // the report it gives
  } cases[] = {
      {0x14, 0x1F, "\"reg\":\"volume\",\"attenuation\":31"},  // setvol VOL_MED
      {0x14, 0x84, "\"reg\":\"mode\",\"mute\":true"},         // mute on
      {0x14, 0x80, "\"reg\":\"mode\",\"mute\":false"},        // mute off
      {0x16, 0xA1, "\"dac\":true,\"adc\":false"},             // ADC off
      {0x16, 0xA0, "\"dac\":false,\"adc\":false"},            // DAC off
      {0x14, 0x3F, "\"attenuation\":63"},                     // setvol VOL_MIN
  };
  for (const Case& c : cases) {
    changes.clear();
    port.send(c.address, {c.data});
    ASSERT_EQ(changes.size(), 1u) << c.change;
    EXPECT_NE(changes[0].find(c.change), std::string::npos) << changes[0];
  }
  changes.clear();
  port.send(0x16, {0xA0});
  EXPECT_TRUE(changes.empty()) << "a write that changes nothing is not reported";
}

TEST_F(CodecTest, BytesForOtherDevicesAreIgnored) {
  uda1341ts_init();
  // A copy, so that later register changes can't show up in it.
  Uda1341::Registers before = codec.regs();
  changes.clear();
  // The upper six bits of an address byte name the device and the lower two the register group.
  // Device 5 is this codec, giving 0x14 for DATA0 and 0x16 for STATUS.
  port.send(0x04 << 2 | 0, {0x3F});  // device 4, DATA0
  port.send(0x06 << 2 | 2, {0x60});  // device 6, STATUS: a reset for someone else
  port.send(0x05 << 2 | 1, {0x3F});  // DATA1 of this codec keeps nothing
  EXPECT_EQ(codec.regs(), before);
  EXPECT_TRUE(changes.empty());
  port.send(0x14, {0x05});
  EXPECT_EQ(codec.regs().attenuation, 5) << "selected again, it answers";
}

TEST_F(CodecTest, ResetHoldsNoState) {
  uda1341ts_init();
  // Attenuation 10 and mute differ from the reset state, so the clearing is visible.
  port.send(0x14, {0x0A, 0x84});
  port.send(0x16, {0x40});  // reset on
  EXPECT_TRUE(codec.regs().reset);
  EXPECT_EQ(codec.regs().attenuation, 0);
  EXPECT_FALSE(codec.regs().mute);
  EXPECT_EQ(codec.regs().ext[2], 0);
  port.send(0x14, {0x0A, 0x84, 0xC2, 0xE5});
  // Outside reset this would switch both converters off; here the power field stays 3.
  port.send(0x16, {0xA0});
  EXPECT_EQ(codec.regs().attenuation, 0) << "writes in reset are not kept";
  EXPECT_EQ(codec.regs().power, 3);
  EXPECT_FALSE(codec.dac_on()) << "in reset the output is silent";
  EXPECT_EQ(codec.output_sample(1000), 0);
  port.send(0x16, {0x20});
  EXPECT_FALSE(codec.regs().reset);
  EXPECT_EQ(codec.regs().ext[2], 0);
  // Releasing reset brings the DAC back without a new power write, but the mixer mode set by init
  // is gone.
  EXPECT_TRUE(codec.dac_on());
}

// Step 1 is 0 dB and further steps take off 1 dB each: step 7 is -6 dB, and 10000 * 10^(-6/20)
// rounds to 5012. State carries over from row to row, so the DAC-off row first unmutes with 0x80
// to make the power bit the sole cause of silence.
TEST_F(CodecTest, OutputAppliesVolumeMuteAndPower) {
  uda1341ts_init();
  struct Case {
    std::initializer_list<uint8_t> data0, status;
    int16_t in, out;
  } cases[] = {
      {{0x00}, {}, 32767, 32767},
      {{0x00}, {}, -32768, -32768},
      {{0x00}, {}, -1, -1},
      {{0x01}, {}, 12345, 12345},  // steps 0 and 1 are both 0 dB
      {{0x07}, {}, 10000, 5012},   // -6 dB
      {{0x15}, {}, -10000, -1000}, // -20 dB
      {{0x3F}, {}, 32767, 0},      // the quietest step is silence
      {{0x00, 0x84}, {}, 32767, 0},
      {{0x00, 0x80}, {0xA2}, 32767, 0},  // DAC off
      {{0x00, 0x80}, {0xA1}, 123, 123},
  };
  for (const Case& c : cases) {
    // An empty list leaves the registers as the previous row set them.
    if (c.data0.size()) port.send(0x14, c.data0);
    if (c.status.size()) port.send(0x16, c.status);
    EXPECT_EQ(codec.output_sample(c.in), c.out) << "in " << c.in << " att " << int(codec.regs().attenuation);
  }
}

TEST_F(CodecTest, PlaybackStretchesAndOutput) {
  uda1341ts_init();
  std::vector<StereoFrame> out;
  uint64_t silence = 0;
  std::vector<std::string> audio;
  codec.on_output = [&](StereoFrame f) { out.push_back(f); };
  codec.on_silence = [&](uint64_t n) { silence += n; };
  codec.on_audio_start = [&] { audio.push_back("start"); };
  codec.on_audio_stop = [&](uint64_t n) { audio.push_back("stop " + std::to_string(n)); };

  // Silence before the first frame is counted but ends no stretch, so no stop is reported.
  codec.underrun(5);
  for (int i = 0; i < 3; ++i) codec.play({static_cast<int16_t>(i), static_cast<int16_t>(-i)});
  // The first underrun after frames closes the stretch with its length, 3; the next one just adds
  // silence. The total is 5 + 1 + 7 = 13, as stopped() closes a stretch without adding any.
  codec.underrun(1);
  codec.underrun(7);
  codec.play({9, 9});
  codec.stopped();
  EXPECT_EQ(audio, (std::vector<std::string>{"start", "stop 3", "start", "stop 1"}));
  EXPECT_EQ(silence, 13u);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], (StereoFrame{2, -2}));

  port.send(0x14, {0x84});
  codec.play({100, 100});
  EXPECT_EQ(out.back(), (StereoFrame{0, 0})) << "muted frames are silent but still frames";
}

}  // namespace
}  // namespace ev40
