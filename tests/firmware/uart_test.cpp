// The UART0 console driver on the simulated board: the exact bytes it sends, the lines it reads
// (edge cases of line ends, long lines and a full receive FIFO) and the baud divisor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"

namespace {

constexpr uint32_t kUFSTAT0 = 0x01D00018, kUBRDIV0 = 0x01D00028;
// Free SDRAM between the pictures and the recordings: room for strings and line buffers.
constexpr uint32_t kScratch = 0x0C300000;

// The test image with UART0 set up, either after the full start-up (64 MHz) or with only
// uart0_init at the clock the board starts with.
class Uart0 : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};

  void start() {
    sim.boot();
    sim.call("sys_init");
    sim.run_for(0.1);  // the banner leaves the FIFO
    sim.clear_events();
  }

  // What the calls since the last clear sent, once the transmit FIFO has drained.
  std::string sent() {
    sim.run_for(0.003);
    std::string s = sim.console();
    sim.clear_events();
    return s;
  }

  void feed(const std::string& bytes) { sim.board().uart0().feed(bytes); }

  uint32_t put_string(const std::string& s) {
    sim.set_cstring(kScratch, s);
    return kScratch;
  }
};

TEST_F(Uart0, DecimalAndHexadecimalTexts) {
  start();
  struct Case {
    const char* fn;
    uint32_t value;
    std::string text;
  } cases[] = {
      {"uart0_putint", 0, "0"},
      {"uart0_putint", uint32_t(-7), "-7"},
      {"uart0_putint", 2147483647u, "2147483647"},
      {"uart0_putint", 0x80000000u, "-2147483648"},
      {"uart0_puthex", 0, "0"},
      {"uart0_puthex", 255, "ff"},
      {"uart0_puthex", 4096, "1000"},
      {"uart0_puthex", 0xFFFFFFFFu, "ffffffff"},
  };
  for (const Case& c : cases) {
    sim.call(c.fn, {c.value});
    EXPECT_EQ(sent(), c.text) << c.fn << "(" << c.value << ")";
  }
}

TEST_F(Uart0, StringsPassThroughUnchanged) {
  start();
  // A line feed goes out alone (no carriage return added); ISO-8859-1 bytes unchanged; an
  // empty string sends nothing; a text longer than the FIFO arrives whole and in order.
  const std::string long_text(100, 'x');
  for (const std::string& s : {std::string("a\nb"), std::string("n\xFAmero \xE1"), std::string(),
                               long_text + "\n"}) {
    sim.call("uart0_puts", {put_string(s)});
    EXPECT_EQ(sent(), s);
  }
}

TEST_F(Uart0, DivisorFollowsTheClock) {
  // Only uart0_init, with mclk at the input clock: divisor 3.
  sim.boot();
  ASSERT_EQ(sim.u32("mclk"), 8000000u);
  sim.call("uart0_init");
  EXPECT_EQ(sim.reg(kUBRDIV0), 3u);
  // After start-up at 64 MHz: 33, i.e. 64e6 / (16 * 34) bit/s, 10 bits a byte.
  sim.call("sys_init");
  EXPECT_EQ(sim.reg(kUBRDIV0), 33u);
  sim.run_for(0.1);
  sim.clear_events();
  sim.call("uart0_puts", {put_string("0123456789")});
  sim.run_for(0.003);
  auto bytes = sim.events_of("uart");
  ASSERT_EQ(bytes.size(), 10u);
  double per_byte = ev40::picos_to_seconds(bytes.back().t - bytes.front().t) / 9;
  EXPECT_NEAR(per_byte, 10.0 * 16 * 34 / 64e6, 1e-7);
}

TEST_F(Uart0, LinesEndAtLineFeedOnly) {
  start();
  struct Case {
    std::string input, line;
  } cases[] = {
      {"a\r\n", "a\r"},             // a carriage return is stored like any byte
      {"\n", ""},                   // an empty line
      {"x\by\x7F\xFF\n", "x\by\x7F\xFF"},  // control and high bytes stored unchanged
  };
  for (const Case& c : cases) {
    sim.set_bytes(kScratch, std::vector<uint8_t>(16, 0xAA));
    feed(c.input);
    sim.call("uart0_gets", {kScratch});
    EXPECT_EQ(sim.cstring(kScratch), c.line);
    EXPECT_EQ(sim.u8(kScratch + c.line.size() + 1), 0xAA) << "written past the terminator";
  }
}

