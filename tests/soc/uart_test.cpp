#include "soc/uart.h"

#include <gtest/gtest.h>

#include <string>

#include "soc/manual_clock.h"
#include "harness/harness.h"

namespace ev40 {
namespace {

using namespace ev40::test;
using U = Uart;

constexpr int kTxd = 3, kRxd = 7, kErr = 14;

struct UartTest : ::testing::Test {
  ManualClock clk{64'000'000};
  IrqRecorder intc{clk};
  Uart uart{"uart0", clk, clk.sched};
  std::string sent;
  std::vector<Picos> sent_at;

  UartTest() {
    uart.set_irqs(IrqLine(&intc, kTxd), IrqLine(&intc, kRxd), IrqLine(&intc, kErr));
    uart.on_tx = [this](uint8_t b) {
      sent += static_cast<char>(b);
      sent_at.push_back(clk.now());
    };
  }
  uint32_t rd(uint32_t off) { return uart.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { uart.write(off, v, Width::Word); }
  // The console set-up of the firmware at mclk 64 MHz.
  void init(uint32_t ubrdiv = 33) {
    wr(U::UFCON, 1);
    wr(U::UMCON, 0);
    wr(U::ULCON, 3);
    wr(U::UBRDIV, ubrdiv);
    wr(U::UCON, 5);
  }
  // The firmware's putchar: wait while the transmit FIFO is full, then write the byte lane.
  void putchar(uint8_t c) {
    while (rd(U::UFSTAT) & 0x200) clk.run_until(clk.sched.next());
    uart.write(U::UTXH, c, Width::Byte);
  }
  uint32_t rx_count() { return rd(U::UFSTAT) & 0xF; }
  uint32_t tx_count() { return (rd(U::UFSTAT) >> 4) & 0xF; }
};

TEST_F(UartTest, ByteTimeFollowsUbrdivAndMclk) {
  struct Case {
    uint32_t mclk, ubrdiv;
    Picos byte;
  } cases[] = {{64'000'000, 33, us(85)}, {8'000'000, 3, us(80)}, {64'000'000, 0, us(2) + 500'000}};
  for (auto& c : cases) {
    clk.set_mclk(c.mclk);
    wr(U::UBRDIV, c.ubrdiv);
    EXPECT_EQ(uart.byte_picos(), c.byte) << c.mclk << " Hz, divisor " << c.ubrdiv;
  }
}

TEST_F(UartTest, LineOfTextLeavesAtTheBaudRateInOrder) {
  init();
  std::string line = "Caja 3 abierta: n\xFAmero de clientes 0123456789\n";
  Picos t0 = clk.now();
  for (size_t i = 0; i < 16; ++i) putchar(line[i]);
  EXPECT_EQ(clk.now(), t0) << "the first 16 bytes go straight into the FIFO";
  for (size_t i = 16; i < line.size(); ++i) putchar(line[i]);
  clk.run_for(ms(10));
  ASSERT_EQ(sent, line);
  for (size_t i = 0; i < sent_at.size(); ++i) EXPECT_EQ(sent_at[i], t0 + (i + 1) * us(85)) << i;
  // About 11 765 bytes per second.
  double rate = (sent_at.size() - 1) / picos_to_seconds(sent_at.back() - sent_at.front());
  EXPECT_NEAR(rate, 11765, 1);
}

// The board runs an event after the instruction that crossed its time; bytes sent or received
// back to back must still follow each other at the byte time, not drift by that delay each.
TEST_F(UartTest, BackToBackBytesKeepTheLineTimeWhenEventsRunLate) {
  clk.late = 40'000;  // between two and three mclk cycles
  init();
  Picos t0 = clk.now();
  for (int i = 0; i < 16; ++i) putchar(uint8_t('a' + i));
  clk.run_for(ms(2));
  ASSERT_EQ(sent_at.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(sent_at[i], t0 + (i + 1) * us(85) + clk.late) << "sent " << i;

  t0 = clk.now();
  uart.feed("0123456789ABCDE");
  std::vector<Picos> arrived_at;
  while (clk.sched.next() != UINT64_MAX) {
    clk.run_until(clk.sched.next());
    while (arrived_at.size() < rx_count()) arrived_at.push_back(clk.now());
  }
  ASSERT_EQ(arrived_at.size(), 15u);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(arrived_at[i], t0 + (i + 1) * us(85) + clk.late) << "received " << i;
}

TEST_F(UartTest, FifoCountsAndFullBits) {
  // Transmitter off so that nothing drains: the counts are what was written.
  wr(U::UFCON, 1);
  wr(U::UBRDIV, 33);
  wr(U::UCON, 1);
  struct Case {
    int writes;
    uint32_t count;
    bool full;
  } cases[] = {{0, 0, false}, {1, 1, false}, {15, 15, false}, {16, 0, true}, {17, 0, true}};
  int written = 0;
  for (auto& c : cases) {
    for (; written < c.writes; ++written) uart.write(U::UTXH, 'x', Width::Byte);
    EXPECT_EQ(tx_count(), c.count) << c.writes << " writes";
    EXPECT_EQ((rd(U::UFSTAT) & 0x200) != 0, c.full) << c.writes << " writes";
  }
  EXPECT_EQ(rd(U::UTRSTAT) & 6, 0u);
  wr(U::UCON, 5);
  clk.run_for(16 * us(85));
  EXPECT_EQ(sent.size(), 16u) << "a write to a full FIFO is lost";
  EXPECT_EQ(rd(U::UTRSTAT) & 6, 6u);

  // Receive side: 16 unread bytes read as count 0 with the full bit.
  uart.feed(std::string(20, 'r'));
  clk.run_for(15 * us(85));
  EXPECT_EQ(rx_count(), 15u);
  EXPECT_EQ(rd(U::UFSTAT) & 0x100, 0u);
  clk.run_for(us(85));
  EXPECT_EQ(rx_count(), 0u);
  EXPECT_EQ(rd(U::UFSTAT) & 0x100, 0x100u);
  EXPECT_EQ(rd(U::UTRSTAT) & 1, 1u);
}

TEST_F(UartTest, ReceivedBytesArriveAtTheBaudRateAndWaitForRoom) {
  init();
  uart.feed("ab\n");
  Picos t0 = clk.now();
  clk.run_until(t0 + us(85) - 1);
  EXPECT_EQ(rx_count(), 0u);
  clk.run_until(t0 + us(85));
  EXPECT_EQ(rx_count(), 1u);
  clk.run_until(t0 + 3 * us(85));
  EXPECT_EQ(rx_count(), 3u);
  EXPECT_EQ(uart.read(U::URXH, Width::Byte), uint32_t('a'));
  EXPECT_EQ(uart.read(U::URXH, Width::Word), uint32_t('b'));
  EXPECT_EQ(uart.read(U::URXH, Width::Byte), uint32_t('\n'));
  EXPECT_EQ(rd(U::UTRSTAT) & 1, 0u);

  // Paced to the FIFO: nothing from a long input is lost while the program does not read.
  std::string input;
  for (int i = 0; i < 40; ++i) input += static_cast<char>('A' + i % 26);
  uart.feed(input);
  clk.run_for(ms(100));
  EXPECT_EQ(rd(U::UFSTAT) & 0x100, 0x100u);
  EXPECT_EQ(uart.input_pending(), 24u);
  EXPECT_EQ(rd(U::UERSTAT), 0u);
  std::string got;
  while (got.size() < input.size()) {
    if (rd(U::UFSTAT) & 0x10F) got += static_cast<char>(uart.read(U::URXH, Width::Byte));
    else clk.run_until(clk.sched.next());
  }
  EXPECT_EQ(got, input);
}

TEST_F(UartTest, OverrunLosesBytesWhenModelledAsTheChip) {
  init();
  wr(U::UCON, 5 | 0x40);  // receive error interrupt on
  uart.drop_on_overrun = true;
  uart.feed(std::string(20, 'z'));
  clk.run_for(ms(10));
  EXPECT_EQ(rd(U::UFSTAT) & 0x100, 0x100u);
  EXPECT_EQ(uart.input_pending(), 0u);
  EXPECT_EQ(rd(U::UERSTAT) & 1, 1u);
  EXPECT_EQ(rd(U::UERSTAT) & 1, 0u) << "cleared by reading";
  EXPECT_EQ(intc.times(kErr).size(), 4u);
}

TEST_F(UartTest, ByteLanesAndFifoResets) {
  init();
  uart.write(U::UTXH + 3, 'B', Width::Byte);  // the big-endian lane is not the holding register
  EXPECT_EQ(tx_count(), 0u);
  uart.write(U::UTXH, 0x141, Width::Word);  // a word write sends its low byte
  clk.run_for(ms(1));
  EXPECT_EQ(sent, "A");

  wr(U::UCON, 0);
  for (int i = 0; i < 5; ++i) uart.write(U::UTXH, 'q', Width::Byte);
  uart.feed("xyz");
  wr(U::UCON, 1);
  clk.run_for(ms(1));
  EXPECT_EQ(rx_count(), 3u);
  EXPECT_EQ(tx_count(), 5u);
  wr(U::UFCON, 1 | 2 | 4);
  EXPECT_EQ(rd(U::UFSTAT), 0u);
  EXPECT_EQ(rd(U::UFCON), 1u) << "reset bits clear themselves";

  // Without the FIFO the holding registers take one byte each.
  wr(U::UFCON, 0);
  wr(U::UCON, 0);
  uart.write(U::UTXH, '1', Width::Byte);
  uart.write(U::UTXH, '2', Width::Byte);
  EXPECT_EQ(tx_count(), 1u);
}

TEST_F(UartTest, InterruptRequestsAtTheTriggerLevels) {
  init();
  wr(U::UFCON, 1 | (1 << 4));  // receive trigger at 8 bytes, transmit at empty
  uart.feed(std::string(10, 'k'));
  uart.write(U::UTXH, 'o', Width::Byte);
  uart.write(U::UTXH, 'k', Width::Byte);
  Picos t0 = clk.now();
  clk.run_for(ms(5));
  EXPECT_EQ(intc.times(kRxd), std::vector<Picos>{t0 + 8 * us(85)});
  EXPECT_EQ(intc.times(kTxd), std::vector<Picos>{t0 + 2 * us(85)});
}


// UART0 as the board wires it: its registers at 0x01D00000, each byte sent an event-log entry
// at the instant it has left, a stopped CLKCON bit holding the transmitter.
TEST(Uart0OnTheBoard, BytesReachTheEventLogAndTheSinks) {
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};
  sim.boot();
  std::string sunk;
  sim.board().add_uart0_sink([&](uint8_t b) { sunk += static_cast<char>(b); });
  sim.set_reg(0x01D80000, 0x38021);  // PLL to 64 MHz, as start-up sets it
  const uint32_t base = U::kUart0Base;
  sim.set_reg(base + U::UFCON, 1);
  sim.set_reg(base + U::ULCON, 3);
  sim.set_reg(base + U::UBRDIV, 33);
  sim.set_reg(base + U::UCON, 5);
  const uint32_t clkcon = sim.reg(0x01D80004);
  sim.set_reg(0x01D80004, clkcon & ~(1u << 8));
  Picos t0 = sim.now();
  sim.set_reg(base + U::UTXH, 0xFA);  // "ú"
  sim.set_reg(base + U::UTXH, '\n');
  sim.run_for(0.001);
  EXPECT_TRUE(sim.events_of("uart").empty()) << "UART0's clock is off";
  sim.set_reg(0x01D80004, clkcon);
  t0 = sim.now();
  sim.run_for(0.001);
  auto ev = sim.events_of("uart");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].fields, "\"byte\":250");
  EXPECT_EQ(ev[1].fields, "\"byte\":10");
  EXPECT_NEAR(picos_to_seconds(ev[0].t - t0), 85e-6, 1e-6);
  EXPECT_NEAR(picos_to_seconds(ev[1].t - ev[0].t), 85e-6, 1e-7);
  EXPECT_EQ(sunk, "\xFA\n");
}
}  // namespace
}  // namespace ev40
