// Going back in time on the product, timed on the host: GDB's reverse-stepi ('bs') at 60 s of
// board time (goal: at most 0.2 s), reverse-continue ('bc') to a watchpoint whose last write lies
// 10 s back (goal: at most 2 s), and the memory the history of 10 minutes of the product takes
// (goal: at most 256 MiB). The stub answers the packets as it does on the socket; the socket
// itself adds nothing worth counting. Host time, so only here and never in a test.
// Usage: reverse_bench CAJAS.elf ASSETS_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/gdbstub.h"
#include "harness.h"
#include "host/keyscript.h"
#include "host/manifest.h"
#include "host/timeline.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr ev40::Picos kSecond = ev40::kPicosPerSecond;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The history `ev40sim run --gdb` keeps.
ev40::Timeline::Limits debugger_history() {
  ev40::Timeline::Limits limits;
  limits.host_share = ev40::Timeline::kDebuggerHostShare;
  return limits;
}

// The product with keys pressed at `keys` (KEY@SECONDS), its history and a GDB stub on it.
struct Rig {
  harness::Sim sim;
  ev40::KeyScript script;
  ev40::Timeline timeline;
  ev40::GdbStub stub;
  Rig(const std::string& elf, const std::string& assets, const std::vector<std::pair<int, double>>& keys)
      : sim(elf),
        script(sim.board().scheduler(),
               [this](int key, bool down) {
                 if (down) sim.board().keypad().press(key);
                 else sim.board().keypad().release(key);
               }),
        timeline((ev40::load_assets(sim.board(), assets, &sim.image()), sim.board()), debugger_history()),
        stub(sim.board()) {
    std::vector<ev40::KeyPress> presses;
    for (const auto& [k, t] : keys) presses.push_back(ev40::key_press(k, t, 0.1));
    script.load(presses);
    stub.set_timeline(&timeline);
  }
  // As the GDB server's loop runs the board: slices, the history ticking between them.
  void run_to(double seconds) {
    const ev40::Picos t = ev40::seconds_to_picos(seconds);
    while (sim.board().now() < t) {
      sim.board().run_until(std::min(t, sim.board().now() + kSecond / 1000));
      timeline.tick();
    }
  }
};

int status = 0;
void report(const char* what, double got, double goal, const char* unit) {
  const bool ok = got <= goal;
  std::printf("%-58s %9.3f %s (goal <= %g) %s\n", what, got, unit, goal, ok ? "ok" : "MISSED");
  if (!ok) status = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reverse_bench CAJAS.elf ASSETS_DIR\n");
    return 2;
  }
  const std::string elf = argv[1], assets = argv[2];

  {
    // Checkout 6 opened and then free at 50 s: cajasLibres is written then, and not after.
    Rig rig(elf, assets, {{10, 49.4}, {5, 49.7}, {5, 50}});
    rig.run_to(60);
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      rig.stub.handle("bs");
      worst = std::max(worst, since(t0));
    }
    report("reverse-stepi at 60 s of board time (worst of 5), host s", worst, 0.2, "s");

    char z[48];
    std::snprintf(z, sizeof z, "Z2,%x,4", rig.sim.sym("cajasLibres"));
    rig.stub.handle(z);
    const double from = ev40::picos_to_seconds(rig.sim.board().now());
    const auto t0 = Clock::now();
    const std::string reply = rig.stub.handle("bc").reply.value_or("");
    const double host = since(t0);
    const double back = from - ev40::picos_to_seconds(rig.sim.board().now());
    std::printf("reverse-continue: '%s', %.3f s of board time back\n", reply.c_str(), back);
    report("reverse-continue to a watchpoint 10 s back, host s", host, 2, "s");
  }
  {
    // Ten minutes of the product in use: a few keys every ten seconds.
    std::vector<std::pair<int, double>> keys;
    for (int s = 6; s < 600; s += 10) {
      keys.push_back({10, s});
      keys.push_back({(s / 10) % 10, s + 0.3});
      keys.push_back({14, s + 0.6});
    }
    Rig rig(elf, assets, keys);
    const auto t0 = Clock::now();
    rig.run_to(600);
    const double host = since(t0);
    const ev40::Timeline::Stats st = rig.timeline.stats();
    std::printf("10 minutes with history: %.1f s of host time, %zu checkpoints, %zu inputs\n", host, st.checkpoints,
                st.inputs);
    report("history of 10 minutes of the product, MiB", double(st.bytes) / (1 << 20), 256, "MiB");
  }
  return status;
}
