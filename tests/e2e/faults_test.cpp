// What goes wrong in a shop, put to the product on the simulated board: a watchdog reset in the
// middle of an announcement, assets missing or cut short, the console's input flooded, a key
// held for minutes, keys pressed while the board starts, and the event queue full for a long
// time. Each test says what the product does, and that it works normally afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checkout.h"
#include "soc/watchdog.h"

namespace {

using namespace e2e;

class Faults : public Checkout {
 protected:
  // Waits for the welcome and the wait picture shown after `since`.
  void restarted(Picos since) {
    const auto shown_since = [&](const char* name) {
      return !pictures.empty() && pictures.back().name == name && pictures.back().t >= since;
    };
    for (int i = 0; i < 1000 && !shown_since("BIENVENIDOS"); ++i) sim.run_for(0.01);
    ASSERT_TRUE(shown_since("BIENVENIDOS")) << "no welcome picture after the restart";
    for (int i = 0; i < 1000 && !shown_since("ESPERE"); ++i) sim.run_for(0.01);
    ASSERT_TRUE(shown_since("ESPERE")) << "no wait picture after the restart";
  }

  // Every console line since `t` is one of the main loop's own.
  void expect_only_event_lines(Picos t) {
    std::istringstream in(console_since(t));
    for (std::string line; std::getline(in, line);) EXPECT_TRUE(is_event_line(line)) << "'" << line << "'";
  }

  void waiting_for_sound() {
    for (int i = 0; i < 600 && !sound_playing(); ++i) sim.run_for(0.005);
    ASSERT_TRUE(sound_playing()) << "no announcement began";
  }
};

// The watchdog bites while checkout 3 is announced. The board restarts from its boot ROM, the
// image is copied again, and the product starts as after power-on: welcome, wait picture, every
// checkout closed. It then works normally.
TEST_F(Faults, WatchdogResetDuringAnAnnouncementRestartsCleanly) {
  ASSERT_NO_FATAL_FAILURE(start());
  play(keys("A 2 2"));
  play_group(keys("E"));
  ASSERT_NO_FATAL_FAILURE(waiting_for_sound());
  sim.run_for(0.5);
  const Picos bite = sim.now();
  using W = ev40::Watchdog;
  sim.set_reg(W::kBase + W::WTDAT, 100);
  sim.set_reg(W::kBase + W::WTCNT, 100);
  sim.set_reg(W::kBase + W::WTCON, 0x21);  // running, reset on time-out, 100 counts of mclk/16
  ASSERT_NO_FATAL_FAILURE(restarted(bite));

  ASSERT_EQ(sim.events_of("board").size(), 1u) << "one reset";
  EXPECT_FALSE(sound.front().open);
  EXPECT_LT(sound.front().end, bite + ev40::seconds_to_picos(0.01)) << "the announcement stops with the reset";
  EXPECT_EQ(libres(), 0u);
  EXPECT_EQ(espera(), 0u);
  const Picos again = sim.now();
  play(keys("B | A 5 5 E"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(again), report("cccccccccc", false) + abre(6) + libre(6) + kEspera);
  EXPECT_EQ(sounds_since(again), Names{"GRABACION5"});
  EXPECT_EQ(pictures_since(again), (Names{"CINCO", "ESPERE"}));
  expect_table_consistent();
}

// A copy of the product's assets with checkout 1's picture missing and its announcement cut to
// a quarter.
class DamagedAssets : public Faults {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ev40-damaged-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  DamagedAssets() {
    const std::filesystem::path from = harness::build_path("assets");
    std::filesystem::create_directories(dir);
    const auto copy = [&](const std::string& file) {
      std::filesystem::copy_file(from / file, dir / file, std::filesystem::copy_options::overwrite_existing);
    };
    copy("manifest.txt");
    const auto manifest = ev40::parse_manifest(from.string(), "manifest.txt", [&] {
      std::ifstream f(from / "manifest.txt");
      return std::string(std::istreambuf_iterator<char>(f), {});
    }());
    for (const auto& e : manifest) {
      copy(e.file);
      if (e.addr == kPictures[0].addr) std::filesystem::remove(dir / e.file), missing = e.file;
      if (e.addr == kRecordings[0].addr) std::filesystem::resize_file(dir / e.file, kRecordings[0].bytes / 4), cut = e.file;
    }
    assets_dir = dir.string();
  }
  ~DamagedAssets() override { std::filesystem::remove_all(dir); }
  std::string missing, cut;
};

// The loader names both files in one line each and places the rest. Checkout 1's assignment
// shows its digit, a black screen where its picture is missing (empty memory reads as a picture
// of darkest pixels) and plays the quarter that is there, then silence; checkout 2's is whole.
TEST_F(DamagedAssets, NamedInOneLineEachAndTheProductShowsWhatItCan) {
  ASSERT_EQ(sim.diagnostics().size(), 2u);
  EXPECT_NE(sim.diagnostics()[0].find(missing + ": cannot open"), std::string::npos) << sim.diagnostics()[0];
  EXPECT_NE(sim.diagnostics()[1].find(cut + ": truncated, 33600 of 134400 bytes"), std::string::npos)
      << sim.diagnostics()[1];
  ASSERT_NO_FATAL_FAILURE(start());
  play(keys("A 0 0 A 1 1"));
  play_group(keys("E"));
  ASSERT_NO_FATAL_FAILURE(waiting_for_sound());
  sim.run_for(0.3);
  const Levels& panel = sim.board().lcd().levels();
  EXPECT_EQ(std::count(panel.begin(), panel.end(), 15), long(panel.size())) << "not a black screen";
  settle();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(t0), abre(1) + libre(1) + abre(2) + libre(2) + kEspera);
  EXPECT_EQ(segs_since(t0), "A-0-0-A-1-1-E-1-2-");
  ASSERT_EQ(sound.size(), 2u);
  const auto& first = sound[0].bytes;
  const auto& whole = assets().pcm.at("GRABACION0");
  ASSERT_EQ(first.size(), whole.size()) << "the announcement plays its full length";
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + whole.size() / 4, first.begin()));
  EXPECT_EQ(std::count(first.begin() + first.size() / 4, first.end(), 0), long(first.size() * 3 / 4));
  EXPECT_EQ(sound_name(sound[1]), "GRABACION1");
  EXPECT_EQ(pictures_since(t0), (Names{"ESPERE", "UNO", "ESPERE"}));
}

