// The browser view's server under careless and hostile clients, driven by raw sockets: a tab
// that floods commands, handshakes sent all at once, half-open connections (slowloris), a
// download that is not read, a tab that stops reading. The server runs in its own thread as
// the board's loop runs it: a turn, a tick of the "board", a turn that serves for a moment.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "web/diagnostic_lines.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
using ev40::WebServer;
using webtest::Clock;
using webtest::Conn;

// A server on 127.0.0.1 with a stand-in for the board: every tenth turn it tells the tabs its
// tick ({"tick":N}), so a tab sees whether the loop goes on.
class Served {
 public:
  explicit Served(const ev40::WebLimits& limits = {}) {
    WebServer::Handlers h;
    h.on_text = [this](WebServer::ClientId, const std::string&) { ++texts; };
    h.on_download = [this](std::string_view path) -> std::optional<WebServer::Download> {
      if (path != "/big.bin" || !download_size) return std::nullopt;
      return WebServer::Download{"application/octet-stream", "big.bin", download_size,
                                 [this](uint64_t at, char* out, size_t n) {
                                   for (size_t i = 0; i < n; ++i) out[i] = pattern(at + i);
                                   for (uint64_t e = at + n, m = read_to; e > m && !read_to.compare_exchange_weak(m, e);) {
                                   }
                                 }};
    };
    server_ = std::make_unique<WebServer>(ev40::parse_web_address("127.0.0.1:0"), h,
                                          [this](const std::string& l) {
                                            std::lock_guard<std::mutex> g(m_);
                                            lines_.push_back(l);
                                          },
                                          limits);
    port = server_->port();
  }
  ~Served() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        server_->poll();
        if (++turns % 10 == 0) server_->broadcast("{\"tick\":" + std::to_string(turns) + "}", false);
        if (push_bytes) server_->broadcast(std::string(push_bytes, 'x'), true);
        server_->serve_until(Clock::now() + 1ms);
        if (slice.count()) std::this_thread::sleep_for(slice);
      }
    });
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string lines() {
    std::lock_guard<std::mutex> g(m_);
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  static char pattern(uint64_t at) { return char((at * 2654435761u) >> 13); }

  uint16_t port = 0;
  std::atomic<uint64_t> texts{0}, turns{0};
  std::atomic<size_t> push_bytes{0};      // a message this big goes to every tab each turn
  std::atomic<uint64_t> download_size{0};  // GET /big.bin serves this many bytes
  std::atomic<uint64_t> read_to{0};        // how far the download has been read for sending
  std::chrono::milliseconds slice{0};      // host time the stand-in board runs between two turns

 private:
  std::unique_ptr<WebServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> lines_;
};

