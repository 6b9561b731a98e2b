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

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "host/keyscript.h"
#include "host/manifest.h"

namespace {

using ev40::Picos;
using Levels = ev40::Lcd::Levels;

// ---- The media assets where the application looks for them ----

struct PictureSlot {
  const char* name;
  uint32_t addr;
};
constexpr PictureSlot kPictures[] = {
    {"CERO", 0x0C220000}, {"UNO", 0x0C230000},    {"DOS", 0x0C240000},    {"TRES", 0x0C250000},
    {"CUATRO", 0x0C260000}, {"CINCO", 0x0C270000}, {"SEIS", 0x0C280000},   {"SIETE", 0x0C290000},
    {"OCHO", 0x0C2A0000}, {"NUEVE", 0x0C2B0000},  {"ESPERE", 0x0C2C0000}, {"BIENVENIDOS", 0x0C2D0000},
};

struct RecordingSlot {
  const char* name;
  uint32_t addr;
  uint32_t bytes;  // what one announcement plays
};
constexpr RecordingSlot kRecordings[] = {
    {"GRABACION0", 0x0C400000, 134400}, {"GRABACION1", 0x0C430000, 134400},
    {"GRABACION2", 0x0C460000, 128000}, {"GRABACION3", 0x0C490000, 134400},
    {"GRABACION4", 0x0C4C0000, 134400}, {"GRABACION5", 0x0C4F0000, 134400},
    {"GRABACION6", 0x0C530000, 134400}, {"GRABACION7", 0x0C560000, 134400},
    {"GRABACION8", 0x0C590000, 134400}, {"GRABACION9", 0x0C5C0000, 128000},
    {"CIERRE1", 0x0C5F0000, 120000},    {"CIERRE2", 0x0C630000, 120000},
    {"CIERRE3", 0x0C660000, 134400},    {"CIERRE4", 0x0C690000, 134400},
    {"CIERRE5", 0x0C6C0000, 134400},    {"CIERRE6", 0x0C6F0000, 134400},
    {"CIERRE7", 0x0C730000, 128000},    {"CIERRE8", 0x0C760000, 106000},
    {"CIERRE9", 0x0C790000, 120000},    {"CIERRE10", 0x0C7C0000, 115200},
};

constexpr const char* kBlank = "(blank)";
constexpr const char* kDark = "(dark)";

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw harness::Failure("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What the panel shows for a 4-bit BMP: palette index k is brightness, the panel level is
// darkness (15 - k), and the first stored row is the bottom one.
Levels panel_of_bmp(const std::vector<uint8_t>& bmp, const std::string& what) {
  if (bmp.size() < 14) throw harness::Failure(what + ": too short for a BMP");
  const uint32_t off = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t(bmp[13]) << 24;
  if (off + 38400ull > bmp.size()) throw harness::Failure(what + ": pixel data run past the file");
  Levels l(320 * 240);
  for (int row = 0; row < 240; ++row)
    for (int x = 0; x < 320; ++x) {
      const uint8_t b = bmp[off + row * 160 + x / 2];
      const uint8_t index = x % 2 ? b & 15 : b >> 4;
      l[(239 - row) * 320 + x] = uint8_t(15 - index);
    }
  return l;
}

// The assets from build/assets, read once: each picture as the panel shows it, each recording's
// bytes as one announcement plays them.
struct Assets {
  std::map<std::string, Levels> panel;       // picture name -> panel levels
  std::map<std::string, std::string> named;  // panel hash -> picture name
  std::map<std::string, std::vector<uint8_t>> pcm;
};

const Assets& assets() {
  static const Assets a = [] {
    Assets a;
    const std::string dir = harness::build_path("assets");
    const auto manifest = ev40::parse_manifest(dir, dir + "/manifest.txt", [&] {
      const auto b = read_file(dir + "/manifest.txt");
      return std::string(b.begin(), b.end());
    }());
    auto file_at = [&](uint32_t addr, const char* name) {
      for (const auto& e : manifest)
        if (e.addr == addr) return read_file(e.path);
      throw harness::Failure(std::string("the manifest places nothing at the address of ") + name);
    };
    for (const auto& p : kPictures) {
      a.panel[p.name] = panel_of_bmp(file_at(p.addr, p.name), p.name);
      a.named[ev40::Lcd::hash_of(a.panel[p.name])] = p.name;
    }
    a.named[ev40::Lcd::hash_of(Levels(320 * 240, 0))] = kBlank;
    for (const auto& r : kRecordings) {
      auto b = file_at(r.addr, r.name);
      if (b.size() < r.bytes) throw harness::Failure(std::string(r.name) + " is shorter than its size");
      b.resize(r.bytes);
      a.pcm[r.name] = std::move(b);
    }
    return a;
  }();
  return a;
}

// ---- Console texts ----

const std::string kNumero = " la caja n\xFA" "mero ";
std::string n(int number) { return std::to_string(number); }
std::string abre(int k) { return " Abre" + kNumero + n(k) + "\n"; }
std::string cierra(int k) { return " Cierra" + kNumero + n(k) + "\n"; }
std::string libre(int k) { return " Est\xE1 libre" + kNumero + n(k) + "\n"; }
std::string ya_abierta(int k) { return kNumero + n(k) + " ya est\xE1 abierta \n"; }
std::string ya_cerrada(int k) { return kNumero + n(k) + " ya est\xE1 cerrada \n"; }
std::string ya_libre(int k) { return kNumero + n(k) + " ya est\xE1 libre \n"; }
std::string cerrada(int k) { return kNumero + n(k) + " est\xE1 cerrada \n"; }
const std::string kEspera = " Al menos hay un cliente esperando\n";
const std::string kSinClientes = " No hay clientes esperando\n";
const std::string kRebajas = " Rebajas\n";
const std::string kCierre = " Cierre\n";

// The status report as the loop logs it: one letter per checkout, c closed, o open and busy,
// l open and free.
std::string report(const std::string& states, bool waiting) {
  const std::string stars = "***************************** ";
  std::string s = "estado de cajas\n" + stars + "\n ESTADOS DE LAS CAJAS \n";
  for (int i = 0; i < 10; ++i) {
    s += " Caja n\xFA" "mero " + n(i + 1) + ":";
    s += states[i] == 'c' ? "cerrada." : states[i] == 'o' ? "abierta,ocupada." : "abierta,libre.";
    s += "\n";
  }
  s += waiting ? "clientes en la cola esperando.\n" : "no hay clientes en la cola.\n";
  return s + stars + "\n";
}

// ---- Keys ----

struct Press {
  int key;      // 0..15, or kSettle
  double at;    // seconds after the start of its group
  double hold;  // seconds
};
constexpr int kSettle = -1;

// "A 2 | B": keys 0.25 s apart from 0.1 s on, held 80 ms; "|" lets the board settle and starts
// a new group.
std::vector<Press> keys(const char* s) {
  std::vector<Press> v;
  double t = 0.1;
  for (const char* p = s; *p; ++p) {
    if (*p == ' ') continue;
    if (*p == '|') {
      v.push_back({kSettle, 0, 0});
      t = 0.1;
      continue;
    }
    const int k = *p >= '0' && *p <= '9' ? *p - '0' : *p - 'A' + 10;
    v.push_back({k, t, 0.08});
    t += 0.25;
  }
  return v;
}

std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The board with the product image ----

class Checkout : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/cajas.elf")};

  // What the board showed, from reset on.
  std::string console;
  std::vector<Picos> console_at;
  struct Stretch {  // sound without a gap
    Picos start = 0, end = 0;
    std::vector<uint8_t> bytes;
    bool open = true;
  };
  std::vector<Stretch> sound;
  struct Shown {
    Picos t;
    std::string name;
  };
  std::vector<Shown> pictures;  // whole pictures only; the frames of a redraw in progress are left out

  Picos t_welcome = 0;  // the welcome picture
  Picos t0 = 0;         // the first wait picture
  size_t console0 = 0;  // console bytes before the welcome picture (the banner)

  void SetUp() override {
    ev40::load_assets(sim.board(), harness::build_path("assets"));
    assets();
    sim.board().add_uart0_sink([this](uint8_t b) {
      console += char(b);
      console_at.push_back(sim.now());
    });
    auto& codec = sim.board().codec();
    codec.on_output = [this, before = codec.on_output](ev40::StereoFrame f) {
      if (before) before(f);
      if (sound.empty() || !sound.back().open) sound.push_back({sim.now(), 0, {}, true});
      for (int16_t s : {f.left, f.right}) {
        sound.back().bytes.push_back(uint8_t(s));
        sound.back().bytes.push_back(uint8_t(uint16_t(s) >> 8));
      }
    };
    auto close = [this] {
      if (!sound.empty() && sound.back().open) sound.back().open = false, sound.back().end = sim.now();
    };
    codec.on_silence = [close, before = codec.on_silence](uint64_t k) {
      if (before) before(k);
      close();
    };
    codec.on_audio_stop = [close, before = codec.on_audio_stop](uint64_t k) {
      if (before) before(k);
      close();
    };
    auto& lcd = sim.board().lcd();
    lcd.on_frame = [this, before = lcd.on_frame](const Levels& l, bool on) {
      if (before) before(l, on);
      std::string name = kDark;
      if (on) {
        auto it = assets().named.find(ev40::Lcd::hash_of(l));
        if (it == assets().named.end()) return;
        name = it->second;
      }
      if (pictures.empty() || pictures.back().name != name) pictures.push_back({sim.now(), name});
    };
    sim.boot();
  }

  bool showing(const std::string& name) const { return !pictures.empty() && pictures.back().name == name; }

  // Runs until the first wait picture; keys may already be scheduled.
  void start() {
    ASSERT_EQ(sim.sym_size("_ZL5efifo"), 9u * 256 + 6) << "the queue's layout is not the one these tests read";
    for (int i = 0; i < 1000 && !showing("BIENVENIDOS"); ++i) sim.run_for(0.01);
    ASSERT_TRUE(showing("BIENVENIDOS")) << "no welcome picture within 10 s of reset";
    t_welcome = pictures.back().t;
    console0 = console.size();
    for (int i = 0; i < 1000 && !showing("ESPERE"); ++i) sim.run_for(0.01);
    ASSERT_TRUE(showing("ESPERE")) << "no wait picture within 10 s of the welcome picture";
    t0 = pictures.back().t;
  }

  uint32_t efifo() const { return sim.sym("_ZL5efifo"); }
  // efifo: 256 records of 9 bytes, then the 16-bit size, head and tail.
  uint16_t queue_size() const { return sim.u16(efifo() + 2304); }
  uint16_t queue_head() const { return sim.u16(efifo() + 2306); }
  uint16_t queue_tail() const { return sim.u16(efifo() + 2308); }
  uint32_t libres() const { return sim.u32("cajasLibres"); }
  uint32_t espera() const { return sim.u32("esperaClientes"); }

  bool sound_playing() const { return !sound.empty() && sound.back().open; }

  // Nothing left to do: keys played, queue empty, no sound, nothing to assign, and a moment
  // without anything the board shows changing.
  bool settled() const {
    if (!sim.keys().done() || queue_size() != 0 || sound_playing()) return false;
    if (libres() > 0 && espera() == 1) return false;
    const Picos quiet = ev40::seconds_to_picos(0.3);
    return sim.events().empty() || sim.now() - sim.events().back().t >= quiet;
  }

  void settle() {
    for (int i = 0; i < 1200 && !settled(); ++i) sim.run_for(0.05);
    ASSERT_TRUE(settled()) << "the board did not settle within a minute";
  }

  // Plays one group of presses from now on; does not wait.
  void play_group(const std::vector<Press>& group) {
    const double base = sim.seconds();
    std::vector<ev40::KeyPress> list;
    for (const Press& p : group) list.push_back(ev40::key_press(p.key, base + p.at, p.hold));
    sim.keys().load(list);
  }

  // Plays the presses group by group, each until the board settles.
  void play(const std::vector<Press>& presses) {
    std::vector<Press> group;
    auto flush = [&] {
      play_group(group);
      group.clear();
      settle();
    };
    for (const Press& p : presses) {
      if (p.key == kSettle) {
        flush();
        if (HasFatalFailure()) return;
      } else {
        group.push_back(p);
      }
    }
    flush();
  }

  std::string console_since(Picos t) const {
    size_t i = 0;
    while (i < console_at.size() && console_at[i] < t) ++i;
    return console.substr(i);
  }

  std::string sound_name(const Stretch& s) const {
    for (const auto& [name, bytes] : assets().pcm)
      if (bytes == s.bytes) return name;
    return "?" + std::to_string(s.bytes.size()) + " bytes";
  }
  std::vector<std::string> sounds_since(Picos t) const {
    std::vector<std::string> v;
    for (const auto& s : sound)
      if (s.start >= t) v.push_back(sound_name(s));
    return v;
  }

  std::vector<std::string> pictures_since(Picos t) const {
    std::vector<std::string> v;
    for (const auto& p : pictures)
      if (p.t >= t) v.push_back(p.name);
    return v;
  }

  // The display's changes: the digit shown, "-" when blanked.
  std::string segs_since(Picos t) const {
    std::string s;
    for (const auto& e : sim.events_of("segs")) {
      if (e.t < t) continue;
      const auto d = e.fields.find("\"digit\":\"");
      s += d != std::string::npos ? e.fields[d + 9] : e.fields.find("\"off\":true") != std::string::npos ? '-' : '?';
    }
    return s;
  }

  // The LEDs' changes as "LR" pairs, 1 lit: "10 11" is the left one lighting, then the right.
  std::string leds_since(Picos t) const {
    std::string s;
    for (const auto& e : sim.events_of("leds")) {
      if (e.t < t) continue;
      if (!s.empty()) s += ' ';
      s += e.fields.find("\"left\":true") != std::string::npos ? '1' : '0';
      s += e.fields.find("\"right\":true") != std::string::npos ? '1' : '0';
    }
    return s;
  }

  // The whole panel against a picture, pixel for pixel.
  void expect_panel(const std::string& name) {
    EXPECT_TRUE(sim.board().lcd().panel_on());
    const Levels& got = sim.board().lcd().levels();
    const Levels& want = assets().panel.at(name);
    ASSERT_EQ(got.size(), want.size());
    size_t diff = 0;
    for (size_t i = 0; i < got.size(); ++i) diff += got[i] != want[i];
    EXPECT_EQ(diff, 0u) << "pixels that differ from " << name;
  }

  // A closing line ends only once its announcement has been heard: the checkout's number goes
  // out as the announcement starts, its line end after nearly all of it.
  void expect_closing_lines_around_their_sound() {
    const std::string key = " Cierra";
    for (size_t at = console.find(key, console0); at != std::string::npos; at = console.find(key, at + 1)) {
      const size_t nl = console.find('\n', at);
      ASSERT_NE(nl, std::string::npos);
      const Picos t_num = console_at[nl - 1], t_nl = console_at[nl];
      const Stretch* s = nullptr;
      for (const auto& x : sound)
        if (!x.open && x.start <= t_nl && x.end + ev40::seconds_to_picos(0.005) >= t_nl) s = &x;
      ASSERT_NE(s, nullptr) << "no announcement ends with the line " << console.substr(at, nl - at);
      EXPECT_EQ(sound_name(*s).rfind("CIERRE", 0), 0u) << sound_name(*s);
      EXPECT_LT(t_num, s->start + ev40::seconds_to_picos(0.005));
      EXPECT_GE(t_nl, s->start + (s->end - s->start) * 99 / 100);
    }
  }

  void expect_table_consistent() {
    int free = 0;
    for (int i = 0; i < 10; ++i) free += sim.u32(sim.sym("arraycaja") + 8 * i + 4) == 1;
    EXPECT_EQ(libres(), uint32_t(free)) << "cajasLibres against the table";
  }
};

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

std::vector<std::string> assignments(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back("GRABACION" + n(i));
  return v;
}
std::vector<std::string> checkout_pictures(int from, int to) {
  static const char* names[] = {"CERO", "UNO", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
  return std::vector<std::string>(names + from, names + to + 1);
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
using Names = std::vector<std::string>;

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
// keys are pressed. The queue and the generator are checked before the loop drains it, then
// `after` is pressed.
struct FullQueueCase {
  const char* name;
  uint16_t preset;
  const char* during;
  uint16_t size;         // queue size once `during` is done
  bool leds;             // both LEDs lit then
  bool clients_waiting;  // the generator's own flag then
  std::string segs;      // display changes from the fill on
  const char* after;
  std::string console;  // from the fill on
};

const FullQueueCase kFullQueue[] = {
    {"DigitsReportSalesAndClosingTimeAreDropped", 255, "0 B D F", 255, true, true, "0BDF-", "", std::string(255, '\n')},
    {"ADigitStillEndsAPendingCommand", 255, "A 3", 255, true, true, "A3-3-", "3",
     std::string(255, '\n') + cerrada(4)},
    {"CustomersKeyStillTogglesTheLeds", 255, "E", 255, false, false, "E-E-", "E",
     std::string(255, '\n') + kEspera},
    {"OneMoreFitsAt254", 254, "7 8", 255, true, true, "78-", "", std::string(254, '\n') + cerrada(8)},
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
  EXPECT_EQ(sim.u8("_ZL15clients_waiting"), c.clients_waiting);
  EXPECT_EQ(sim.u8("_ZL10arg_needed"), 0u) << "a command still pending";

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