TEST_F(Uart0, BoundedLineStopsAtTheBufferAndDropsTheRest) {
  start();
  struct Case {
    uint32_t size;
    std::string line;
  } cases[] = {
      {8, "abcdefg"},   // exactly fits with its terminator
      {4, "abc"},       // cut; "defg" dropped up to the LF
      {1, ""},          // room for the terminator only
  };
  for (const Case& c : cases) {
    sim.set_bytes(kScratch, std::vector<uint8_t>(16, 0xAA));
    feed("abcdefg\nnext\n");
    sim.call("uart0_getsn", {kScratch, c.size});
    EXPECT_EQ(sim.cstring(kScratch), c.line) << "size " << c.size;
    EXPECT_EQ(sim.u8(kScratch + c.size), 0xAA) << "size " << c.size << ": written past the buffer";
    // The next read starts at the next line.
    sim.call("uart0_getsn", {kScratch, 16});
    EXPECT_EQ(sim.cstring(kScratch), "next") << "size " << c.size;
  }
  // Size 0 stores nothing at all but still consumes the line.
  sim.set_bytes(kScratch, {0xAA});
  feed("zz\nok\n");
  sim.call("uart0_getsn", {kScratch, 0});
  EXPECT_EQ(sim.u8(kScratch), 0xAA);
  sim.call("uart0_getsn", {kScratch, 16});
  EXPECT_EQ(sim.cstring(kScratch), "ok");
}

TEST_F(Uart0, NumberInput) {
  start();
  struct Case {
    const char* fn;
    std::string line;
    uint32_t value;
  } cases[] = {
      {"uart0_getint", "-12", uint32_t(-12)},
      {"uart0_getint", "007", 7},
      {"uart0_getint", "", 0},
      {"uart0_getint", "-", 0},
      {"uart0_getint", "2147483648", 0x80000000u},  // wraps, 32 bits
      {"uart0_getint", "1-2", 72},  // a later '-' is no sign: (1*10 + ('-' - 48))*10 + 2
      {"uart0_gethex", "1A", 26},
      {"uart0_gethex", "1a", 26},
      {"uart0_gethex", "ffffffff", 0xFFFFFFFFu},
      {"uart0_gethex", "123456789", 0x23456789u},  // leading digits shifted out
      {"uart0_gethex", "", 0},
  };
  for (const Case& c : cases) {
    feed(c.line + "\n");
    EXPECT_EQ(sim.call(c.fn), c.value) << c.fn << " on \"" << c.line << "\"";
  }
}

TEST_F(Uart0, NumberInputReadsAtMost255CharactersOfALine) {
  start();
  // 255 zeros fill the line buffer; the digits after them and the rest of the line are
  // dropped, and the next line is read as usual. A line of 1000 characters must not overrun
  // the 256-byte buffer on the stack (the call would not come back).
  for (const char* fn : {"uart0_getint", "uart0_gethex"}) {
    feed(std::string(255, '0') + "99\n42\n");
    EXPECT_EQ(sim.call(fn), 0u) << fn;
    EXPECT_EQ(sim.call(fn), std::string(fn) == "uart0_getint" ? 42u : 0x42u) << fn;
    feed(std::string(1000, '7') + "\n1\n");
    sim.call(fn);
    EXPECT_EQ(sim.call(fn), 1u) << fn;
  }
}

TEST_F(Uart0, FullReceiveFifoIsNotMistakenForEmpty) {
  start();
  // Sixteen unread bytes: the 4-bit count reads 0 and only the full bit tells.
  feed("0123456789abcdef");
  sim.run_for(0.003);
  ASSERT_EQ(sim.reg(kUFSTAT0) & 0x10F, 0x100u);
  EXPECT_EQ(sim.call("uart0_getchar", {}, 0.01), uint32_t('0'));
  feed("\n");
  sim.call("uart0_gets", {kScratch});
  EXPECT_EQ(sim.cstring(kScratch), "123456789abcdef");
}

}  // namespace
