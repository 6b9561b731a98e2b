// --web's address, and which requests the server takes for its own page's: the Host header of
// every request and the Origin of a WebSocket.
#include <gtest/gtest.h>

#include "host/input_error.h"
#include "web/address.h"

namespace {

using ev40::WebAddress;

// One row of the parsing table: the text given to --web, then the host, port and loopback answer
// expected from it.
struct AddressCase {
  const char* spec;
  const char* host;
  uint16_t port;
  bool loopback;
};

TEST(WebAddress, ParsesPortHostAndBrackets) {
  const AddressCase cases[] = {
      {"8080", "127.0.0.1", 8080, true},    {":0", "127.0.0.1", 0, true},
      {"localhost:80", "127.0.0.1", 80, true}, {"LocalHost:80", "127.0.0.1", 80, true},
      {"0.0.0.0:9000", "0.0.0.0", 9000, false}, {"[::1]:65535", "::1", 65535, true},
      {"192.168.1.5:1", "192.168.1.5", 1, false},
  };
  for (const auto& c : cases) {
    const WebAddress a = ev40::parse_web_address(c.spec);
    EXPECT_EQ(a.host, c.host) << c.spec;
    EXPECT_EQ(a.port, c.port) << c.spec;
    EXPECT_EQ(a.loopback(), c.loopback) << c.spec;
  }
  // text() has to put back the brackets that parsing took off, since in "::1:80" the port could
  // not be told from the address.
  EXPECT_EQ(ev40::parse_web_address("[::1]:80").text(80), "[::1]:80");
}

TEST(WebAddress, RefusesMalformedOnesNamingTheProblem) {
  // Each spec comes with a piece of the message it must cause. "-1" has no colon and so counts as
  // a port, and "65536" is one past the range.
  const std::pair<const char*, const char*> cases[] = {
      {"", "bad port"},          {"65536", "bad port"},       {"80x", "bad port"},
      {"host:", "bad port"},     {"-1", "bad port"},          {"::1:80", "bad address"},
      {"[::1]80", "bad address"}, {"[::1", "bad address"},    {"example.com:80", "not an IP address"},
      {"1.2.3:80", "not an IP address"},
  };
  for (const auto& [spec, why] : cases) {
    try {
      ev40::parse_web_address(spec);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining specs are still tried.
      ADD_FAILURE() << "accepted '" << spec << "'";
    } catch (const ev40::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << spec << ": " << e.what();
      // rfind from position 0 can match only at the very start, which makes this a test of the
      // message's prefix.
      EXPECT_EQ(std::string(e.what()).rfind("--web: ", 0), 0u) << e.what();
    }
  }
}

TEST(WebAddress, HostHeaderMustNameThisServer) {
  // The port parsed here plays no part: each case passes its own, so one address serves for both
  // port 4000 and port 80.
  const WebAddress loop = ev40::parse_web_address("127.0.0.1:0");
  const WebAddress all = ev40::parse_web_address("0.0.0.0:0");
  struct Case {
    const char* host;
    const WebAddress* addr;
    uint16_t port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:4000", &loop, 4000, true},
      {"localhost:4000", &loop, 4000, true},
      {"[::1]:4000", &loop, 4000, true},
      {"127.0.0.1:4001", &loop, 4000, false},     // another port: another server
      {"127.0.0.1", &loop, 4000, false},          // no port: port 80, not this one
      {"evil.example:4000", &loop, 4000, false},  // a rebound name
      {"localhost.evil.example:4000", &loop, 4000, false},
      {"192.168.1.5:4000", &all, 4000, true},     // an address literal cannot be rebound
      {"board.lan:4000", &all, 4000, false},
      {"", &loop, 4000, false},
      // On port 80 a browser sends the Host without its port.
      {"127.0.0.1", &loop, 80, true},
      {"localhost", &loop, 80, true},
      {"LOCALHOST", &loop, 80, true},
      {"[::1]", &loop, 80, true},
      {"127.0.0.1:80", &loop, 80, true},
      {"evil.example", &loop, 80, false},
      {"[]", &loop, 80, false},
      {"[::1", &loop, 80, false},
      {"127.0.0.1:", &loop, 80, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ev40::host_allowed(c.host, *c.addr, c.port), c.allowed) << c.host << " on port " << c.port;
}

TEST(WebAddress, OriginMustBeThePageOfThisHost) {
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:4000", true}, {"HTTP://127.0.0.1:4000", true}, {"", true},  // not a browser
      {"http://evil.example", false},  {"http://127.0.0.1:4001", false},
      {"https://127.0.0.1:4000", false}, {"http://127.0.0.1:4000.evil.example", false}, {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ev40::origin_allowed(c.origin, "127.0.0.1:4000"), c.allowed) << c.origin;
}

}  // namespace
