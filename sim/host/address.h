// The addresses the views that serve a socket listen on: --web [HOST:]PORT and
// --gdb [HOST:]PORT, and the pieces of host:port text both they and the browser view's Host
// checks read.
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

struct GdbAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (the one chosen is printed)
  // "HOST:PORT", an IPv6 host in brackets, for `port` (the one asked for or the one chosen).
  std::string text(uint16_t port) const;
};
// Parses "PORT", ":PORT", "HOST:PORT" or "[IPV6]:PORT". Throws UsageError naming --gdb.
GdbAddress parse_gdb_address(const std::string& spec);

// Whether `s` is an IPv4 or IPv6 address literal.
bool is_ip_address(const std::string& s);
// A port number, 0-65535, in decimal digits.
bool parse_port(std::string_view s, uint16_t& out);
// Splits "name:port" or "[v6]:port" into the host (brackets removed) and the port text.
bool split_host_port(std::string_view s, std::string& host, std::string_view& port);
// ASCII letters compared without regard to case (host names, URL schemes).
bool equal_nocase(std::string_view a, std::string_view b);

}  // namespace ev40
