/*
 * Answers the guest's semihosting SWIs inside the simulator. The CPU's hook enters handle(), which
 * recognises the call and passes r0 and r1 to call(); that reads the parameter block from guest
 * memory, does the work and returns the new r0. Open files are slots in handles_, and console
 * traffic goes through the Io callbacks. A failure leaves its number in errno_ until the next
 * failure replaces it, so the guest can ask for it afterwards.
 */
#include "host/semihosting.h"

#include <cstring>

#include "board/board.h"

namespace ev40 {

namespace {

constexpr uint32_t kArmSwi = 0x123456, kThumbSwi = 0xAB;
constexpr uint32_t kFail = 0xFFFFFFFFu;
// newlib's errno numbers, which the guest reads back through SYS_ERRNO.
constexpr uint32_t kENOENT = 2, kEBADF = 9, kEACCES = 13, kEFAULT = 14, kEINVAL = 22, kESPIPE = 29;
// Feature bits: SYS_EXIT_EXTENDED works; ":tt" opened for append is stderr.
constexpr uint8_t kFeatures[] = {'S', 'H', 'F', 'B', 0x03};
constexpr uint32_t kMaxName = 1024;

}  // namespace

// The heap base is rounded up to a multiple of 8: 0x0C012345 becomes 0x0C012348, and a base
// already aligned stays as it is.
Semihosting::Semihosting(Board& board, Io io, std::string cmdline, uint32_t heap_base)
    : board_(board), io_(std::move(io)), cmdline_(std::move(cmdline)), heap_base_((heap_base + 7) & ~7u) {}

void Semihosting::attach() {
  // The hook captures `this`, so this object must outlive the CPU's use of it.
  board_.cpu().swi_hook = [this](Arm7tdmi& cpu, uint32_t comment, bool thumb) { return handle(cpu, comment, thumb); };
}

bool Semihosting::handle(Arm7tdmi& cpu, uint32_t comment, bool thumb) {
  if (comment != (thumb ? kThumbSwi : kArmSwi)) return false;
  // r0 is overwritten for every recognised call, failed or unsupported ones included; no other
  // register is set here.
  cpu.set_r(0, call(cpu.r(0), cpu.r(1)));
  return true;
}

// Reads n little-endian words of the parameter block, independent of the host's byte order. At
// most four fit in raw, and on false `out` is untouched.
bool Semihosting::arg_words(uint32_t addr, uint32_t* out, int n) {
  uint8_t raw[16];
  if (n > 4 || !board_.mem().peek(addr, raw, uint32_t(4 * n))) return false;
  for (int i = 0; i < n; ++i)
    out[i] = uint32_t(raw[4 * i]) | uint32_t(raw[4 * i + 1]) << 8 | uint32_t(raw[4 * i + 2]) << 16 |
             uint32_t(raw[4 * i + 3]) << 24;
  return true;
}

// Handles are slot numbers plus one, so 0 is never valid. The pointer goes into a vector that
// SYS_OPEN may grow, so use it only within the current call.
Semihosting::Handle* Semihosting::handle_of(uint32_t h) {
  if (h == 0 || h > handles_.size() || handles_[h - 1].kind == Kind::Free) return nullptr;
  return &handles_[h - 1];
}

uint32_t Semihosting::fail(uint32_t err) {
  errno_ = err;
  return kFail;
}

uint32_t Semihosting::call(uint32_t op, uint32_t arg) {
  MemoryMap& mem = board_.mem();
  // Guest buffers the host writes into must be in SDRAM: ROM is read-only to the program.
  const auto sdram_ptr = [&](uint32_t addr, uint32_t len) -> uint8_t* {
    if (addr < kSdramBase) return nullptr;
    return mem.host_ptr(addr, len);
  };
  uint32_t a[4] = {};

  switch (op) {
    case SYS_OPEN: {
      if (!arg_words(arg, a, 3)) return fail(kEFAULT);
      const uint32_t len = a[2], mode = a[1];
      // The length is checked before the string is allocated, so a wild value cannot ask for a
      // huge buffer.
      if (len > kMaxName || mode > 11) return fail(kEINVAL);
      std::string name(len, '\0');
      if (!mem.peek(a[0], name.data(), len)) return fail(kEFAULT);
      Kind kind;
      // The console direction follows from the mode: 0 to 3 reads, 4 to 7 writes to stdout, 8 to
      // 11 appends to stderr.
      if (name == ":tt") kind = mode < 4 ? Kind::TtyIn : mode < 8 ? Kind::TtyOut : Kind::TtyErr;
      else if (name == ":semihosting-features") {
        if (mode >= 4) return fail(kEACCES);
        kind = Kind::Features;
      } else {
        return fail(kEACCES);  // the guest never reaches host files
      }
      // The lowest closed slot is used again before the table grows, so a handle number can come
      // back for another file.
      for (size_t i = 0; i < handles_.size(); ++i)
        if (handles_[i].kind == Kind::Free) {
          handles_[i] = {kind, 0};
          return uint32_t(i + 1);
        }
      handles_.push_back({kind, 0});
      return uint32_t(handles_.size());
    }
    case SYS_CLOSE: {
      if (!arg_words(arg, a, 1)) return fail(kEFAULT);
      Handle* h = handle_of(a[0]);
      if (!h) return fail(kEBADF);
      h->kind = Kind::Free;
      return 0;
    }
    case SYS_WRITEC: {
      uint8_t c;
      if (!mem.peek(arg, &c, 1)) return fail(kEFAULT);
      if (io_.out) io_.out(&c, 1);
      return 0;
    }
    case SYS_WRITE0: {
      // The whole string, however long, read where it is; one that runs off the end of its
      // memory before a NUL is not a string: nothing is written and the call fails with EFAULT.
      const uint32_t room = arg >= kSdramBase ? kSdramBase + kSdramSize - arg : kRomBase + kRomSize - arg;
      const uint8_t* p = mem.host_ptr(arg, room);
      const void* nul = p ? std::memchr(p, 0, room) : nullptr;
      if (!nul) return fail(kEFAULT);
      if (io_.out) io_.out(p, size_t(static_cast<const uint8_t*>(nul) - p));
      return 0;
    }
    case SYS_WRITE: {
      if (!arg_words(arg, a, 3)) return fail(kEFAULT);
      Handle* h = handle_of(a[0]);
      if (!h) return fail(kEBADF);
      const uint32_t len = a[2];
      // SYS_WRITE and SYS_READ return the number of bytes not transferred, so 0 is full success
      // and len means nothing moved. That is why these errors set errno_ directly instead of
      // returning through fail().
      if (h->kind != Kind::TtyOut && h->kind != Kind::TtyErr) {
        errno_ = kEBADF;
        return len;  // nothing written
      }
      if (len == 0) return 0;
      // The guest names the buffer and its length: look at it where it is (ROM or SDRAM),
      // never allocate what a wild length asks for.
      const uint8_t* src = mem.host_ptr(a[1], len);
      if (!src) {
        errno_ = kEFAULT;
        return len;
      }
      // Without an err callback, stderr goes to the out callback. With neither, the bytes are
      // dropped and the write still succeeds.
      auto& sink = h->kind == Kind::TtyErr && io_.err ? io_.err : io_.out;
      if (sink) sink(src, len);
      return 0;
    }
    case SYS_READ: {
      if (!arg_words(arg, a, 3)) return fail(kEFAULT);
      Handle* h = handle_of(a[0]);
      if (!h) return fail(kEBADF);
      const uint32_t len = a[2];
      uint8_t* dst = sdram_ptr(a[1], len);
      if (!dst) {
        errno_ = kEFAULT;
        return len;
      }
      if (h->kind == Kind::Features) {
        // Five feature bytes exist: a first read of 10 copies 5 and returns 5 as missing, and the
        // next read returns all 10, which is end of file.
        const uint32_t avail = h->pos < sizeof kFeatures ? uint32_t(sizeof kFeatures) - h->pos : 0;
        const uint32_t n = len < avail ? len : avail;
        std::memcpy(dst, kFeatures + h->pos, n);
        h->pos += n;
        return len - n;
      }
      if (h->kind != Kind::TtyIn || !io_.in) return len;  // end of file
      const size_t n = io_.in(dst, len);
      // The callback must not report more than len bytes, or this subtraction wraps.
      return len - uint32_t(n);
    }
    case SYS_READC: {
      uint8_t c;
      if (!io_.in || io_.in(&c, 1) != 1) return fail(kEBADF);
      return c;
    }
    case SYS_ISERROR: {
      if (!arg_words(arg, a, 1)) return fail(kEFAULT);
      return int32_t(a[0]) < 0 ? 1 : 0;
    }
    case SYS_ISTTY: {
      if (!arg_words(arg, a, 1)) return fail(kEFAULT);
      Handle* h = handle_of(a[0]);
      if (!h) return fail(kEBADF);
      return h->kind == Kind::Features ? 0 : 1;
    }
    case SYS_SEEK: {
      if (!arg_words(arg, a, 2)) return fail(kEFAULT);
      Handle* h = handle_of(a[0]);
      if (!h) return fail(kEBADF);
      if (h->kind != Kind::Features) return fail(kESPIPE);
      // A position equal to the size is allowed; reads from there give end of file.
      if (a[1] > sizeof kFeatures) return fail(kEINVAL);
      h->pos = a[1];
      return 0;
    }
    case SYS_FLEN: {
      if (!arg_words(arg, a, 1)) return fail(kEFAULT);
      Handle* h = handle_of(a[0]);
      if (!h) return fail(kEBADF);
      return h->kind == Kind::Features ? uint32_t(sizeof kFeatures) : 0;
    }
    case SYS_CLOCK:  // centiseconds of simulated time
      // 1.25 simulated seconds give 125. The cast keeps the low 32 bits, so the count wraps on
      // very long runs.
      return uint32_t(board_.now() / (kPicosPerSecond / 100));
    case SYS_TIME:  // seconds of simulated time; the board's calendar starts at the epoch
      return uint32_t(board_.now() / kPicosPerSecond);
    case SYS_ERRNO:
      return errno_;
    case SYS_GET_CMDLINE: {
      if (!arg_words(arg, a, 2)) return fail(kEFAULT);
      const uint32_t n = uint32_t(cmdline_.size());
      // The guest's buffer must also hold the terminating NUL, but the length reported back is n,
      // without it.
      if (a[1] < n + 1) return fail(kEINVAL);
      uint8_t* dst = sdram_ptr(a[0], n + 1);
      if (!dst) return fail(kEFAULT);
      std::memcpy(dst, cmdline_.c_str(), n + 1);
      const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      // The length goes back into the second word of the parameter block, so the block itself has
      // to be in SDRAM.
      if (!sdram_ptr(arg + 4, 4)) return fail(kEFAULT);
      mem.poke(arg + 4, len, 4);
      return 0;
    }
    case SYS_HEAPINFO: {
      if (!arg_words(arg, a, 1)) return fail(kEFAULT);
      uint8_t* dst = sdram_ptr(a[0], 16);
      if (!dst) return fail(kEFAULT);
      // An image reaching past kHeapLimit gets a limit equal to its base, an empty heap rather
      // than a negative one. The stack limit rises with it, so the stack stays clear of the image.
      const uint32_t heap_limit = heap_base_ < kHeapLimit ? kHeapLimit : heap_base_;
      const uint32_t info[4] = {heap_base_, heap_limit, kStackBase, heap_limit};
      for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) dst[4 * i + b] = uint8_t(info[i] >> (8 * b));
      return 0;
    }
    case SYS_EXIT:
      // In the 32-bit ABI r1 holds the reason itself; only ApplicationExit is a clean end.
      board_.request_exit(arg == kApplicationExit ? 0 : 1);
      return 0;
    case SYS_EXIT_EXTENDED: {
      // An unreadable block still ends the run, with status 1, because a guest that asked to exit
      // does not expect to continue.
      if (!arg_words(arg, a, 2)) {
        board_.request_exit(1);
        return 0;
      }
      board_.request_exit(a[0] == kApplicationExit ? int(a[1]) : 1);
      return 0;
    }
    default:
      // Operations listed in Op without a case here also end up in this branch.
      return fail(kEINVAL);
  }
}

}  // namespace ev40
