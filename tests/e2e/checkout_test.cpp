// The checkout system end to end: the product image with its pictures and recordings on the
// simulated board, driven by scripted key presses and judged only by what a person at the board
// would notice — the console bytes, the seven-segment digit, the two LEDs, the LCD picture and
// the sound — plus, where a key press would take hundreds of presses to reach, the event queue
// seen through the harness.
//
// Every case boots the real image with the real assets, waits for the first wait picture and
// then plays its keys. Keys written "A 2 2" are pressed 0.25 s apart and held 80 ms; "|" waits
// until the board has settled (queue empty, no sound, nothing left to assign, console quiet).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "checkout.h"

namespace {

using namespace e2e;

// ---- Key scripts and what the board shows ----

struct Case {
  const char* name;
  std::vector<Press> presses;
  bool during_welcome;  // keys from 1 s after reset, while the welcome picture shows
  std::string console;  // from the welcome picture on
  std::vector<std::string> sound;
  std::vector<std::string> pictures;
  const char* segs;  // nullptr: not checked
  const char* leds;
  double echo_after = -1;  // when given: seconds from the first key going down to its echo
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Case kCases[] = {
    {"FourLinesOfOneCheckout", keys("A 2 2 2 C 2"), false,
     abre(3) + libre(3) + ya_libre(3) + cierra(3), {"CIERRE3"}, {"ESPERE"}, "A-2-2-2-C-2-", ""},
    {"StatusAtStartUpAndAfterTheSalesPeriod", keys("B | D | B"), false,
     "estado de cajas\n"
     "***************************** \n"
     " ESTADOS DE LAS CAJAS \n"
     " Caja n\xFAmero 1:cerrada.\n"
     " Caja n\xFAmero 2:cerrada.\n"
     " Caja n\xFAmero 3:cerrada.\n"
     " Caja n\xFAmero 4:cerrada.\n"
     " Caja n\xFAmero 5:cerrada.\n"
     " Caja n\xFAmero 6:cerrada.\n"
     " Caja n\xFAmero 7:cerrada.\n"
     " Caja n\xFAmero 8:cerrada.\n"
     " Caja n\xFAmero 9:cerrada.\n"
     " Caja n\xFAmero 10:cerrada.\n"
     "no hay clientes en la cola.\n"
     "***************************** \n" +
         kRebajas + report("llllllllll", false),
     {}, {"ESPERE"}, "B-D-B-", ""},
    // Every checkout is assigned in order, one per pass, each with its number, picture and
    // announcement; the wait picture comes back after the last.
    {"SalesPeriodWithCustomersWaiting", keys("E D | B"), false,
     kEspera + kRebajas + report("oooooooooo", true), assignments(0, 9),
     Names{"ESPERE"} + checkout_pictures(0, 9) + Names{"ESPERE"}, "E-D-1-2-3-4-5-6-7-8-9-A-B-", "10 11"},
    // Checkout 10 closes while checkout 1 is announced: 9 is the last one assigned.
    {"ClosingAFreeCheckoutBeforeItsTurn", keys("E D C 9"), false,
     kEspera + kRebajas + cierra(10), Names{"GRABACION0", "CIERRE10"} + assignments(1, 8),
     Names{"ESPERE"} + checkout_pictures(0, 8) + Names{"ESPERE"}, "E-D-1C9-2-3-4-5-6-7-8-9-", "10 11"},
    {"CustomersKeyTwice", keys("E | E"), false, kEspera + kSinClientes, {}, {"ESPERE"}, "E-E-", "10 11 01 00"},
    // A command waits for its digit: other command keys are echoed and ignored, E too.
    {"CommandWaitsForItsDigit", keys("A B 4 | A 0 | C A 0 | A E 3"), false,
     abre(5) + abre(1) + cierra(1) + abre(4), {"CIERRE1"}, {"ESPERE"}, "A-B-4-A-0-C-A-0-A-E-3-", ""},
    // Repeats change nothing; closing the only free checkout leaves none to assign.
    {"RepeatedCommandsChangeNothing", keys("A 0 A 0 0 0 C 0 | C 0 1 | E"), false,
     abre(1) + ya_abierta(1) + libre(1) + ya_libre(1) + cierra(1) + ya_cerrada(1) + cerrada(2) + kEspera,
     {"CIERRE1"}, {"ESPERE"}, nullptr, "10 11"},
    // Closing time closes everything but customers still wait: a checkout opened and freed
    // afterwards is assigned at once.
    {"ClosingTimeKeepsCustomersWaiting", keys("A 3 | E | F | 3 | A 6 6"), false,
     abre(4) + kEspera + kCierre + cerrada(4) + abre(7) + libre(7), {"GRABACION6"},
     {"ESPERE", "SEIS", "ESPERE"}, "A-3-E-F-3-A-6-6-7-", "10 11"},
    {"LowestFreeCheckoutFirstOnePerPass", keys("A 6 6 A 1 1 | E"), false,
     abre(7) + libre(7) + abre(2) + libre(2) + kEspera, {"GRABACION1", "GRABACION6"},
     {"ESPERE", "UNO", "SEIS", "ESPERE"}, "A-6-6-A-1-1-E-2-7-", "10 11"},
    // The second E arrives while checkout 2 is announced: checkout 7 stays free.
    {"NoCustomersStopsTheAssignments", keys("A 6 6 A 1 1 | E E"), false,
     abre(7) + libre(7) + abre(2) + libre(2) + kEspera + kSinClientes, {"GRABACION1"},
     {"ESPERE", "UNO", "ESPERE"}, "A-6-6-A-1-1-E-2E-", "10 11 01 00"},
    // Keys during the five-second welcome wait in the queue, in order; nothing blanks their
    // echoes until the loop starts.
    {"KeysDuringTheWelcomeAreHandledAfterIt", keys("E A 4 4"), true, kEspera + abre(5) + libre(5),
     {"GRABACION4"}, {"ESPERE", "CUATRO", "ESPERE"}, "EA4-5-", "10 11"},
    {"HeldKeyIsOneEvent", {{7, 0.1, 1.5}}, false, cerrada(8), {}, {"ESPERE"}, "7-", "", 0.030},
    // Bounce while the press is being confirmed: the key is read once, 30 ms after the first
    // edge.
    {"BounceAtThePressIsOneEvent", {{7, 0.1, 0.001}, {7, 0.106, 0.003}, {7, 0.112, 0.002}, {7, 0.12, 0.15}},
     false, cerrada(8), {}, {"ESPERE"}, "7-", "", 0.030},
    // Bounce in the 100 ms after the release; the next press is taken normally.
    {"BounceAtTheReleaseIsOneEvent",
     {{7, 0.1, 0.1}, {7, 0.21, 0.01}, {7, 0.24, 0.02}, {7, 0.285, 0.01}, {8, 0.6, 0.08}}, false,
     cerrada(8) + cerrada(9), {}, {"ESPERE"}, "7-8-", ""},
    // While checkout 1 is announced (so the main loop blanks nothing): 7 is echoed; 3, released
    // before its scan, blanks the display and gives nothing; 4 then counts as 3's release and
    // gives nothing either; 5 is taken normally.
    {"ShortPressBlanksAndTheNextPressIsItsRelease",
     keys("A 0 0 E") + std::vector<Press>{{7, 1.10, 0.08}, {3, 1.35, 0.015}, {4, 1.60, 0.08}, {5, 1.85, 0.08}},
     false, abre(1) + libre(1) + kEspera + cerrada(8) + cerrada(6), {"GRABACION0"},
     {"ESPERE", "CERO", "ESPERE"}, "A-0-0-E-17-5-", "10 11"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Scenario : public Checkout, public ::testing::WithParamInterface<Case> {};

TEST_P(Scenario, BoardShowsWhatTheKeysAskFor) {
  const Case& c = GetParam();
  if (c.during_welcome) {
    std::vector<Press> shifted = c.presses;
    for (Press& p : shifted) p.at += 0.9;
    play_group(shifted);
  }
  ASSERT_NO_FATAL_FAILURE(start());
  if (c.during_welcome) {
    ASSERT_TRUE(sim.keys().done()) << "the keys did not all fall into the welcome pause";
    settle();
  } else {
    play(c.presses);
  }
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(console_since(t_welcome), c.console);
  EXPECT_EQ(sounds_since(t_welcome), c.sound);
  EXPECT_EQ(pictures_since(t0), c.pictures);
  if (c.segs) {
    EXPECT_EQ(segs_since(t_welcome), c.segs);
  }
  if (c.leds) {
    EXPECT_EQ(leds_since(t_welcome), c.leds);
  }
  if (c.echo_after >= 0) {
    Picos down = 0, echo = 0;
    for (const auto& e : sim.events())
      if (e.t >= t0 && !down && e.dev == "key") down = e.t;
      else if (down && !echo && e.dev == "segs" && e.fields.find("digit") != std::string::npos) echo = e.t;
    ASSERT_TRUE(down && echo);
    EXPECT_NEAR(ev40::picos_to_seconds(echo - down), c.echo_after, 0.001);
  }
  expect_panel(c.pictures.back());
  expect_closing_lines_around_their_sound();
  expect_table_consistent();
  RecordProperty("sim_seconds", std::to_string(sim.seconds()));
}

INSTANTIATE_TEST_SUITE_P(Keys, Scenario, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- Start-up ----

TEST_F(Checkout, WelcomePictureForFiveSecondsThenTheWaitPicture) {
  ASSERT_NO_FATAL_FAILURE(start());
  const double welcome = ev40::picos_to_seconds(t_welcome), wait = ev40::picos_to_seconds(t0);
  RecordProperty("welcome_picture_s", std::to_string(welcome));
  RecordProperty("wait_picture_s", std::to_string(wait));
  std::printf("welcome picture at %.6f s, first wait picture at %.6f s\n", welcome, wait);

  // Cleared screen, welcome, wait: nothing else in between.
  EXPECT_EQ(pictures_since(0), (Names{kBlank, "BIENVENIDOS", "ESPERE"}));
  EXPECT_GT(welcome, 0.3);
  EXPECT_LT(welcome, 1.0);
  // Five seconds of the calibrated delay, seen at the panel's frame ends.
  EXPECT_NEAR(wait - welcome, 5.0, 0.1);
  expect_panel("ESPERE");
  // Nothing on the console after the banner, no sound, display and LEDs dark.
  sim.run_for(0.5);
  EXPECT_EQ(console.size(), console0);
  EXPECT_TRUE(sound.empty());
  EXPECT_EQ(sim.board().segs().pattern(), ev40::SegDisplay::kDark);
  EXPECT_FALSE(sim.board().leds().left());
  EXPECT_FALSE(sim.board().leds().right());
}

// ---- Events the keypad cannot produce, put straight into the queue ----

TEST_F(Checkout, EventsOutsideTheTableOrUnknownGiveOnlyALineEnd) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Checkout 1 open and busy, checkout 2 free, customers not waiting: every kind of event
  // below would change something if it reached the table.
  play(keys("A 0 A 1 1"));
  ASSERT_EQ(libres(), 1u);
  const uint32_t table = sim.sym("arraycaja");
  const auto state = [&] {
    auto b = sim.bytes(table, 80);
    for (const char* v : {"cajasLibres", "esperaClientes"}) {
      const auto w = sim.bytes(sim.sym(v), 4);
      b.insert(b.end(), w.begin(), w.end());
    }
    return b;
  };

  // The main loop never asks an empty queue, but if asked it hands out no event and keeps the
  // count at 0.
  constexpr uint32_t kScratch = 0x0C300000;  // free SDRAM between the pictures and the recordings
  sim.set_bytes(kScratch, std::vector<uint8_t>(9, 0xAB));
  const uint16_t head = queue_head(), tail = queue_tail();
  sim.call("get_event", {kScratch});
  EXPECT_EQ(sim.u8(kScratch + 7), 0u) << "id of the event from an empty queue";
  EXPECT_EQ(queue_size(), 0u);
  EXPECT_EQ(queue_head(), head);
  EXPECT_EQ(queue_tail(), tail);
  sim.run_for(0.3);
  EXPECT_EQ(console_since(t0), abre(1) + abre(2) + libre(2)) << "after get_event on an empty queue";

  struct Injected {
    uint8_t id, arg;
    std::string console;
  } cases[] = {
      {3, 0, libre(1)},  // a valid one, so the injection itself is known to work
      {1, 10, "\n"},  {2, 10, "\n"}, {3, 10, "\n"}, {1, 255, "\n"}, {2, 128, "\n"},
      {3, 200, "\n"}, {0, 0, "\n"},  {0, 3, "\n"},  {9, 0, "\n"},  {200, 4, "\n"}, {255, 255, "\n"},
  };
  for (const Injected& c : cases) {
    const auto before = state();
    const size_t printed = console.size();
    const size_t heard = sound.size();
    // The slot first, then the index, then the count, as the producer does.
    const uint16_t t = queue_tail();
    std::vector<uint8_t> rec = {0, 0, 0, 1, 1, 1, 0, c.id, c.arg};
    sim.set_bytes(efifo() + 9 * t, rec);
    sim.set_u16(efifo() + 2308, uint16_t((t + 1) % 256));
    sim.set_u16(efifo() + 2304, uint16_t(queue_size() + 1));
    settle();
    ASSERT_FALSE(HasFatalFailure());
    const std::string label = "id " + n(c.id) + " arg " + n(c.arg);
    EXPECT_EQ(console.substr(printed), c.console) << label;
    EXPECT_EQ(sound.size(), heard) << label;
    if (c.id != 3 || c.arg != 0) {
      EXPECT_EQ(state(), before) << label;
    }
  }
  EXPECT_EQ(pictures_since(t0), Names{"ESPERE"});
  expect_table_consistent();
}

// ---- A full queue ----

// Checkout 1 is announced after "E A 0 0"; while the announcement holds the main loop, the
// queue is made to hold `preset` empty events (id 0, each logged as a bare line end) and the
// keys are pressed. The queue and the LEDs (the generator's customers-waiting flag) are checked
// before the loop drains it, then `after` is pressed: what it does shows that no command was left
// pending (after "A 3", a 3 is checkout 4's key again).
struct FullQueueCase {
  const char* name;
  uint16_t preset;
  const char* during;
  uint16_t size;         // queue size once `during` is done
  bool leds;             // both LEDs lit then
  std::string segs;      // display changes from the fill on
  const char* after;
  std::string console;  // from the fill on
};

const FullQueueCase kFullQueue[] = {
    {"DigitsReportSalesAndClosingTimeAreDropped", 255, "0 B D F", 255, true, "0BDF-", "", std::string(255, '\n')},
    {"ADigitStillEndsAPendingCommand", 255, "A 3", 255, true, "A3-3-", "3",
     std::string(255, '\n') + cerrada(4)},
    {"CustomersKeyStillTogglesTheLeds", 255, "E", 255, false, "E-E-", "E",
     std::string(255, '\n') + kEspera},
    {"OneMoreFitsAt254", 254, "7 8", 255, true, "78-", "", std::string(254, '\n') + cerrada(8)},
};

void PrintTo(const FullQueueCase& c, std::ostream* os) { *os << c.name; }

class FullQueue : public Checkout, public ::testing::WithParamInterface<FullQueueCase> {};

TEST_P(FullQueue, KeysWhileTheQueueIsFull) {
  const FullQueueCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  play_group(keys("E A 0 0"));
  for (int i = 0; i < 400 && !sound_playing(); ++i) sim.run_for(0.005);
  ASSERT_TRUE(sound_playing()) << "checkout 1 was not announced";
  // The last 0 released and the keypad armed again.
  sim.run_for(0.2);
  ASSERT_TRUE(sim.keys().done());
  const Picos announced = sound.back().start;

  const Picos t_fill = sim.now();
  ASSERT_EQ(queue_size(), 0u);
  sim.set_bytes(efifo(), std::vector<uint8_t>(9 * 256, 0));
  sim.set_u16(efifo() + 2308, uint16_t((queue_head() + c.preset) % 256));
  sim.set_u16(efifo() + 2304, c.preset);

  std::vector<Press> during;
  double t = 0.02;
  for (const Press& p : keys(c.during)) during.push_back({p.key, t, 0.04}), t += 0.15;
  play_group(during);
  sim.run_for(t);
  ASSERT_TRUE(sim.keys().done());
  ASSERT_EQ(sound.size(), 1u);
  ASSERT_TRUE(sound_playing()) << "the announcement ended before the keys were through";
  EXPECT_EQ(queue_size(), c.size);
  EXPECT_EQ(sim.board().leds().left(), c.leds);
  EXPECT_EQ(sim.board().leds().right(), c.leds);

  settle();
  ASSERT_FALSE(HasFatalFailure());
  play(keys(c.after));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(console_since(t_welcome).substr(0, kEspera.size() + abre(1).size() + libre(1).size()),
            kEspera + abre(1) + libre(1));
  EXPECT_EQ(console_since(t_fill), c.console);
  EXPECT_EQ(segs_since(t_fill), c.segs);
  EXPECT_EQ(sounds_since(announced), Names{"GRABACION0"});
  EXPECT_EQ(queue_size(), 0u);
  expect_panel("ESPERE");
}

INSTANTIATE_TEST_SUITE_P(Keys, FullQueue, ::testing::ValuesIn(kFullQueue),
                         [](const ::testing::TestParamInfo<FullQueueCase>& i) { return std::string(i.param.name); });

}  // namespace
