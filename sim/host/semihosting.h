// ARM semihosting, the calls newlib's rdimon start-up and stdio make: SWI 0x123456 in ARM state,
// SWI 0xAB in Thumb state, operation in r0, parameter (block) in r1, result in r0.
//
// The guest gets the console (":tt") and the ":semihosting-features" pseudo-file, nothing else:
// no host file is ever opened. Time comes from the board's simulated clock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

class Board;
class Arm7tdmi;

class Semihosting {
 public:
  enum Op : uint32_t {
    SYS_OPEN = 0x01, SYS_CLOSE = 0x02, SYS_WRITEC = 0x03, SYS_WRITE0 = 0x04, SYS_WRITE = 0x05,
    SYS_READ = 0x06, SYS_READC = 0x07, SYS_ISERROR = 0x08, SYS_ISTTY = 0x09, SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C, SYS_TMPNAM = 0x0D, SYS_REMOVE = 0x0E, SYS_RENAME = 0x0F, SYS_CLOCK = 0x10,
    SYS_TIME = 0x11, SYS_SYSTEM = 0x12, SYS_ERRNO = 0x13, SYS_GET_CMDLINE = 0x15,
    SYS_HEAPINFO = 0x16, SYS_EXIT = 0x18, SYS_EXIT_EXTENDED = 0x20, SYS_ELAPSED = 0x30,
    SYS_TICKFREQ = 0x31,
  };
  static constexpr uint32_t kApplicationExit = 0x20026;

  // Where the guest's heap and stack go (SYS_HEAPINFO): the heap from the end of the loaded
  // image up to kHeapLimit, the stack down from kStackBase to kHeapLimit; both inside SDRAM and
  // below the boot ROM's exception stacks.
  static constexpr uint32_t kHeapLimit = 0x0C700000;
  static constexpr uint32_t kStackBase = 0x0C7E8000;

  struct Io {
    std::function<void(const uint8_t*, size_t)> out;  // the console, stdout
    std::function<void(const uint8_t*, size_t)> err;  // the console, stderr
    std::function<size_t(uint8_t*, size_t)> in;       // console input; returns bytes read (0 = EOF)
  };

  // `cmdline` is what SYS_GET_CMDLINE returns; `heap_base` the first free SDRAM byte after the image.
  Semihosting(Board& board, Io io, std::string cmdline, uint32_t heap_base);
  // Installs itself as the CPU's SWI hook.
  void attach();

  // Handles one SWI; false when it is not a semihosting call (the SWI exception is taken).
  bool handle(Arm7tdmi& cpu, uint32_t comment, bool thumb);

 private:
  enum class Kind { Free, TtyIn, TtyOut, TtyErr, Features };
  struct Handle {
    Kind kind = Kind::Free;
    uint32_t pos = 0;
  };
  uint32_t call(uint32_t op, uint32_t arg);
  bool arg_words(uint32_t addr, uint32_t* out, int n);
  Handle* handle_of(uint32_t h);
  uint32_t fail(uint32_t err);

  Board& board_;
  Io io_;
  std::string cmdline_;
  uint32_t heap_base_;
  std::vector<Handle> handles_;
  uint32_t errno_ = 0;
};

}  // namespace ev40
