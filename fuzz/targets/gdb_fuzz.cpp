// GDB's remote protocol as a hostile client would send it: the byte stream is framed, and every
// packet that comes out is answered by the board's stub while the board is halted; continue and
// step run a short stretch. Whatever the packets say, the stub answers or refuses, and the
// board and the simulator stay whole.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/memmap.h"
#include "debug/gdbstub.h"
#include "debug/rsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ev40::Board* board = new ev40::Board;
  static bool written = true;
  board->set_diagnostic_sink([](const std::string&) {});
  // The same input meets the same board: memory the last input's packets may have written (and
  // a run it made) is cleared.
  if (written) std::memset(board->mem().sdram(), 0, ev40::kSdramSize);
  written = false;
  board->reset();

  ev40::GdbStub stub(*board);
  ev40::rsp::Framer framer;
  std::vector<ev40::rsp::Framer::Item> items;
  framer.feed(std::string_view(reinterpret_cast<const char*>(data), size), items);
  for (const auto& item : items) {
    if (item.kind != ev40::rsp::Framer::Kind::Packet) continue;
    if (!item.data.empty() && std::strchr("MXPGcsCSv", item.data[0])) written = true;
    const ev40::GdbStub::Response r = stub.handle(item.data);
    if (r.reply && r.reply->size() > 2 * ev40::rsp::kMaxPacket + 64) __builtin_trap();
    if (r.action == ev40::GdbStub::Action::Continue || r.action == ev40::GdbStub::Action::Step) {
      ev40::RunLimits lim;
      lim.until = board->now() + ev40::seconds_to_picos(0.0002);
      stub.stop_reply(board->run(lim));
    } else if (r.action == ev40::GdbStub::Action::Detach || r.action == ev40::GdbStub::Action::Kill) {
      break;
    }
  }
  stub.end_session();
  return 0;
}
