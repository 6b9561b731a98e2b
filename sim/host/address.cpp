#include "host/address.h"

#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "host/input_error.h"

namespace ev40 {

bool is_ip_address(const std::string& s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(s, ec);
  return !ec;
}

bool parse_port(std::string_view s, uint16_t& out) {
  // With at most five digits the sum stays within 99999 and cannot overflow, so the range check
  // after the loop sees the true value: 65536 is refused there, 000080 here for its length.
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

// `port` views the characters of `s`, which must outlive it; `host` is a copy, and may already
// have changed when false is returned.
bool split_host_port(std::string_view s, std::string& host, std::string_view& port) {
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    // In "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at 6.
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
  // Replaced before the literal check, which would refuse a name.
  if (equal_nocase(a.host, "localhost")) a.host = "127.0.0.1";
  if (!is_ip_address(a.host)) throw UsageError("--web: '" + a.host + "' is not an IP address (give one, or localhost)");
  return a;
}

GdbAddress parse_gdb_address(const std::string& spec) {
  const auto bad = [&spec](const char* why) { return UsageError("--gdb " + spec + ": " + why); };
  GdbAddress a;
  std::string port = spec;
  if (!spec.empty() && spec.front() == '[') {
    const size_t close = spec.find(']');
    if (close == std::string::npos || close + 1 >= spec.size() || spec[close + 1] != ':')
      throw bad("expected [ADDRESS]:PORT, the port after the brackets");
    a.host = spec.substr(1, close - 1);
    if (a.host.empty()) throw bad("expected [HOST:]PORT");
    port = spec.substr(close + 2);
  } else if (const size_t colon = spec.rfind(':'); colon != std::string::npos) {
    const std::string host = spec.substr(0, colon);
    if (host.find(':') != std::string::npos) throw bad("an IPv6 address goes in brackets: [ADDRESS]:PORT");
    if (!host.empty()) a.host = host;  // ":PORT", as GDB's own `target remote :PORT`
    port = spec.substr(colon + 1);
  }
  if (!parse_port(port, a.port)) throw bad("the port must be a number from 0 to 65535");
  return a;
}

std::string GdbAddress::text(uint16_t p) const {
  // In a parsed address a colon can only have come from the bracketed form, so the brackets go
  // back on: ::1 with 2345 gives [::1]:2345.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(p);
}

}  // namespace ev40
