// The board's UDA1341TS audio codec: its L3 control interface, decoded from the three port
// pins that drive it, its control registers, and its analogue output (the IIS samples with
// volume and mute applied).
//
// L3: a byte is eight bits, least significant first, each taken on a rising edge of the clock
// line. While the mode line is low the byte is an address: bits 7..2 the device address (this
// codec answers to 0x05), bits 1..0 the register select (00 DATA0, 01 DATA1, 10 STATUS). Data
// bytes follow with the mode line high and go to the register last selected. Any change of the
// mode line starts a new byte.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/state.h"
#include "soc/iis.h"

namespace ev40 {

class Uda1341 {
 public:
  static constexpr uint8_t kDeviceAddress = 0x05;
  enum class Select : uint8_t { Data0 = 0, Data1 = 1, Status = 2, None = 3 };
  enum class Line : uint8_t { Data, Mode, Clock };

  struct Registers {
    bool reset = false;          // status 0 bit 6
    uint8_t sysclk = 0;          // status 0 bits 5..4: 00 512 fs, 01 384 fs, 10 256 fs
    uint8_t format = 0;          // status 0 bits 3..1: 000 IIS
    bool dc_filter = false;      // status 0 bit 0
    bool out_gain = false;       // status 1 bit 6: +6 dB
    bool in_gain = false;        // status 1 bit 5: +6 dB
    bool adc_inverted = false;   // status 1 bit 4
    bool dac_inverted = false;   // status 1 bit 3
    bool double_speed = false;   // status 1 bit 2
    uint8_t power = 3;           // status 1 bits 1..0: bit 0 DAC, bit 1 ADC
    uint8_t attenuation = 0;     // DATA0 volume, 0 loudest .. 63
    uint8_t bass = 0, treble = 0;
    bool peak_after_tone = false;
    uint8_t deemphasis = 0;
    bool mute = false;
    uint8_t sound_mode = 0;
    std::array<uint8_t, 8> ext{};  // extended registers, 5 bits each
    bool operator==(const Registers&) const = default;
  };

  Uda1341() = default;

  // Back to power-on: registers at their defaults, the L3 decoder idle.
  void reset();
  // Registers, the L3 decoder's progress and the playback stretch, for snapshots.
  void state(StateIO& io);

  // A pin level as the port drives it (PA9 data, PB4 mode, PB5 clock).
  void set_line(Line line, bool level);

  // From the IIS transmitter.
  void play(StereoFrame f);
  void underrun(uint64_t n);
  void stopped();

  // Analogue output: each frame, or `n` frames of silence.
  std::function<void(StereoFrame)> on_output;
  std::function<void(uint64_t n)> on_silence;
  // A stretch of played frames begins, and ends after `frames` frames.
  std::function<void()> on_audio_start;
  std::function<void(uint64_t frames)> on_audio_stop;
  // A register changed; `fields` is JSON members describing it ("\"reg\":\"volume\",...").
  std::function<void(const std::string& fields)> on_change;
  // Every byte decoded from the bus, for whichever device it was meant.
  std::function<void(uint8_t byte, bool address)> on_l3_byte;

  const Registers& regs() const { return regs_; }
  bool dac_on() const { return !regs_.reset && (regs_.power & 1); }
  // The output of one sample at the current volume and mute.
  int16_t output_sample(int16_t s) const;

 private:
  void byte_done(uint8_t b);
  void write_register(Select sel, uint8_t b);
  void report(const Registers& before, int which);
  void end_stretch();

  Registers regs_;
  bool data_ = true, mode_ = true, clock_ = true;
  uint8_t shift_ = 0;
  int bits_ = 0;
  Select selected_ = Select::None;
  uint8_t ext_addr_ = 0;
  bool in_stretch_ = false;
  uint64_t stretch_frames_ = 0;
};

}  // namespace ev40
