#include "web/address.h"

namespace ev40 {

bool host_allowed(std::string_view host_header, const WebAddress& addr, uint16_t port) {
  std::string host;
  std::string_view port_text;
  uint16_t p;
  // Browsers leave the scheme's default port out: "127.0.0.1" and "[::1]" mean port 80.
  const bool bare = host_header.empty() || (host_header[0] == '[' ? host_header.back() == ']'
                                                                   : host_header.find(':') == std::string_view::npos);
  if (bare && !host_header.empty()) {
    host = std::string(host_header[0] == '[' ? host_header.substr(1, host_header.size() - 2) : host_header);
    p = 80;
  } else if (!split_host_port(host_header, host, port_text) || !parse_port(port_text, p)) {
    return false;
  }
  if (p != port || host.empty()) return false;
  // An address literal cannot be rebound to this machine by someone else's DNS; a name can,
  // unless it is the one the server was started with or localhost.
  return is_ip_address(host) || equal_nocase(host, "localhost") || equal_nocase(host, addr.host);
}

bool origin_allowed(std::string_view origin, std::string_view host_header) {
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  return origin.size() == kScheme.size() + host_header.size() && equal_nocase(origin.substr(0, kScheme.size()), kScheme) &&
         equal_nocase(origin.substr(kScheme.size()), host_header);
}

}  // namespace ev40
