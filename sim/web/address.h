// Where the browser view listens (--web [HOST:]PORT) and which requests may drive the board.
//
// A page on another site, open in the same browser, can reach a server on loopback. Two checks
// keep it out: the Host header must name this server (a DNS-rebinding page arrives with its own
// domain name there), and a WebSocket's Origin must be this server's own (a foreign page's script
// sends its page's origin, and a browser always sends one).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ev40 {

struct WebAddress {
  std::string host = "127.0.0.1";  // an IP address; "localhost" is taken as 127.0.0.1
  uint16_t port = 0;               // 0: any free port
  bool loopback() const;
  // "127.0.0.1:8080", "[::1]:8080".
  std::string text(uint16_t bound_port) const;
};

// Parses "PORT", ":PORT", "HOST:PORT" or "[IPV6]:PORT". Throws UsageError naming the problem.
WebAddress parse_web_address(const std::string& spec);

// Whether a request's Host header names this server: an IP address or localhost, or the host
// the server was started with, and the port it listens on (left out for port 80, as browsers
// do for the scheme's default).
bool host_allowed(std::string_view host_header, const WebAddress& addr, uint16_t port);
// Whether a WebSocket request's Origin is the page this server serves under that Host. An
// absent Origin (not a browser) is allowed.
bool origin_allowed(std::string_view origin, std::string_view host_header);

}  // namespace ev40
