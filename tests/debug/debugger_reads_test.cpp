// A debugger's look at the device registers changes nothing on the board: the product running
// with bytes waiting in UART0's receive FIFO and its clock's calendar behind, then every device
// register read through the stub (as `x/` reads them) while the whole board's state is compared
// before and after. Any device whose read has effects and that does not give the debugger a
// read without them shows up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/state.h"
#include "debug/gdbstub.h"
#include "harness.h"

namespace {

const std::string kCajas = harness::build_path("firmware/cajas.elf");

std::vector<uint8_t> board_state(ev40::Board& board) {
  ev40::StateIO io = ev40::StateIO::writer();
  board.state(io);
  return io.bytes();
}

std::string read_packet(uint32_t addr, uint32_t len) {
  char p[32];
  std::snprintf(p, sizeof p, "m%x,%x", addr, len);
  return p;
}

TEST(DebuggerReads, ReadingEveryDeviceRegisterChangesNothing) {
  harness::Sim sim(kCajas);
  sim.board().uart0().feed("typed");
  ASSERT_EQ(sim.run_for(2.0), ev40::StopReason::Time);
  const std::vector<uint8_t> before = board_state(sim.board());

  ev40::GdbStub stub(sim.board());
  // The chip's registers and the board's latch and keypad, in the largest reads GDB makes.
  std::string urxh;
  for (uint32_t a = 0x01C00000; a < 0x02000000; a += 0x2000) {
    const ev40::GdbStub::Response r = stub.handle(read_packet(a, 0x2000));
    ASSERT_TRUE(r.reply.has_value());
    if (a == 0x01D00000) urxh = r.reply->substr(2 * 0x24, 2);
  }
  for (uint32_t a : {0x02140000u, 0x06000000u}) stub.handle(read_packet(a, 4));
  EXPECT_EQ(urxh, "74") << "URXH shows the first byte waiting, 't'";
  EXPECT_TRUE(board_state(sim.board()) == before) << "a debugger's read changed the board";

  // The program's own read of the same register takes the byte: the state held something to
  // lose.
  EXPECT_EQ(sim.reg(0x01D00024), uint32_t('t'));
  EXPECT_FALSE(board_state(sim.board()) == before);
}

}  // namespace
