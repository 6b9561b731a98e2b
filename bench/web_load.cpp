// The browser view under load, as figures (not a test):
//
//   1. memory over a long session: `ev40sim run cajas.elf --web` at "as fast as possible" with
//      TABS tabs watching (each reads everything it is sent), one of them downloading the
//      session's sound (GET /sound.wav, read whole) every DOWNLOAD_EVERY of board time, until
//      MINUTES of board time; the board's resident memory sampled every 100 ms of host time;
//   2. the pace one tab sees while another floods: the board at 1×, one tab counting the state
//      messages and the simulated time they show, for SECONDS of host time alone and SECONDS
//      while a second tab sends commands as fast as the kernel takes them.
//
//   web_load EV40SIM CAJAS_ELF ASSETS_DIR [--minutes 120] [--tabs 8] [--download-every 600]
//            [--seconds 5]
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/web_board.h"

namespace {

using namespace std::chrono_literals;
using webtest::Board;
using webtest::Clock;
using webtest::Conn;
using webtest::Tab;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "web_load: %s\n", why.c_str());
  std::exit(1);
}

// GET /sound.wav read to its end; its size in bytes.
uint64_t download(const Board& b) {
  Conn c(b.port);
  c.send("GET /sound.wav HTTP/1.1\r\nHost: " + b.host() + "\r\nConnection: close\r\n\r\n");
  if (c.status() != 200) fail("the sound download was refused");
  uint64_t bytes = c.received().size() - (c.received().find("\r\n\r\n") + 4);
  c.received().clear();
  while (c.fill(1000ms) && !c.ended()) {
    bytes += c.received().size();
    c.received().clear();
  }
  return bytes;
}

void long_session(const std::string& sim, const std::string& elf, const std::string& assets, double minutes, int tabs,
                  double download_every) {
  Board b(sim, elf, assets);
  std::vector<std::unique_ptr<Tab>> watching;
  for (int i = 0; i < tabs; ++i) watching.push_back(std::make_unique<Tab>(b));
  const double rss0 = b.rss_mib();
  watching[0]->send(R"({"speed":0})");
  std::atomic<double> peak{rss0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), b.rss_mib());
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto t0 = Clock::now();
  double next = download_every, longest = 0;
  uint64_t largest = 0;
  int downloads = 0;
  while (watching[0]->seconds() < minutes * 60) {
    if (watching[0]->seconds() >= next) {
      const auto d0 = Clock::now();
      largest = std::max(largest, download(b));
      longest = std::max(longest, std::chrono::duration<double>(Clock::now() - d0).count());
      ++downloads;
      next += download_every;
    }
    std::this_thread::sleep_for(10ms);
  }
  const double host = std::chrono::duration<double>(Clock::now() - t0).count();
  const double end_rss = b.rss_mib();
  done = true;
  sampler.join();
  std::printf("long session: %.0f min of board time in %.1f s at \"as fast as possible\", %d tabs, %d downloads "
              "(largest %.1f MiB, slowest %.2f s)\n",
              watching[0]->seconds() / 60, host, tabs, downloads, largest / 1048576.0, longest);
  std::printf("  board's RSS: %.1f MiB at the start, %.1f MiB at most, %.1f MiB at the end\n", rss0, peak.load(),
              end_rss);
}

void pace_under_flood(const std::string& sim, const std::string& elf, const std::string& assets, double seconds) {
  Board b(sim, elf, assets);
  Tab watcher(b);
  for (const auto end = Clock::now() + 10s; watcher.states() == 0 && Clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  const auto measure = [&](const char* what, bool flooded) {
    // A key let go that no tab holds: a valid command that changes nothing.
    std::unique_ptr<webtest::Flood> flood;
    if (flooded) flood = std::make_unique<webtest::Flood>(b, R"({"key":"0","down":false})");
    const double s0 = watcher.seconds();
    const uint64_t n0 = watcher.states();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double ds = watcher.seconds() - s0;
    const uint64_t dn = watcher.states() - n0;
    std::printf("  %s: %.2f s of board time in %.1f s, %.1f states/s", what, ds, seconds, dn / seconds);
    if (flood) std::printf("; the flood sent %.0f k commands/s", flood->sent() / seconds / 1000);
    std::printf("\n");
  };
  std::printf("pace seen by one tab, board at 1x:\n");
  measure("alone", false);
  measure("while another tab floods", true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: web_load EV40SIM CAJAS_ELF ASSETS_DIR [--minutes M] [--tabs N] [--download-every S] "
                 "[--seconds S]\n");
    return 2;
  }
  double minutes = 120, download_every = 600, seconds = 5;
  int tabs = 8;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (o == "--minutes") minutes = v;
    else if (o == "--tabs") tabs = int(v);
    else if (o == "--download-every") download_every = v;
    else if (o == "--seconds") seconds = v;
    else {
      std::fprintf(stderr, "web_load: unknown option '%s'\n", o.c_str());
      return 2;
    }
  }
  if (tabs < 1 || minutes <= 0 || download_every <= 0 || seconds <= 0) {
    std::fprintf(stderr, "web_load: the figures must be positive\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  try {
    long_session(argv[1], argv[2], argv[3], minutes, tabs, download_every);
    pace_under_flood(argv[1], argv[2], argv[3], seconds);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
