// The browser view of the product, `ev40sim run cajas.elf --web`, under what a browser never
// sends: a tab flooding commands while another watches the board's time, and the session's
// sound fetched as a plain download while the board runs.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "web_board.h"

namespace {

using namespace std::chrono_literals;
using webtest::Board;
using webtest::Clock;
using webtest::Conn;
using webtest::Tab;

Board product() {
  return Board(harness::build_path("bin/ev40sim"), harness::build_path("firmware/cajas.elf"),
               harness::build_path("assets"));
}

// Until the tab has seen the board reach `seconds`, or `timeout` passes; the time it reached.
double wait_for_time(const Tab& tab, double seconds, std::chrono::seconds timeout = 30s) {
  for (const auto end = Clock::now() + timeout; tab.seconds() < seconds && Clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  return tab.seconds();
}

TEST(WebView, ATabFloodingCommandsLeavesTheBoardItsPace) {
  Board b = product();
  Tab watcher(b);
  ASSERT_GT(wait_for_time(watcher, 0.1), 0.1);
  // Valid commands that change nothing, each as fast as the socket takes it: a key let go that
  // no tab holds, the speed already set, a resume while the board runs.
  for (const char* command : {R"({"key":"0","down":false})", R"({"speed":1})", R"({"pause":false})"}) {
    SCOPED_TRACE(command);
    webtest::Flood flood(b, command);
    for (const auto end = Clock::now() + 10s; flood.sent() < 50000 && Clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(flood.sent(), 50000u) << "the flood is under way";
    // The board goes on at 1x while it lasts: two more seconds of it come within a generous
    // host time.
    const double t0 = watcher.seconds();
    EXPECT_GE(wait_for_time(watcher, t0 + 2), t0 + 2) << b.stderr_text();
  }
}

// Text for the serial line faster than the line takes it: what waits is bounded (the rest is
// dropped, saying so), not queued, and kept in the history, for as long as the tab sends.
TEST(WebView, SerialTextFasterThanTheLineTakesItIsBounded) {
  Board b = product();
  Tab watcher(b);
  ASSERT_GT(wait_for_time(watcher, 0.1), 0.1);
  const double before = b.rss_mib();
  {
    webtest::Flood flood(b, R"({"uart":")" + std::string(900, 'x') + R"("})");
    // Some 18 MB of text, half an hour of the line.
    for (const auto end = Clock::now() + 30s; flood.sent() < 20000 && Clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(flood.sent(), 20000u) << "the flood is under way";
  }
  EXPECT_LT(b.rss_mib(), before + 32) << "resident memory grew from " << before << " MiB";
  EXPECT_NE(b.stderr_text().find("web: dropped a message: the serial line has "), std::string::npos) << b.stderr_text();
}

TEST(WebView, TheSoundDownloadIsTheSessionSoFar) {
  Board b = product();
  Tab watcher(b);
  // Ten minutes of board time as fast as it goes: a file of some 75 MB, more than a tab's
  // queue may hold.
  watcher.send(R"({"speed":0})");
  ASSERT_GE(wait_for_time(watcher, 600, 120s), 600);
  watcher.send(R"({"pause":true})");
  // The board runs on until the command is taken: the time of the first paused state is where
  // it stopped.
  for (const auto end = Clock::now() + 30s; !watcher.paused() && Clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(watcher.paused());
  const double paused_at = watcher.seconds();
  Conn c(b.port);
  ASSERT_TRUE(c.send("GET /sound.wav HTTP/1.1\r\nHost: " + b.host() + "\r\nConnection: close\r\n\r\n"));
  ASSERT_EQ(c.status(), 200);
  const std::string& in = c.read_until([](const std::string&) { return false; });
  ASSERT_TRUE(c.ended());
  const size_t body = in.find("\r\n\r\n") + 4;
  EXPECT_NE(in.find("Content-Type: audio/wav\r\n"), std::string::npos);
  EXPECT_NE(in.find("Content-Disposition: attachment; filename=\"ev40sim-sound.wav\"\r\n"), std::string::npos);
  const std::string wav = in.substr(body);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  uint32_t rate, data;
  std::memcpy(&rate, wav.data() + 24, 4);
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(rate, 31250u);
  EXPECT_EQ(wav.size(), 44u + data);
  // Every frame of the session up to the pause, silence included.
  const double seconds = data / 4 / 31250.0;
  EXPECT_NEAR(seconds, paused_at, 0.05);

}

}  // namespace
