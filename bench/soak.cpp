// The soak runner: the checkout system on the simulated board for a long stretch of board time,
// driven by random but human-like keypad use from a seed, under the memory guard, checked after
// every event the main loop handles.
//
//   soak [--seed N | --keys LIST] [--minutes M] [--no-guard] [--no-fast-forward] [--print-keys]
//
// The key script depends only on the seed and the length, so a run is reproduced exactly by
// giving both again. --print-keys writes the script in ev40sim's --keys form and stops.
// --keys runs that form's list instead of the seed's script, under the same checks (a case
// cut down from a long run).
// Fast-forward stays on under the guard and the checks (they see every pass that runs, and the
// passes skipped repeat one of those); --no-fast-forward executes every instruction, with the
// same findings, events and counts.
//
// The checks, made each time the main loop takes its next event from the queue (so the previous
// one has been handled whole, and its pass ended), through the image's symbols and what the
// board showed:
//   - cajasLibres equals the number of free checkouts, and no checkout is free and closed;
//   - the event queue's count is at most 255 and agrees with its head and tail;
//   - every console line since the welcome picture is one of the system's own, in its exact form;
//   - every assignment announcement (GRABACIONk) was played whole, with checkout k's picture on
//     the LCD and its digit shown on the display shortly before; every closing announcement was
//     played whole;
//   - the guard found nothing.
// Exit status: 0 with no finding, 1 with findings, 2 for a bad option.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board/analysis/guard.h"
#include "harness.h"
#include "host/input_error.h"
#include "harness/product.h"
#include "host/keyscript.h"
#include "host/manifest.h"

namespace {

using ev40::Picos;

// ---- The operator ----

// A person at the keypad: mostly ordinary commands with pauses between them, sometimes a slip —
// a key that bounces on either edge, a tap too short to be read, a command left without its
// digit, a wrong key — now and then a burst of quick presses while announcements play, and long
// idle stretches.
class Operator {
 public:
  explicit Operator(uint64_t seed) : rng_(seed) {}

  std::vector<ev40::KeyPress> script(double from, double until) {
    std::vector<ev40::KeyPress> out;
    double t = from;
    while (t < until) {
      const uint32_t what = pick(100);
      if (what < 1) {
        t += uniform(20, 300);  // nobody at the keypad for a while
      } else if (what < 5) {
        const double end = t + uniform(5, 25);  // a burst of quick presses
        while (t < end) t = press(out, t, pick(16), uniform(0.04, 0.08)) + uniform(0.08, 0.2);
      } else {
        t = command(out, t) + uniform(0.3, 4);
      }
    }
    while (!out.empty() && out.back().down >= ev40::seconds_to_picos(until)) out.pop_back();
    return out;
  }

 private:
  uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(rng_() >> 11) / double(1ull << 53); }

  // One command as a person types it; returns when its last key is let go.
  double command(std::vector<ev40::KeyPress>& out, double t) {
    const uint32_t kind = pick(100);
    const int digit = int(pick(10));
    const auto key = [&](int k) { return press(out, t, k, uniform(0.06, 0.25)) + uniform(0.15, 0.8); };
    if (kind < 40) return key(digit);                      // a checkout reports free
    if (kind < 62) return t = key(0xA), key(digit);        // open one
    if (kind < 78) return t = key(0xC), key(digit);        // close one
    if (kind < 88) return key(0xE);                        // customers waiting, or no more
    if (kind < 92) return key(0xB);                        // status report
    if (kind < 94) return key(0xD);                        // sales period
    if (kind < 95) return key(0xF);                        // closing time
    if (kind < 98) return key(pick(2) ? 0xA : 0xC);        // a command left pending
    return key(int(pick(16)));                             // a wrong key
  }

