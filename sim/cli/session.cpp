#include "cli/session.h"

#include <unistd.h>

#include <cstdio>

#include "board/board.h"
#include "host/uart_pty.h"

namespace ev40 {

struct Session::Parts {
  std::unique_ptr<UartPty> pty;
};

Session::Session() : parts(std::make_unique<Parts>()) {}
Session::~Session() = default;

namespace {

// UART0 both ways on a pseudo-terminal: the board's bytes as it sends them, the typed bytes
// into its receiver between runs, the run kept to the host's clock so the line has its real
// pace for the person at the terminal.
void wire_uart_pty(RunContext& ctx, Session& s) {
  if (!ctx.opts.uart_pty) return;
  s.parts->pty = std::make_unique<UartPty>();
  UartPty& pty = *s.parts->pty;
  ctx.board.add_uart0_sink([&pty](uint8_t b) { pty.send(b); });
  ctx.between_runs.push_back([&pty, &ctx] {
    const std::string typed = pty.receive();
    if (!typed.empty()) ctx.board.uart0().feed(typed);
  });
  ctx.paced = true;
  std::fflush(stdout);
  std::fprintf(stderr, "ev40sim: UART0 on %s\n", pty.path().c_str());
  // The board is switched on once a terminal program has opened the line, so the person sees
  // the console from its first byte. Terminal programs flush the line just after opening it:
  // give them a moment before anything is sent.
  while (!pty.wait_attached(1000)) {
  }
  ::usleep(100'000);
}

}  // namespace

void wire_load_state(RunContext&, Session&) {}

void wire_session(RunContext& ctx, Session& s) { wire_uart_pty(ctx, s); }

}  // namespace ev40
