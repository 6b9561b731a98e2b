/*
 * Turns the raw output of a simulated board into named pictures and recordings, and builds the
 * exact console lines tests expect. Slot tables tie names to addresses; assets() finds those
 * addresses in the manifest and keeps each picture as panel levels with a hash, each recording as
 * bytes. The Product constructor hooks the board's outputs, and its callbacks append to
 * time-stamped logs. The *_since methods cut those logs at a given moment, so a Product must exist
 * before the run whose output is wanted.
 */
#include "harness/product.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "host/manifest.h"

namespace harness {

const PictureSlot kPictures[12] = {
    {"CERO", 0x0C220000}, {"UNO", 0x0C230000},    {"DOS", 0x0C240000},    {"TRES", 0x0C250000},
    {"CUATRO", 0x0C260000}, {"CINCO", 0x0C270000}, {"SEIS", 0x0C280000},   {"SIETE", 0x0C290000},
    {"OCHO", 0x0C2A0000}, {"NUEVE", 0x0C2B0000},  {"ESPERE", 0x0C2C0000}, {"BIENVENIDOS", 0x0C2D0000},
};

// Sizes count interleaved 16-bit left and right samples, four bytes a frame: 134400 bytes are
// 33600 frames.
const RecordingSlot kRecordings[20] = {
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

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Failure("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What the panel shows for a 4-bit BMP: palette index k is brightness, the panel level is
// darkness (15 - k), and the first stored row is the bottom one.
ev40::Lcd::Levels panel_of_bmp(const std::vector<uint8_t>& bmp, const std::string& what) {
  if (bmp.size() < 14) throw Failure(what + ": too short for a BMP");
  const uint32_t off = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t(bmp[13]) << 24;
  // 240 rows of 160 bytes, two pixels to a byte, make 38400. The sum is 64-bit, so an offset near
  // the 32-bit limit cannot wrap round and pass.
  if (off + 38400ull > bmp.size()) throw Failure(what + ": pixel data run past the file");
  ev40::Lcd::Levels l(320 * 240);
  for (int row = 0; row < 240; ++row)
    for (int x = 0; x < 320; ++x) {
      // The high nibble is the left pixel of a pair. Byte 0x3F at the start of stored row 0 gives
      // index 3, level 12, at l[239 * 320], and index 15, level 0, next to it.
      const uint8_t b = bmp[off + row * 160 + x / 2];
      const uint8_t index = x % 2 ? b & 15 : b >> 4;
      l[(239 - row) * 320 + x] = uint8_t(15 - index);
    }
  return l;
}

}  // namespace

const Assets& assets() {
  // Runs on the first call; if it throws, nothing is kept and the next call tries again.
  static const Assets a = [] {
    Assets a;
    const std::string dir = build_path("assets");
    const auto manifest = ev40::parse_manifest(dir, dir + "/manifest.txt", [&] {
      const auto b = read_file(dir + "/manifest.txt");
      return std::string(b.begin(), b.end());
    }());
    // Looks up by address alone, first match wins; the name serves only the error message.
    auto file_at = [&](uint32_t addr, const char* name) {
      for (const auto& e : manifest)
        if (e.addr == addr) return read_file(e.path);
      throw Failure(std::string("the manifest places nothing at the address of ") + name);
    };
    for (const auto& p : kPictures) {
      a.panel[p.name] = panel_of_bmp(file_at(p.addr, p.name), p.name);
      a.named[ev40::Lcd::hash_of(a.panel[p.name])] = p.name;
    }
    // Level 0 everywhere is the lightest panel. Entered after the pictures, this name would
    // replace that of a picture with the same hash.
    a.named[ev40::Lcd::hash_of(ev40::Lcd::Levels(320 * 240, 0))] = kBlank;
    for (const auto& r : kRecordings) {
      auto b = file_at(r.addr, r.name);
      // Checked before the resize, which would otherwise pad a short file with zeros that no
      // played stretch is meant to match.
      if (b.size() < r.bytes) throw Failure(std::string(r.name) + " is shorter than its size");
      b.resize(r.bytes);
      a.pcm[r.name] = std::move(b);
    }
    return a;
  }();
  return a;
}

// ---- Console texts ----

std::string n(int number) { return std::to_string(number); }
// kNumero brings its own spaces on both sides, so abre(3) is " Abre la caja n\xFAmero 3\n", with
// the accented letter as a single byte.
std::string abre(int k) { return " Abre" + kNumero + n(k) + "\n"; }
std::string cierra(int k) { return " Cierra" + kNumero + n(k) + "\n"; }
std::string libre(int k) { return " Est\xE1 libre" + kNumero + n(k) + "\n"; }
std::string ya_abierta(int k) { return kNumero + n(k) + " ya est\xE1 abierta \n"; }
std::string ya_cerrada(int k) { return kNumero + n(k) + " ya est\xE1 cerrada \n"; }
std::string ya_libre(int k) { return kNumero + n(k) + " ya est\xE1 libre \n"; }
std::string cerrada(int k) { return kNumero + n(k) + " est\xE1 cerrada \n"; }

// states needs ten letters, states[0] being checkout 1; a letter other than c or o reads as open
// and free.
std::string report(const std::string& states, bool waiting) {
  const std::string kStars = "***************************** ";
  std::string s = "estado de cajas\n" + kStars + "\n ESTADOS DE LAS CAJAS \n";
  for (int i = 0; i < 10; ++i) {
    s += " Caja n\xFA" "mero " + n(i + 1) + ":";
    s += states[i] == 'c' ? "cerrada." : states[i] == 'o' ? "abierta,ocupada." : "abierta,libre.";
    s += "\n";
  }
  s += waiting ? "clientes en la cola esperando.\n" : "no hay clientes en la cola.\n";
  return s + kStars + "\n";
}

bool is_event_line(const std::string& line) {
  // Checkout numbers 1..10 only: a line naming checkout 0 or 11 is as wrong as a garbled one.
  static const std::regex kLines(
      "( (Abre|Cierra|Est\xE1 libre) la caja n\xFAmero (10|[1-9]))"
      "|( la caja n\xFAmero (10|[1-9]) (ya est\xE1 abierta|ya est\xE1 cerrada|ya est\xE1 libre|est\xE1 cerrada) )"
      "|( Al menos hay un cliente esperando| No hay clientes esperando| Rebajas| Cierre)"
      "|(estado de cajas|\\*{29} | ESTADOS DE LAS CAJAS )"
      "|( Caja n\xFAmero (10|[1-9]):(cerrada|abierta,ocupada|abierta,libre)\\.)"
      "|(clientes en la cola esperando\\.|no hay clientes en la cola\\.)"
      "|()");
  // The whole line must match, so leading and trailing spaces count: " Rebajas" passes, "Rebajas"
  // does not.
  return std::regex_match(line, kLines);
}

// ---- Observer ----

Product::Product(Sim& sim) : sim_(sim) {
  // The callbacks hold this, so the Product must stay in place and alive while the board can still
  // call them.
  sim.board().add_uart0_sink([this](uint8_t b) {
    console += char(b);
    console_at.push_back(sim_.now());
  });
  auto& codec = sim.board().codec();
  // Shared by the silence and codec-stop callbacks; whichever comes second finds the stretch
  // closed and leaves its end time alone.
  auto close = [this] {
    if (!sound.empty() && sound.back().open) sound.back().open = false, sound.back().end = sim_.now();
  };
  sim.board().add_sound_sink([this](ev40::StereoFrame f) {
    if (sound.empty() || !sound.back().open) sound.push_back({sim_.now(), 0, {}, true});
    // Left before right, low byte first, the layout sound_name compares with the asset bytes:
    // 0x1234 is stored as 34 12.
    for (int16_t s : {f.left, f.right}) {
      sound.back().bytes.push_back(uint8_t(s));
      sound.back().bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
  }, [close](uint64_t) { close(); });
  // Chains to the handler already installed, which would otherwise stop being called.
  codec.on_audio_stop = [close, before = codec.on_audio_stop](uint64_t k) {
    if (before) before(k);
    close();
  };
  sim.board().add_lcd_sink([this](const ev40::Lcd::Levels& l, bool on) {
    std::string name = kDark;
    if (on) {
      auto it = assets().named.find(ev40::Lcd::hash_of(l));
      // Levels matching no known picture are a redraw in progress. The same picture before and
      // after such frames stays one entry.
      if (it == assets().named.end()) return;
      name = it->second;
    }
    if (pictures.empty() || pictures.back().name != name) pictures.push_back({sim_.now(), name});
  });
}

// Needs an exact match in length and content, so a recording cut short, or two run together
// without a gap, comes out as "?N bytes".
std::string Product::sound_name(const Stretch& s) const {
  for (const auto& [name, bytes] : assets().pcm)
    if (bytes == s.bytes) return name;
  return "?" + std::to_string(s.bytes.size()) + " bytes";
}

// Works because console and console_at grow together, one time per byte. With nothing at or after
// t, the result is empty.
std::string Product::console_since(Picos t) const {
  size_t i = 0;
  while (i < console_at.size() && console_at[i] < t) ++i;
  return console.substr(i);
}

// Goes by start time: a stretch already playing at t is left out.
std::vector<std::string> Product::sounds_since(Picos t) const {
  std::vector<std::string> v;
  for (const auto& s : sound)
    if (s.start >= t) v.push_back(sound_name(s));
  return v;
}

// Lists changes only; a picture already up before t is missing here, though showing() still
// reports it.
std::vector<std::string> Product::pictures_since(Picos t) const {
  std::vector<std::string> v;
  for (const auto& p : pictures)
    if (p.t >= t) v.push_back(p.name);
  return v;
}

}  // namespace harness