  // A press with, now and then, bounce on its edges or too short a hold; returns its end.
  double press(std::vector<ev40::KeyPress>& out, double t, int k, double hold) {
    const uint32_t slip = pick(100);
    if (slip < 8) {  // bounce as the key goes down: short contacts in the first few milliseconds
      for (uint32_t i = 0, n = 1 + pick(4); i < n; ++i, t += uniform(0.001, 0.004))
        out.push_back(ev40::key_press(k, t, uniform(0.0003, 0.002)));
    }
    if (slip >= 8 && slip < 12) hold = uniform(0.003, 0.025);  // a tap shorter than the scan delay
    out.push_back(ev40::key_press(k, t, hold));
    t += hold;
    if (slip >= 12 && slip < 20) {  // bounce as it comes up
      for (uint32_t i = 0, n = 1 + pick(3); i < n; ++i) {
        t += uniform(0.002, 0.03);
        const double h = uniform(0.0005, 0.004);
        out.push_back(ev40::key_press(k, t, h));
        t += h;
      }
    }
    return t;
  }

  std::mt19937_64 rng_;
};

// ---- The checks ----

class Checker {
 public:
  Checker(harness::Sim& sim, harness::Product& product) : sim_(sim), p_(product) {}

  void check() {
    displays();
    int free = 0;
    for (int i = 0; i < 10; ++i) {
      const uint32_t closed = p_.closed(i), is_free = p_.free(i);
      free += is_free == 1;
      if (closed == 1 && is_free == 1) find("checkout " + std::to_string(i + 1) + " is free and closed");
      if (closed > 1 || is_free > 1) find("checkout " + std::to_string(i + 1) + " has a state outside 0/1");
    }
    if (p_.libres() != uint32_t(free))
      find("cajasLibres is " + std::to_string(p_.libres()) + " with " + std::to_string(free) + " free checkouts");
    const uint16_t size = p_.queue_size(), head = p_.queue_head(), tail = p_.queue_tail();
    if (size > 255 || head > 255 || tail > 255 || (tail - head + 256) % 256 != size)
      find("queue size " + std::to_string(size) + " head " + std::to_string(head) + " tail " + std::to_string(tail));
    lines();
    announcements();
  }

  // Console lines count from the welcome picture on (the banner comes before it).
  void start_lines_at(size_t offset) { line_start_ = offset; }
  uint64_t findings() const { return findings_; }
  uint64_t assignments() const { return assignments_; }
  uint64_t closings() const { return closings_; }

 private:
  void find(const std::string& what) {
    ++findings_;
    if (findings_ <= 50) std::printf("soak: finding at t=%.6f s: %s\n", sim_.seconds(), what.c_str());
  }

  void lines() {
    std::string& c = p_.console;
    size_t nl;
    while ((nl = c.find('\n', line_start_)) != std::string::npos) {
      const std::string line = c.substr(line_start_, nl - line_start_);
      if (!harness::is_event_line(line)) find("console line '" + line + "' is not one of the system's");
      line_start_ = nl + 1;
    }
    // What is checked is dropped, so that hours of console stay small.
    c.erase(0, line_start_);
    p_.console_at.erase(p_.console_at.begin(), p_.console_at.begin() + long(line_start_));
    line_start_ = 0;
  }

  void announcements() {
    auto& sound = p_.sound;
    size_t done = 0;
    for (; done < sound.size() && !sound[done].open; ++done) {
      const auto& s = sound[done];
      const std::string name = p_.sound_name(s);
      if (name.rfind("GRABACION", 0) == 0) {
        ++assignments_;
        const int k = name.back() - '0';
        // The panel shows a new picture at its next frame, which may come after the first
        // samples: what counts is the picture while the announcement plays.
        const std::string picture = picture_at(s.end);
        if (picture != harness::kPictures[k].name)
          find(name + " played with the picture " + picture + " on the LCD");
        if (!digit_shown(s.start, "0123456789A"[k + 1]))
          find(name + " played without the digit " + std::string(1, "0123456789A"[k + 1]) + " shown");
      } else if (name.rfind("CIERRE", 0) == 0) {
        ++closings_;
      } else {
        find("a sound that is no whole announcement (" + name + ")");
      }
    }
    sound.erase(sound.begin(), sound.begin() + long(done));
    // Keep the latest picture and display writes; older ones are no longer asked for.
    if (p_.pictures.size() > 8) p_.pictures.erase(p_.pictures.begin(), p_.pictures.end() - 8);
    auto& ev = const_cast<std::vector<ev40::LogEntry>&>(sim_.events());
    if (ev.size() > 4096) {
      ev.erase(ev.begin(), ev.end() - 256);
      events_seen_ = ev.size();
    }
  }

