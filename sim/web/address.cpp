#include "web/address.h"

#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "cli/options.h"

namespace ev40 {

namespace {

bool is_ip(const std::string& s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(s, ec);
  return !ec;
}

bool parse_port(std::string_view s, uint16_t& out) {
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// Splits "name:port" or "[v6]:port" into the host (brackets removed) and the port text.
bool split_host_port(std::string_view s, std::string& host, std::string_view& port) {
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = std::string(s.substr(1, close - 1));
    port = s.substr(close + 2);
    return true;
  }
  const size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(s.substr(0, colon));
  if (host.find(':') != std::string::npos) return false;  // a bare IPv6 address needs brackets
  port = s.substr(colon + 1);
  return true;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool WebAddress::loopback() const {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

std::string WebAddress::text(uint16_t bound_port) const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(bound_port);
}

WebAddress parse_web_address(const std::string& spec) {
  WebAddress a;
  std::string_view port = spec;
  if (spec.find(':') != std::string::npos) {
    std::string host;
    if (!split_host_port(spec, host, port)) throw UsageError("--web: bad address '" + spec + "' (expected [HOST:]PORT)");
    if (!host.empty()) a.host = host;
  }
  if (!parse_port(port, a.port)) throw UsageError("--web: bad port in '" + spec + "' (expected 0-65535)");
  if (equal_nocase(a.host, "localhost")) a.host = "127.0.0.1";
  if (!is_ip(a.host)) throw UsageError("--web: '" + a.host + "' is not an IP address (give one, or localhost)");
  return a;
}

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
  return is_ip(host) || equal_nocase(host, "localhost") || equal_nocase(host, addr.host);
}

bool origin_allowed(std::string_view origin, std::string_view host_header) {
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  return origin.size() == kScheme.size() + host_header.size() && equal_nocase(origin.substr(0, kScheme.size()), kScheme) &&
         equal_nocase(origin.substr(kScheme.size()), host_header);
}

}  // namespace ev40
