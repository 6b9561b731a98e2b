// The fixture of the end-to-end and injected-fault tests: the product image with its pictures
// and recordings on the simulated board, driven by scripted key presses and judged by what a
// person at the board would notice (harness/product.h records it).
//
// Keys written "A 2 2" are pressed 0.25 s apart and held 80 ms; "|" waits until the board has
// settled (queue empty, no sound, nothing left to assign, console quiet).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/analysis/guard.h"
#include "harness.h"
#include "harness/product.h"
#include "host/keyscript.h"
#include "host/manifest.h"

namespace e2e {

using ev40::Picos;
using Levels = ev40::Lcd::Levels;
using Names = std::vector<std::string>;
using namespace harness;

// ---- Keys ----

struct Press {
  int key;      // 0..15, or kSettle
  double at;    // seconds after the start of its group
  double hold;  // seconds
};
constexpr int kSettle = -1;

// "A 2 | B": keys 0.25 s apart from 0.1 s on, held 80 ms; "|" lets the board settle and starts
// a new group.
inline std::vector<Press> keys(const char* s) {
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

// The recordings and pictures of checkouts `from`..`to` (indices), in order.
inline std::vector<std::string> assignments(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back("GRABACION" + n(i));
  return v;
}
inline std::vector<std::string> checkout_pictures(int from, int to) {
  static const char* names[] = {"CERO", "UNO", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
  return std::vector<std::string>(names + from, names + to + 1);
}
inline std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The board with the product image ----

class Checkout : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/cajas.elf")};

  // What the board showed, from reset on.
  harness::Product product{sim};
  std::string& console = product.console;
  std::vector<Picos>& console_at = product.console_at;
  std::vector<harness::Product::Stretch>& sound = product.sound;
  std::vector<harness::Product::Shown>& pictures = product.pictures;

  Picos t_welcome = 0;  // the welcome picture
  Picos t0 = 0;         // the first wait picture
  size_t console0 = 0;  // console bytes before the welcome picture (the banner)

  // Every scenario runs under the memory guard and must end without a finding. A fixture that
  // needs long stretches of board time may do without it (the guard keeps fast-forward off).
  std::string assets_dir = harness::build_path("assets");
  bool guarded = true;
  std::unique_ptr<ev40::Guard> guard;

  void SetUp() override {
    ev40::load_assets(sim.board(), assets_dir);
    if (guarded) {
      guard = std::make_unique<ev40::Guard>(sim.board(), sim.image(), false);
      ev40::protect_assets(*guard, assets_dir);
    }
    assets();
    sim.boot();
  }
  void TearDown() override {
    if (!guard) return;
    for (const auto& f : guard->findings())
      ADD_FAILURE() << "guard: " << f.kind << " (" << f.what << ") pc " << std::hex << f.pc << " address " << f.addr;
  }

  bool showing(const std::string& name) const { return product.showing(name); }
  bool sound_playing() const { return product.sound_playing(); }
  uint32_t efifo() const { return product.efifo(); }
  uint16_t queue_size() const { return product.queue_size(); }
  uint16_t queue_head() const { return product.queue_head(); }
  uint16_t queue_tail() const { return product.queue_tail(); }
  uint32_t libres() const { return product.libres(); }
  uint32_t espera() const { return product.espera(); }
  std::string console_since(Picos t) const { return product.console_since(t); }
  std::string sound_name(const harness::Product::Stretch& s) const { return product.sound_name(s); }
  std::vector<std::string> sounds_since(Picos t) const { return product.sounds_since(t); }
  std::vector<std::string> pictures_since(Picos t) const { return product.pictures_since(t); }

  // Runs until the first wait picture; keys may already be scheduled.
  void start() {
    ASSERT_EQ(product.queue_bytes(), harness::Product::kQueueBytes) << "the queue's layout is not the one these tests read";
    for (int i = 0; i < 1000 && !showing("BIENVENIDOS"); ++i) sim.run_for(0.01);
    ASSERT_TRUE(showing("BIENVENIDOS")) << "no welcome picture within 10 s of reset";
    t_welcome = pictures.back().t;
    console0 = console.size();
    for (int i = 0; i < 1000 && !showing("ESPERE"); ++i) sim.run_for(0.01);
    ASSERT_TRUE(showing("ESPERE")) << "no wait picture within 10 s of the welcome picture";
    t0 = pictures.back().t;
  }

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
      const harness::Product::Stretch* s = nullptr;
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
    for (int i = 0; i < 10; ++i) free += product.free(i) == 1;
    EXPECT_EQ(libres(), uint32_t(free)) << "cajasLibres against the table";
  }
};

}  // namespace e2e
