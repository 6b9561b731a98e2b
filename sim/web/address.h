// Which requests may drive the board the browser view serves.
//
// A page on another site, open in the same browser, can reach a server on loopback. Two checks
// keep it out: the Host header must name this server (a DNS-rebinding page arrives with its own
// domain name there), and a WebSocket's Origin must be this server's own (a foreign page's script
// sends its page's origin, and a browser always sends one).
#pragma once
#include <cstdint>
#include <string_view>

#include "host/address.h"

namespace ev40 {

// Whether a request's Host header names this server: an IP address or localhost, or the host
// the server was started with, and the port it listens on (left out for port 80, as browsers
// do for the scheme's default).
bool host_allowed(std::string_view host_header, const WebAddress& addr, uint16_t port);
// Whether a WebSocket request's Origin is the page this server serves under that Host. An
// absent Origin (not a browser) is allowed.
bool origin_allowed(std::string_view origin, std::string_view host_header);

}  // namespace ev40