// 64 KiB arrive on the console's input while keys are used: the product does not read its
// console, nothing breaks, every line is as it should be.
TEST_F(Faults, UartInputFloodChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  sim.board().uart0().feed(std::string(64 * 1024, 'x'));
  play(keys("A 2 2 E | B"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(t0), abre(3) + libre(3) + kEspera + report("ccoccccccc", true));
  expect_only_event_lines(t0);
  EXPECT_EQ(sounds_since(t0), Names{"GRABACION2"});
}

}  // namespace

namespace {

// Minutes of board time: without the guard, so that fast-forward skips the idle passes.
class LongFaults : public Faults {
 protected:
  LongFaults() { guarded = false; }
};

// A key held down for three minutes gives one event, echoed once; the next key is taken as
// usual once it is let go.
TEST_F(LongFaults, KeyHeldForMinutesIsOneEvent) {
  ASSERT_NO_FATAL_FAILURE(start());
  play_group({{7, 0.1, 180.0}, {8, 180.5, 0.08}});
  while (!sim.keys().done()) sim.run_for(1.0);
  settle();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(t0), cerrada(8) + cerrada(9));
  EXPECT_EQ(segs_since(t0), "7-8-");
  EXPECT_GT(sim.seconds(), 180.0);
}

// Keys pressed while the board starts, before the keypad is set up, are not seen: one let go
// before, and one held from before until into the welcome picture (there is no press edge once
// the keypad listens). The first press after that is taken as usual.
TEST_F(Faults, KeysBeforeTheKeypadIsReadyAreIgnored) {
  const double t = sim.seconds();
  sim.keys().load({ev40::key_press(3, t + 0.01, 0.05), ev40::key_press(5, t + 0.1, 1.0)});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(sim.keys().done());
  ASSERT_GT(ev40::picos_to_seconds(t_welcome), t + 0.1) << "the keys did not fall before the welcome picture";
  play(keys("A 2 2"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(0).substr(console0), abre(3) + libre(3));
  EXPECT_EQ(segs_since(0), "A-2-2-");
}

// Every checkout free, then the queue made full: customers waiting, then 254 status requests.
// For twenty seconds the main loop takes one event per pass and each pass also announces a
// checkout, while key B (another status request) is pressed five times a second: a press that
// finds a free slot is queued, the others are dropped without a sign. The queue never exceeds
// its capacity, every line is a whole one of the product's, and once drained the product works
// as usual.
TEST_F(LongFaults, QueueFullForSecondsDropsKeysAndRecovers) {
  ASSERT_NO_FATAL_FAILURE(start());
  play(keys("D"));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(libres(), 10u);
  const Picos t_fill = sim.now();
  std::vector<uint8_t> events;
  for (int i = 0; i < 256; ++i) events.insert(events.end(), {0, 0, 0, 1, 1, 1, 0, uint8_t(i ? 6 : 4), 0});
  sim.set_bytes(efifo(), events);
  sim.set_u16(efifo() + 2304, 0);
  sim.set_u16(efifo() + 2306, 0);
  sim.set_u16(efifo() + 2308, 255);
  sim.set_u16(efifo() + 2304, 255);

  constexpr int kPresses = 80;
  std::vector<Press> presses;
  for (int i = 0; i < kPresses; ++i) presses.push_back({0xB, 0.2 + 0.2 * i, 0.06});
  play_group(presses);
  uint16_t most = 0;
  while (!sim.keys().done()) {
    sim.run_for(0.01);
    most = std::max(most, queue_size());
  }
  EXPECT_EQ(most, 255);
  settle();
  ASSERT_FALSE(HasFatalFailure());
  expect_only_event_lines(t_fill);
  const std::string log = console_since(t_fill);
  int reports = 0;
  for (size_t at = log.find("estado de cajas"); at != std::string::npos; at = log.find("estado de cajas", at + 1)) ++reports;
  const int taken = reports - 254;
  EXPECT_GE(taken, 9) << "a slot frees at every pass";
  EXPECT_LT(taken, kPresses) << "no press was dropped";
  EXPECT_EQ(sounds_since(t_fill), assignments(0, 9));
  RecordProperty("presses_taken", taken);

  const Picos again = sim.now();
  play(keys("C 4 | A 4 4"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(again), cierra(5) + abre(5) + libre(5));
  EXPECT_EQ(sounds_since(again), (Names{"CIERRE5", "GRABACION4"}));
}

}  // namespace