  // The display's changes, kept apart from the event log (which is cut short above, and could
  // lose a digit written before a long status report).
  void displays() {
    const auto& ev = sim_.events();
    for (; events_seen_ < ev.size(); ++events_seen_)
      if (ev[events_seen_].dev == "segs") digits_.push_back({ev[events_seen_].t, ev[events_seen_].fields});
    if (digits_.size() > 64) digits_.erase(digits_.begin(), digits_.end() - 32);
  }

  std::string picture_at(Picos t) const {
    std::string name = "(none)";
    for (const auto& p : p_.pictures)
      if (p.t <= t) name = p.name;
    return name;
  }

  // The display showed the digit as the announcement began, or the digit was written within
  // the second before (a key's echo may have replaced it since). The display logs changes only:
  // a digit written over the same digit — a key's echo of that number moments before — is no
  // event, and what counts is what the display shows.
  bool digit_shown(Picos t, char digit) const {
    const std::string want = std::string("\"digit\":\"") + digit + "\"";
    bool showing = false;
    for (const Shown& d : digits_) {
      if (d.t > t) break;
      showing = d.fields == want;
      if (showing && d.t + ev40::seconds_to_picos(1.0) >= t) return true;
    }
    return showing;
  }

  harness::Sim& sim_;
  harness::Product& p_;
  size_t line_start_ = 0;
  uint64_t findings_ = 0, assignments_ = 0, closings_ = 0;
  struct Shown {
    Picos t;
    std::string fields;
  };
  std::vector<Shown> digits_;  // the display's changes, oldest first
  size_t events_seen_ = 0;     // of the event log
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "soak: %s\nusage: soak [--seed N | --keys LIST] [--minutes M] [--no-guard] [--no-fast-forward] [--print-keys]\n", problem.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  double minutes = 10;
  bool guarded = true, print_keys = false, fast_forward = true;
  std::optional<std::string> keys;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto number = [&](const char* what) {
      if (i + 1 >= argc) usage(a + ": missing value");
      char* end = nullptr;
      const double v = std::strtod(argv[++i], &end);
      if (*end || !(v > 0) || v > 1e7) usage(a + ": bad " + what + " '" + argv[i] + "'");
      return v;
    };
    if (a == "--seed") seed = uint64_t(number("seed"));
    else if (a == "--minutes") minutes = number("number of minutes");
    else if (a == "--no-guard") guarded = false;
    else if (a == "--no-fast-forward") fast_forward = false;
    else if (a == "--keys") {
      if (i + 1 >= argc) usage(a + ": missing value");
      keys = argv[++i];
    }
    else if (a == "--print-keys") print_keys = true;
    else usage("unknown option '" + a + "'");
  }

  // The welcome picture and its five-second pause take the first seconds; keys come after.
  constexpr double kFirstKey = 7.0;
  const double board_seconds = minutes * 60;
  std::vector<ev40::KeyPress> presses;
  if (keys) {
    try {
      for (const ev40::ScriptedKey& k : ev40::parse_key_list(*keys)) presses.push_back(ev40::key_press(k.key, k.t_down, k.hold));
    } catch (const ev40::UsageError& e) {
      usage(e.what());
    }
  } else {
    presses = Operator(seed).script(kFirstKey, board_seconds);
  }
  if (print_keys) {
    for (size_t i = 0; i < presses.size(); ++i)
      std::printf("%s%s@%.6f:%.6f", i ? "," : "", ev40::key_name(presses[i].key).c_str(),
                  ev40::picos_to_seconds(presses[i].down), ev40::picos_to_seconds(presses[i].hold));
    std::printf("\n");
    return 0;
  }

  try {
    harness::Sim sim(harness::build_path("firmware/cajas.elf"));
    sim.board().set_fast_forward(fast_forward);
    const std::string assets = harness::build_path("assets");
    ev40::load_assets(sim.board(), assets, &sim.image());
    std::unique_ptr<ev40::Guard> guard;
    if (guarded) {
      guard = std::make_unique<ev40::Guard>(sim.board(), sim.image(), false);
      ev40::protect_assets(*guard, assets);
    }
    harness::Product product(sim);
    harness::assets();
    Checker checker(sim, product);
    sim.boot();
    sim.keys().load(presses);

    // The consumer's update of the queue's count (in supervisor mode; the producer's runs in
    // IRQ mode) marks the moment between two events. The check reads memory only, so it runs
    // right there, inside the access; the core keeps its plain loop.
    //
    // Only a store that changes the count counts. Fast-forward skips passes in which no store
    // changed memory — a store of the count already there is no change, and would be counted
    // once per pass run but never for the passes skipped — and passes of delay loops, which
    // store to their own counter word only; so no change of the count is ever skipped, and the
    // hook lets fast-forward go on (HookRepeat::SafeToSkip).
    const uint32_t count = product.efifo() + 2304;
    uint16_t last_count = product.queue_size();
    bool welcomed = false;
    uint64_t handled = 0;
    const auto on_access = [&](const ev40::DataAccess& a) {
      if (!a.write || a.addr >= count + 2 || a.addr + a.size <= count) return;
      const uint16_t now = product.queue_size();
      if (now == last_count) return;
      last_count = now;
      if ((sim.cpu().cpsr() & ev40::psr::M) != uint32_t(ev40::Mode::Svc)) return;
      ++handled;
      if (welcomed) checker.check();
    };
    // Shown only the stores that touch the count, so translated code calls it for nothing else.
    ev40::AccessWatch watch;
    watch.ranges = {{count, 2}};
    watch.stores_only = true;
    const int hook = sim.cpu().add_data_hook(on_access, ev40::HookRepeat::SafeToSkip, std::move(watch));
    const Picos end = ev40::seconds_to_picos(board_seconds);
    while (sim.now() < end) {
      sim.run_until(std::min(end, sim.now() + ev40::seconds_to_picos(1.0)));
      if (!welcomed && product.showing("BIENVENIDOS")) {
        welcomed = true;
        checker.start_lines_at(product.console.size());
      }
      if (welcomed) checker.check();  // at least once a second, events or not
    }
    sim.cpu().remove_data_hook(hook);
    const uint64_t guard_findings = guard ? guard->findings().size() : 0;
    for (const std::string& d : sim.diagnostics()) std::printf("soak: board: %s\n", d.c_str());
    std::printf("soak: %s, %g min of board time, %zu presses, %llu events handled, %llu assignments, "
                "%llu closings, %llu guard findings, %llu findings\n",
                keys ? "keys given" : ("seed " + std::to_string(seed)).c_str(), minutes, presses.size(),
                static_cast<unsigned long long>(handled), static_cast<unsigned long long>(checker.assignments()),
                static_cast<unsigned long long>(checker.closings()), static_cast<unsigned long long>(guard_findings),
                static_cast<unsigned long long>(checker.findings()));
    if (fast_forward) {
      const auto& ff = sim.board().fast_forward_stats();
      std::printf("soak: fast-forward counted %.1f %% of the board's cycles without executing them\n",
                  sim.cpu().cycles() ? 100.0 * double(ff.cycles) / double(sim.cpu().cycles()) : 0.0);
    }
    if (checker.findings() || guard_findings) {
      std::printf("soak: reproduce with: soak %s%s --minutes %g%s%s\n", keys ? "--keys " : "",
                  keys ? keys->c_str() : ("--seed " + std::to_string(seed)).c_str(), minutes,
                  guarded ? "" : " --no-guard", fast_forward ? "" : " --no-fast-forward");
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
