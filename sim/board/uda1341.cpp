/*
 * Turns pin levels into register contents and applies those registers to the samples played.
 * set_line gathers bits into bytes, byte_done takes each as an address or as data for the selected
 * register, and write_register updates the fields and reports a real change. On the audio side,
 * play scales frames by the current volume and mute, while underrun, stopped and reset close the
 * stretch of playback that the first frame opened.
 */
#include "board/uda1341.h"

#include "board/events.h"

#include <cmath>
#include <cstdio>

namespace ev40 {
namespace {

// Which group of fields a register write touched, for the change report.
enum Group { kStatus0, kStatus1, kVolume, kTone, kMode, kExt };

// Attenuation step n: 0 and 1 are 0 dB, then 1 dB per step; the last four steps are silence.
constexpr int kFirstSilentStep = 60;

// Q15 gains of the 64 attenuation steps.
struct GainTable {
  int32_t g[64];
  GainTable() {
    // Converts decibels to a Q15 factor, 32768 being unity: step 7 is -6 dB, so 32768 * 0.5012
    // rounds to 16423.
    for (int n = 0; n < 64; ++n) {
      double db = n <= 1 ? 0.0 : -(n - 1);
      g[n] = n >= kFirstSilentStep ? 0 : static_cast<int32_t>(std::lround(32768.0 * std::pow(10.0, db / 20.0)));
    }
  }
};
const GainTable& gains() {
  static const GainTable t;
  return t;
}


}  // namespace

void Uda1341::reset() {
  bool had_stretch = in_stretch_;
  regs_ = Registers{};
  data_ = mode_ = clock_ = true;
  shift_ = 0;
  bits_ = 0;
  selected_ = Select::None;
  ext_addr_ = 0;
  // Done last, so that on_audio_stop finds the registers already at their defaults.
  if (had_stretch) end_stretch();
}

void Uda1341::set_line(Line line, bool level) {
  switch (line) {
    case Line::Data: data_ = level; break;
    case Line::Mode:
      // Setting the level it already has must not drop the bits gathered so far.
      if (level != mode_) {
        mode_ = level;
        shift_ = 0;
        bits_ = 0;
      }
      break;
    case Line::Clock:
      // The data level must be set before the clock rises, since only that edge samples it. The
      // first bit lands in bit 0 and the eighth completes the byte.
      if (level && !clock_) {
        shift_ |= static_cast<uint8_t>(data_ ? 1u << bits_ : 0);
        if (++bits_ == 8) {
          uint8_t byte = shift_;
          shift_ = 0;
          bits_ = 0;
          byte_done(byte);
        }
      }
      clock_ = level;
      break;
  }
}

void Uda1341::byte_done(uint8_t byte) {
  bool address = !mode_;
  if (on_l3_byte) on_l3_byte(byte, address);
  if (address) {
    // 0x14 selects DATA0 and 0x16 STATUS, as both give 5 when shifted right by two. An address for
    // another device deselects this one, so the data bytes that follow are ignored here.
    selected_ = (byte >> 2) == kDeviceAddress ? static_cast<Select>(byte & 3) : Select::None;
    return;
  }
  if (selected_ != Select::None) write_register(selected_, byte);
}

void Uda1341::write_register(Select sel, uint8_t v) {
  Registers before = regs_;
  int group;
  if (sel == Select::Status) {
    if (!(v & 0x80)) {
      group = kStatus0;
      // Bit 6 overrides the rest of the byte: the clock, format and filter bits sent with it are
      // not stored.
      if (v & 0x40) {
        // Entering reset puts every register back to its default; nothing else is kept.
        regs_ = Registers{};
        regs_.reset = true;
        ext_addr_ = 0;
      } else {
        regs_.reset = false;
        regs_.sysclk = (v >> 4) & 3;
        regs_.format = (v >> 1) & 7;
        regs_.dc_filter = v & 1;
      }
    } else {
      // During reset only a status 0 byte has an effect; one with bit 6 clear ends it.
      if (regs_.reset) return;
      group = kStatus1;
      regs_.out_gain = v & 0x40;
      regs_.in_gain = v & 0x20;
      regs_.adc_inverted = v & 0x10;
      regs_.dac_inverted = v & 0x08;
      regs_.double_speed = v & 0x04;
      regs_.power = v & 3;
    }
  } else if (sel == Select::Data0) {
    if (regs_.reset) return;
    switch (v >> 6) {
      case 0: group = kVolume; regs_.attenuation = v & 0x3F; break;
      case 1: group = kTone; regs_.bass = (v >> 2) & 0xF; regs_.treble = v & 3; break;
      case 2:
        group = kMode;
        regs_.peak_after_tone = v & 0x20;
        regs_.deemphasis = (v >> 3) & 3;
        regs_.mute = v & 0x04;
        regs_.sound_mode = v & 3;
        break;
      default:
        // Extended registers take two bytes: 0xC2 latches address 2, then 0xE5 stores 5 in ext[2].
        // The address stays latched for further data bytes.
        if ((v & 0xE0) == 0xC0) {  // extended address
          ext_addr_ = v & 7;
          return;
        }
        group = kExt;  // extended data
        regs_.ext[ext_addr_] = v & 0x1F;
        break;
    }
  } else {
    return;  // DATA1 carries nothing this model keeps
  }
  // Rewriting a register with the value it holds produces no report.
  if (!(regs_ == before)) report(before, group);
}

void Uda1341::report(const Registers& before, int group) {
  if (!on_change) return;
  const Registers& r = regs_;
  nlohmann::ordered_json f;
  switch (group) {
    case kStatus0:
      f = {{"reg", "status0"}, {"reset", bool(r.reset)}, {"sysclk_fs", r.sysclk == 0 ? 512 : r.sysclk == 1 ? 384 : 256},
           {"format", r.format}, {"dc_filter", bool(r.dc_filter)}};
      break;
    case kStatus1:
      f = {{"reg", "status1"}, {"dac", bool(r.power & 1)}, {"adc", bool(r.power & 2)},
           {"out_gain_db", r.out_gain ? 6 : 0}, {"in_gain_db", r.in_gain ? 6 : 0},
           {"dac_inverted", bool(r.dac_inverted)}, {"adc_inverted", bool(r.adc_inverted)},
           {"double_speed", bool(r.double_speed)}};
      break;
    case kVolume:
      f = {{"reg", "volume"}, {"attenuation", r.attenuation}};
      break;
    case kTone:
      f = {{"reg", "tone"}, {"bass", r.bass}, {"treble", r.treble}};
      break;
    case kMode:
      f = {{"reg", "mode"}, {"mute", bool(r.mute)}, {"deemphasis", r.deemphasis},
           {"peak_after_tone", bool(r.peak_after_tone)}, {"sound_mode", r.sound_mode}};
      break;
    default: {
      int n = 0;
      // One write alters a single extended register, so the entry that differs from `before` is
      // the one written.
      for (int i = 0; i < 8; ++i)
        if (r.ext[i] != before.ext[i]) n = i;
      f = {{"reg", "ext" + std::to_string(n)}, {"value", r.ext[n]}};
      break;
    }
  }
  on_change(json_fields(f));
}

int16_t Uda1341::output_sample(int16_t s) const {
  if (!dac_on() || regs_.mute) return 0;
  int32_t g = gains().g[regs_.attenuation & 63];
  if (g == 32768) return s;
  // Adding half the divisor with the sample's sign rounds to nearest, symmetrically about zero: at
  // step 7 a sample of 100 gives 50 and -100 gives -50. Both factors are at most 32768 in
  // magnitude, so the sum fits in 32 bits.
  return static_cast<int16_t>((static_cast<int32_t>(s) * g + (s >= 0 ? 16384 : -16384)) / 32768);
}

void Uda1341::play(StereoFrame in) {
  // The start is announced before the first frame goes out. Muted frames count towards the stretch
  // too.
  if (!in_stretch_) {
    in_stretch_ = true;
    stretch_frames_ = 0;
    if (on_audio_start) on_audio_start();
  }
  ++stretch_frames_;
  if (on_output) on_output(StereoFrame{output_sample(in.left), output_sample(in.right)});
}

void Uda1341::underrun(uint64_t n) {
  // The stretch closes before the silence is reported, so listeners get the stop first.
  end_stretch();
  if (on_silence) on_silence(n);
}

void Uda1341::stopped() { end_stretch(); }

void Uda1341::end_stretch() {
  if (!in_stretch_) return;
  // Cleared before the callback, and tested above, so an underrun followed by a stop reports one
  // end.
  in_stretch_ = false;
  if (on_audio_stop) on_audio_stop(stretch_frames_);
}

void Uda1341::state(StateIO& io) {
  // Member by member (the same bytes as the whole), so that each flag is read as a flag.
  Registers& r = regs_;
  // The order here is the snapshot's layout, so saving and loading depend on it staying the same.
  io.fields(r.reset, r.sysclk, r.format, r.dc_filter, r.out_gain, r.in_gain, r.adc_inverted, r.dac_inverted,
            r.double_speed, r.power, r.attenuation, r.bass, r.treble, r.peak_after_tone, r.deemphasis, r.mute,
            r.sound_mode, r.ext);
  static_assert(sizeof(Registers) == 17 + sizeof r.ext, "every member above, without padding");
  io.fields(data_, mode_, clock_, shift_, bits_, selected_, ext_addr_, in_stretch_, stretch_frames_);
}

}  // namespace ev40
