// Semihosting calls with hostile arguments: a guest program names any buffer and length it likes,
// and the host must answer with an error, never crash or allocate what the guest asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "host/semihosting.h"

namespace {

using ev40::Semihosting;

constexpr uint32_t kParams = 0x0C300000, kText = 0x0C300100;

struct SemihostingCalls : ::testing::Test {
  ev40::Board board;
  std::string out;
  Semihosting sh{board, io(), "prog", 0x0C200000};

  Semihosting::Io io() {
    Semihosting::Io io;
    io.out = [this](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); };
    return io;
  }
  void words(uint32_t addr, std::initializer_list<uint32_t> w) {
    for (uint32_t v : w) {
      board.load_bytes(addr, &v, 4);
      addr += 4;
    }
  }
  uint32_t call(uint32_t op, uint32_t arg) {
    board.cpu().set_r(0, op);
    board.cpu().set_r(1, arg);
    EXPECT_TRUE(sh.handle(board.cpu(), 0x123456, false));
    return board.cpu().r(0);
  }
};

TEST_F(SemihostingCalls, WriteWithABadBufferWritesNothing) {
  board.load_bytes(kText, ":tt\0hello", 9);
  words(kParams, {kText, 4, 3});  // ":tt" for writing
  const uint32_t tty = call(Semihosting::SYS_OPEN, kParams);
  ASSERT_NE(tty, 0xFFFFFFFFu);

  const struct {
    const char* what;
    uint32_t addr, len;
    uint32_t result;  // bytes not written
    const char* out;
  } cases[] = {
      {"five bytes", kText + 4, 5, 0, "hello"},
      {"nothing", kText + 4, 0, 0, ""},
      {"4 GiB", kText + 4, 0xFFFFFFFF, 0xFFFFFFFF, ""},
      {"past the end of SDRAM", 0x0C7FFFFE, 4, 4, ""},
      {"in the device space", 0x01D00000, 4, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    words(kParams, {tty, c.addr, c.len});
    EXPECT_EQ(call(Semihosting::SYS_WRITE, kParams), c.result);
    EXPECT_EQ(out, c.out);
  }
}

// SYS_WRITE0 writes the whole string up to its NUL, however long; a "string" that runs off the
// end of its memory without one writes nothing and fails.
TEST_F(SemihostingCalls, Write0WritesTheWholeStringOrFails) {
  const std::string longer(100000, 'x');
  board.load_bytes(kText, longer.c_str(), uint32_t(longer.size() + 1));
  EXPECT_EQ(call(Semihosting::SYS_WRITE0, kText), 0u);
  EXPECT_EQ(out, longer);

  const std::vector<uint8_t> no_nul(64, 'y');
  board.load_bytes(ev40::kSdramBase + ev40::kSdramSize - 64, no_nul.data(), 64);
  const struct {
    const char* what;
    uint32_t addr;
  } bad[] = {
      {"no NUL before the end of SDRAM", ev40::kSdramBase + ev40::kSdramSize - 64},
      {"in the device space", 0x01D00000},
      {"past the end of SDRAM", ev40::kSdramBase + ev40::kSdramSize},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    out.clear();
    EXPECT_EQ(call(Semihosting::SYS_WRITE0, c.addr), 0xFFFFFFFFu);
    EXPECT_EQ(out, "");
    EXPECT_EQ(call(Semihosting::SYS_ERRNO, 0), 14u);  // EFAULT
  }
}

}  // namespace
