// The checkout system as a person at the board meets it: the product image's media assets where
// the application looks for them, the texts it writes on the console, and an observer that
// records what the board showed — console bytes with their times, sound stretches, whole
// pictures — and reads the application's state through its symbols. Used by the end-to-end
// tests, the injected-fault tests and the soak runner.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

using ev40::Picos;

// ---- The media assets where the application looks for them ----

struct PictureSlot {
  const char* name;
  uint32_t addr;
};
extern const PictureSlot kPictures[12];  // CERO..NUEVE, ESPERE, BIENVENIDOS

struct RecordingSlot {
  const char* name;
  uint32_t addr;
  uint32_t bytes;  // what one announcement plays
};
extern const RecordingSlot kRecordings[20];  // GRABACION0..9, CIERRE1..10

constexpr const char* kBlank = "(blank)";
constexpr const char* kDark = "(dark)";

// The assets from build/assets, read once: each picture as the panel shows it, each recording's
// bytes as one announcement plays them.
struct Assets {
  std::map<std::string, ev40::Lcd::Levels> panel;  // picture name -> panel levels
  std::map<std::string, std::string> named;        // panel hash -> picture name
  std::map<std::string, std::vector<uint8_t>> pcm;
};
const Assets& assets();

// ---- Console texts ----

std::string n(int number);
std::string abre(int k);
std::string cierra(int k);
std::string libre(int k);
std::string ya_abierta(int k);
std::string ya_cerrada(int k);
std::string ya_libre(int k);
std::string cerrada(int k);
// Inline, so that tables of cases in other files may be built from them at start-up.
inline const std::string kNumero = " la caja n\xFA" "mero ";
inline const std::string kEspera = " Al menos hay un cliente esperando\n";
inline const std::string kSinClientes = " No hay clientes esperando\n";
inline const std::string kRebajas = " Rebajas\n";
inline const std::string kCierre = " Cierre\n";
// The status report as the loop logs it: one letter per checkout, c closed, o open and busy,
// l open and free.
std::string report(const std::string& states, bool waiting);
// Whether `line` (without its line end) is one the main loop writes for an event, in its
// exact form: the event lines, the lines of the status report, and the bare line end of an
// unknown event.
bool is_event_line(const std::string& line);

// ---- What the board showed, from construction on ----

class Product {
 public:
  // Hooks the board's console, codec and LCD; place the assets and boot separately.
  explicit Product(Sim& sim);

  struct Stretch {  // sound without a gap
    Picos start = 0, end = 0;
    std::vector<uint8_t> bytes;
    bool open = true;
  };
  struct Shown {
    Picos t;
    std::string name;
  };
  std::string console;
  std::vector<Picos> console_at;
  std::vector<Stretch> sound;
  std::vector<Shown> pictures;  // whole pictures only; the frames of a redraw in progress are left out

  bool showing(const std::string& name) const { return !pictures.empty() && pictures.back().name == name; }
  bool sound_playing() const { return !sound.empty() && sound.back().open; }
  // The recording a stretch played, or "?N bytes".
  std::string sound_name(const Stretch& s) const;
  std::string console_since(Picos t) const;
  std::vector<std::string> sounds_since(Picos t) const;
  std::vector<std::string> pictures_since(Picos t) const;

  // The application's state through its symbols. The queue (efifo): 256 records of 9 bytes,
  // then the 16-bit size, head and tail. It is the one piece of state tests set themselves (a
  // full queue, events no key makes), and the image names it only as a file-local object:
  // kQueue is the one place that name is written.
  static constexpr const char* kQueue = "_ZL5efifo";
  static constexpr uint32_t kQueueBytes = 9 * 256 + 6;
  uint32_t efifo() const { return sim_.sym(kQueue); }
  uint32_t queue_bytes() const { return sim_.sym_size(kQueue); }
  uint16_t queue_size() const { return sim_.u16(efifo() + 2304); }
  uint16_t queue_head() const { return sim_.u16(efifo() + 2306); }
  uint16_t queue_tail() const { return sim_.u16(efifo() + 2308); }
  uint32_t libres() const { return sim_.u32("cajasLibres"); }
  uint32_t espera() const { return sim_.u32("esperaClientes"); }
  // Checkout i's (closed, free) words of arraycaja.
  uint32_t closed(int i) const { return sim_.u32(sim_.sym("arraycaja") + 8 * i); }
  uint32_t free(int i) const { return sim_.u32(sim_.sym("arraycaja") + 8 * i + 4); }

 private:
  Sim& sim_;
};

}  // namespace harness
