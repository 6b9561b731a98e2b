// The control protocol on a byte stream: JSON lines on stdin/stdout ("-"), or on a Unix socket
// ("unix:PATH") that programs connect to one after another. The board runs only inside a
// request, so between requests it costs no host time.
#pragma once
#include <csignal>
#include <string>

#include "control/engine.h"

namespace ev40 {

// Checks a --control address ("-" or "unix:PATH"); throws InputError naming the problem.
void check_control_address(const std::string& address);

// Serves `engine` on `address` until the peer closes stdin ("-"), a client sends quit, or
// `interrupted` is set (a signal). A socket path that exists already is refused (InputError),
// never removed; the socket is made for its owner only and removed at the end.
void serve_control(ControlEngine& engine, const std::string& address, const volatile std::sig_atomic_t& interrupted);

}  // namespace ev40