template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds timeout = 20s) {
  const auto end = Clock::now() + timeout;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

uint64_t tick_of(const Conn::Frame& f) {
  const size_t at = f.payload.find("\"tick\":");
  return at == std::string::npos ? 0 : std::stoull(f.payload.substr(at + 7));
}

std::string get(const std::string& host, const std::string& path = "/", const char* more = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + more + "\r\n";
}

TEST(WebServer, OneTabFloodingCommandsLeavesTheLoopAndTheOtherTabsTheirPace) {
  Served s;
  s.start();
  Conn watcher(s.port), flooder(s.port);
  ASSERT_TRUE(watcher.open_socket(s.host()));
  ASSERT_TRUE(flooder.open_socket(s.host()));
  std::atomic<bool> done{false};
  std::thread flood([&] {
    std::string batch;
    for (int i = 0; i < 4096; ++i) batch += Conn::text_frame(R"({"speed":1})");
    while (!done && flooder.send(batch)) {
    }
  });
  ASSERT_TRUE(eventually([&] { return s.texts > 20000; })) << "the flood is read";
  // While it goes on, the loop keeps turning: the watcher sees the ticks go by.
  uint64_t first = 0, last = 0;
  for (const auto end = Clock::now() + 20s; Clock::now() < end && last < first + 500;) {
    const std::optional<Conn::Frame> f = watcher.next_frame(1s);
    if (!f || !tick_of(*f)) continue;
    last = tick_of(*f);
    if (!first) first = last;
  }
  const uint64_t read = s.texts;
  done = true;
  ::shutdown(flooder.fd(), SHUT_RDWR);
  flood.join();
  EXPECT_GE(last, first + 500) << "turns seen by the other tab while one floods";
  EXPECT_GT(read, 20000u);
}

TEST(WebServer, HandshakesSentAtOnceCannotPassTheTabLimit) {
  ev40::WebLimits limits;
  limits.tabs = 4;
  Served s(limits);
  s.start();
  // Ten handshakes all but their last line ends, then those all at once: the server reads the
  // ten requests together, before it has answered any.
  std::vector<Conn> tabs;
  for (int i = 0; i < 10; ++i) {
    tabs.emplace_back(s.port);
    ASSERT_TRUE(tabs.back().upgrade_request(s.host(), /*finished=*/false));
  }
  const uint64_t t0 = s.turns;
  ASSERT_TRUE(eventually([&] { return s.turns > t0 + 20; }));
  for (Conn& c : tabs) ASSERT_TRUE(c.send("\r\n"));
  int open = 0, refused = 0;
  for (Conn& c : tabs) {
    const int status = c.status();
    open += status == 101;
    refused += status == 503;
  }
  EXPECT_EQ(open, 4);
  EXPECT_EQ(refused, 6);
  // Closed tabs make room again.
  tabs.clear();
  EXPECT_TRUE(eventually([&] {
    Conn c(s.port);
    return c.upgrade_request(s.host()) && c.status() == 101;
  }));
}

TEST(WebServer, OnePeerHoldsItsShareOfTheTabsAndTheOthersStillFindRoom) {
  ev40::WebLimits limits;
  limits.tabs = 5;
  limits.tabs_per_peer = 3;
  Served s(limits);
  s.start();
  const auto open_tab = [&](std::vector<Conn>& into, const char* from) {
    into.emplace_back(s.port, from);
    return into.back().upgrade_request(s.host()) ? into.back().status() : -1;
  };
  std::vector<Conn> greedy, others;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(open_tab(greedy, "127.0.0.2"), 101) << "tab " << i;
  // Past its share the peer is told why, in words it can show.
  ASSERT_EQ(open_tab(greedy, "127.0.0.2"), 503);
  EXPECT_NE(greedy.back().read_until([](const std::string& got) {
    return got.find("your address") != std::string::npos;
  }).find("\r\n\r\ntoo many tabs from your address\n"), std::string::npos) << greedy.back().received();
  EXPECT_NE(s.lines().find("refused a WebSocket: 3 tabs from 127.0.0.2 are watching already"), std::string::npos)
      << s.lines();
  // Another peer takes the places left; then the server is full for everyone.
  EXPECT_EQ(open_tab(others, "127.0.0.3"), 101);
  EXPECT_EQ(open_tab(others, "127.0.0.4"), 101);
  EXPECT_EQ(open_tab(others, "127.0.0.4"), 503);
  EXPECT_NE(others.back().read_until([](const std::string& got) {
    return got.find("tabs\n") != std::string::npos;
  }).find("\r\n\r\ntoo many tabs\n"), std::string::npos) << others.back().received();
  // A tab the greedy peer closes gives its place back to it.
  greedy.front().close();
  EXPECT_TRUE(eventually([&] {
    std::vector<Conn> again;
    return open_tab(again, "127.0.0.2") == 101;
  }));
}

TEST(WebServer, HalfOpenConnectionsFromOnePeerLeaveTheOthersServed) {
  Served s;  // the product's limits
  s.start();
  // Slowloris from 127.0.0.2: requests begun and never finished, 64 of them.
  const auto half_open = [&](const char* from, int n, std::vector<Conn>& into) {
    for (int i = 0; i < n; ++i) {
      into.emplace_back(s.port, from);
      into.back().send("GET / HTTP/1.1\r\nHost: ");
    }
  };
  std::vector<Conn> slow;
  half_open("127.0.0.2", 64, slow);
  // Past its share the peer is told the server is busy; the rest hang on as it wants.
  int busy = 0;
  ASSERT_TRUE(eventually([&] {
    busy = 0;
    for (Conn& c : slow) {
      c.fill(0ms);
      busy += c.received().rfind("HTTP/1.1 503 ", 0) == 0;
    }
    return busy == 64 - 16;
  })) << busy << " of 64 refused";
  // Another client is served at once.
  Conn browser(s.port);
  ASSERT_TRUE(browser.send(get(s.host(), "/", "Connection: close\r\n")));
  EXPECT_EQ(browser.status(), 200);
  browser.read_until([](const std::string&) { return false; });  // to its end: the server closed it
  EXPECT_TRUE(browser.ended());

  // Four peers holding their shares fill the server: the next one is told so.
  half_open("127.0.0.3", 16, slow);
  half_open("127.0.0.4", 16, slow);
  half_open("127.0.0.5", 16, slow);
  EXPECT_TRUE(eventually([&] {
    Conn late(s.port, "127.0.0.6");
    return late.status(5s) == 503 && late.read_until([](const std::string& got) {
      return got.find("the server has all the connections it takes") != std::string::npos;
    }).find("the server has all the connections it takes") != std::string::npos;
  }));
  EXPECT_NE(slow[20].received().find("too many connections from your address"), std::string::npos);
  EXPECT_NE(s.lines().find("refused a connection: 16 connections from 127.0.0.2 are open"), std::string::npos);
}

TEST(WebServer, AHalfOpenConnectionIsClosedAtTheHeaderTimeoutAndItsPlaceFreed) {
  ev40::WebLimits limits;
  limits.connections_per_peer = 1;
  limits.header_timeout = 200ms;
  Served s(limits);
  s.start();
  Conn slow(s.port, "127.0.0.2");
  slow.send("GET / HTTP/1.1\r\nHost: ");
  Conn second(s.port, "127.0.0.2");
  EXPECT_EQ(second.status(), 503);
  slow.read_until([](const std::string&) { return false; }, 10s);
  EXPECT_TRUE(slow.ended()) << "closed once its header was late";
  EXPECT_TRUE(eventually([&] {
    Conn again(s.port, "127.0.0.2");
    return again.send(get(s.host())) && again.status() == 200;
  }));
}

TEST(WebServer, ADownloadIsMadeAsTheClientTakesIt) {
  Served s;
  s.download_size = 256ull << 20;
  s.start();
  Conn c(s.port);
  ASSERT_TRUE(c.send(get(s.host(), "/big.bin?x=1")));
  // The client reads nothing for a hundred turns: the server has made only what the kernel's
  // buffers took, not the file.
  const uint64_t t0 = s.turns;
  ASSERT_TRUE(eventually([&] { return s.turns > t0 + 100; }));
  EXPECT_LT(s.read_to.load(), 32ull << 20);

  ASSERT_EQ(c.status(), 200);
  std::string& in = c.received();
  const size_t body = in.find("\r\n\r\n") + 4;
  const std::string header = in.substr(0, body);
  EXPECT_NE(header.find("Content-Length: 268435456\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Content-Disposition: attachment; filename=\"big.bin\"\r\n"), std::string::npos) << header;
  // Then the whole file, byte for byte.
  in.reserve(body + s.download_size);
  c.read_until([&](const std::string& got) { return got.size() >= body + s.download_size; }, 60s);
  ASSERT_EQ(in.size(), body + s.download_size);
  for (uint64_t i = 0; i < s.download_size; ++i)
    if (in[body + i] != Served::pattern(i)) FAIL() << "byte " << i << " differs";
  // The connection serves on after it.
  in.clear();
  ASSERT_TRUE(c.send(get(s.host(), "/nothing-here")));
  EXPECT_EQ(c.status(), 404);
}

// Tabs closed as a browser closes them, the closing frame sent and the connection closed at
// once, while the board ran a slice: ordinary ends, worth no line on stderr.
TEST(WebServer, TabsClosedByTheirBrowserEndWithoutALine) {
  Served s;
  s.slice = 20ms;
  s.start();
  const std::string close_frame("\x88\x82\0\0\0\0\x03\xe8", 8);  // code 1000, masked with zeros
  for (int i = 0; i < 8; ++i) {
    Conn c(s.port);
    ASSERT_TRUE(c.open_socket(s.host()));
    ASSERT_TRUE(c.send(close_frame));
  }
  // The server has dealt with them once a tab opened after them is served.
  Conn later(s.port);
  ASSERT_TRUE(later.open_socket(s.host()));
  ASSERT_TRUE(later.next_frame(5s));
  EXPECT_EQ(s.lines(), "");
}

TEST(WebServer, ATabDroppedForNotReadingIsNamedAfterAFloodOfRefusedRequests) {
  ev40::WebLimits limits;
  limits.give_up_bytes = 1 << 20;
  Served s(limits);
  s.start();
  for (int i = 0; i < 50; ++i) {
    Conn c(s.port);
    c.send(get("evil.example:" + std::to_string(s.port)));
    ASSERT_EQ(c.status(), 403);
  }
  Conn lazy(s.port);
  lazy.set_receive_buffer(4096);
  ASSERT_TRUE(lazy.open_socket(s.host()));
  s.push_bytes = 256 * 1024;
  EXPECT_TRUE(eventually([&] { return s.lines().find("not reading what it is sent") != std::string::npos; }))
      << s.lines();
  const std::string lines = s.lines();
  EXPECT_NE(lines.find("web: more than 20 refused web requests this minute"), std::string::npos);
  size_t shown = 0;
  for (size_t at = 0; (at = lines.find("refused a request for Host", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, ev40::DiagnosticLines::kPerMinute) << lines;
}

TEST(DiagnosticLines, EachKindShowsItsShareOfTheMinuteThenSaysHowManyItLeftOut) {
  std::vector<std::string> out;
  ev40::DiagnosticLines lines([&](const std::string& l) { out.push_back(l); });
  const auto refused = lines.add_kind("refused web requests");
  const auto dropped = lines.add_kind("dropped web clients");
  const Clock::time_point t0{};
  for (int i = 0; i < 25; ++i) lines.report(refused, "refused " + std::to_string(i), t0 + std::chrono::seconds(i));
  lines.report(dropped, "dropped", t0 + 30s);  // another kind: not held back by the first
  lines.report(refused, "refused late", t0 + 59s);
  lines.report(refused, "refused next minute", t0 + 61s);
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) want.push_back("refused " + std::to_string(i));
  want.push_back("web: more than 20 refused web requests this minute; the rest of the minute's are not shown");
  want.push_back("dropped");
  want.push_back("web: 6 more refused web requests were not shown");
  want.push_back("refused next minute");
  EXPECT_EQ(out, want);
}

}  // namespace
