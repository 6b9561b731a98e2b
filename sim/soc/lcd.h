// S3C44B0X LCD controller with the board's 320 x 240 16-level grey panel.
//
// The controller fetches the frame buffer by its own DMA once per frame. The model schedules
// one event per frame while video output (ENVID) is on; at each frame end it reads the buffer
// through the memory window the board supplies and, only when the picture differs from the
// last one, decodes the panel levels and reports them. With ENVID off nothing is scheduled
// and the panel is dark.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/time.h"

namespace ev40 {

class Lcd : public Device {
 public:
  static constexpr uint32_t kBase = 0x01F00000;
  static constexpr uint32_t kSize = 0x48;
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr uint8_t kDark = 15;  // a switched-off panel shows black

  enum Reg : uint32_t {
    LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0C, LCDSADDR3 = 0x10,
    REDLUT = 0x14, GREENLUT = 0x18, BLUELUT = 0x1C,
    DP1_2 = 0x20, DP4_7 = 0x24, DP3_5 = 0x28, DP2_3 = 0x2C, DP5_7 = 0x30, DP3_4 = 0x34,
    DP4_5 = 0x38, DP6_7 = 0x3C, LCDCON3 = 0x40, DITHMODE = 0x44,
  };

  // Host view of `len` bytes of guest memory from `addr`, or null when that range is not
  // plain memory.
  using MemoryWindow = std::function<const uint8_t*(uint32_t addr, uint32_t len)>;
  // Panel levels, kWidth * kHeight bytes from the top-left, 0 white .. 15 black.
  using Levels = std::vector<uint8_t>;

  Lcd(const Clock& clock, Scheduler& sched);
  ~Lcd() override;

  const char* name() const override { return "lcd"; }
  uint32_t read(uint32_t offset, Width w) override;
  void write(uint32_t offset, uint32_t value, Width w) override;
  void reset() override;
  void state(StateIO& io) override;
  Picos repeatable_until(uint32_t offset, Width w, bool write, uint32_t value) const override;

  void set_memory(MemoryWindow m) { memory_ = std::move(m); }
  // A count that moves whenever guest memory may have changed (optional). With it a frame end
  // that finds the count and the registers as at the last one knows the picture is unchanged
  // without comparing the bytes, and such a frame end is a quiet event (see Event). A frame end
  // changes nothing the program can read, so its event is one the program does not see.
  std::function<uint64_t()> memory_version;
  // CLKCON's LCD bit; unset means always clocked. Without its clock the controller stops and
  // the panel goes dark. Call clock_changed() when the answer may have changed.
  std::function<bool()> clock_enabled;
  void clock_changed();

  // Called whenever the panel picture changes (at a frame end, or when video output stops).
  std::function<void(const Levels& levels, bool on)> on_frame;
  // A set-up the model cannot show faithfully, at every frame end that meets it (the board's
  // diagnostics show each reason once).
  enum Unsupported : int { kModeSel, kDisMode, kBufferOrder, kBufferOutside, kUnsupportedReasons };
  std::function<void(int reason, const std::string& what)> on_unsupported;

  const Levels& levels() const { return levels_; }
  bool panel_on() const { return shown_on_; }
  // FNV-1a 64 over the panel levels, as 16 hexadecimal digits: a stable name for a picture.
  std::string hash() const;
  static std::string hash_of(const Levels& levels);
  // The panel as 8-bit grey (255 white, 0 black), for PNG files.
  static std::vector<uint8_t> to_grey8(const Levels& levels);

  // Length of one frame with the current registers and processor clock.
  Picos frame_picos() const;
  // Frame ends so far (for tests and benchmarks).
  uint64_t frames() const { return frames_; }

 private:
  bool envid() const { return regs_[LCDCON1 / 4] & 1u; }
  bool clocked() const { return !clock_enabled || clock_enabled(); }
  bool active() const { return envid() && clocked(); }
  void set_active(bool was);
  void start_frames();
  void frame_end();
  void go_dark();
  void unsupported(Unsupported reason, const char* what);
  // Fetches the controller's picture into levels_; false when it cannot be shown.
  bool scan(Levels& out);
  // The registers that shape the picture, as compared between frames.
  using Key = std::array<uint32_t, 5>;
  Key key() const;
  bool frame_quiet() const;

  const Clock& clock_;
  Scheduler& sched_;
  Event frame_ev_;
  MemoryWindow memory_;
  std::array<uint32_t, kSize / 4> regs_{};
  Levels levels_;
  std::vector<uint8_t> last_raw_;  // the bytes fetched at the last frame end
  Key last_key_{};                 // the registers that shaped them
  uint64_t raw_version_ = 0;       // memory_version() when they were fetched
  bool shown_on_ = false;
  bool have_raw_ = false;
  uint64_t frames_ = 0;
};

}  // namespace ev40
