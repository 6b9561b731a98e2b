// The signal trace, read back as a waveform viewer would: GTKWave's vcd2fst takes the file, the
// L3 bytes decoded from its three lines are those the codec received, the UART line decoded
// bit by bit is the console, and the LED pins change exactly when the event log's `leds` say.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "host/elf.h"
#include "host/keyscript.h"
#include "host/manifest.h"
#include "host/vcd.h"

namespace {

// A VCD as a list of (time, signal name, value) in file order.
struct Change {
  uint64_t t;
  std::string name, value;
};

std::vector<Change> parse_vcd(const std::string& text) {
  std::map<std::string, std::string> names;  // id -> name
  std::vector<Change> out;
  std::istringstream in(text);
  std::string line;
  uint64_t t = 0;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string first;
    w >> first;
    if (first == "$var") {
      std::string type, width, id, name;
      w >> type >> width >> id >> name;
      names[id] = name;
    } else if (!first.empty() && first[0] == '#') {
      t = std::stoull(first.substr(1));
    } else if (!first.empty() && first[0] == 'b') {
      std::string id;
      w >> id;
      out.push_back({t, names.at(id), first.substr(1)});
    } else if (!first.empty() && first[0] != '$' && names.count(first.substr(1))) {
      out.push_back({t, names.at(first.substr(1)), first.substr(0, 1)});
    }
  }
  return out;
}

class VcdTraceTest : public ::testing::Test {
 protected:
  // The product from reset: start-up programs the codec, then checkout 4 opens, reports free
  // and customers arrive (both LEDs light).
  std::string trace_product(const std::vector<std::string>& signals) {
    ev40::load_assets(sim_.board(), harness::build_path("assets"));
    sim_.board().codec().on_l3_byte = [this](uint8_t b, bool address) { l3_.push_back({b, address}); };
    const std::string path = dir_ / "trace.vcd";
    FILE* f = std::fopen(path.c_str(), "w");
    ev40::VcdTrace vcd(sim_.board(), f, signals);
    sim_.keys().load({ev40::key_press(10, 6.0, 0.1), ev40::key_press(3, 6.3, 0.1), ev40::key_press(3, 6.6, 0.1),
                      ev40::key_press(14, 6.9, 0.1)});
    sim_.run_for(7.5);
    vcd.finish(sim_.now());
    std::fclose(f);
    std::string text;
    FILE* r = std::fopen(path.c_str(), "r");
    for (int c; (c = std::fgetc(r)) != EOF;) text += char(c);
    std::fclose(r);
    return text;
  }

  harness::Sim sim_{harness::build_path("firmware/cajas.elf")};
  std::vector<std::pair<uint8_t, bool>> l3_;
  harness::TempDir dir_;
};

TEST_F(VcdTraceTest, GtkwaveTakesTheFileAndTheLinesDecodeToWhatTheDevicesSaw) {
  const std::vector<Change> vcd = parse_vcd(trace_product(ev40::VcdTrace::signal_names()));
  ASSERT_EQ(std::system(("vcd2fst " + (dir_ / "trace.vcd") + " " + (dir_ / "trace.fst") + " >/dev/null 2>&1").c_str()), 0)
      << "vcd2fst refused the trace";

  // L3: eight bits LSB first on rising clock edges; a change of the mode line starts a byte.
  std::vector<std::pair<uint8_t, bool>> l3;
  int data = 1, mode = 1, clock = 1, nbits = 0;
  uint8_t shift = 0;
  // UART: the line sampled in the middle of each bit from the start bit's falling edge.
  std::string uart;
  std::vector<Change> tx;
  for (const Change& c : vcd) {
    const int v = c.value == "1";
    if (c.name == "l3_data") data = v;
    if (c.name == "l3_mode" && v != mode) mode = v, nbits = 0, shift = 0;
    if (c.name == "l3_clock") {
      if (v && !clock) {
        shift = uint8_t(shift >> 1 | data << 7);
        if (++nbits == 8) l3.push_back({shift, mode == 0}), nbits = 0;
      }
      clock = v;
    }
    if (c.name == "uart0_tx") tx.push_back(c);
  }
  EXPECT_FALSE(l3_.empty());
  EXPECT_EQ(l3, l3_);

  // The level just after time t (the last change at or before it).
  const auto level_at = [&tx](uint64_t t) {
    auto it = std::upper_bound(tx.begin(), tx.end(), t, [](uint64_t v, const Change& c) { return v < c.t; });
    return it == tx.begin() ? 1 : int(std::prev(it)->value == "1");
  };
  const uint64_t bit = sim_.board().uart0().byte_picos() / 10;
  uint64_t idle_from = 0;  // a start bit may begin from here
  for (size_t i = 0; i < tx.size(); ++i) {
    if (tx[i].t < idle_from || tx[i].value != "0" || (i > 0 && level_at(tx[i].t - 1) == 0)) continue;
    const uint64_t start = tx[i].t;
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b |= uint8_t(level_at(start + bit * (k + 1) + bit / 2) << k);
    EXPECT_EQ(level_at(start + bit * 9 + bit / 2), 1) << "no stop bit after the start at " << start;
    uart += char(b);
    idle_from = start + bit * 9 + bit / 2;
  }
  EXPECT_EQ(uart, sim_.console());

  // Each `leds` entry: a pin changed at that very picosecond, and the pins' levels then are the
  // LEDs' (lit while low).
  const auto leds = sim_.events_of("leds");
  ASSERT_GE(leds.size(), 1u);
  for (const auto& e : leds) {
    bool edge = false;
    int led1 = 1, led2 = 1;
    for (const Change& c : vcd) {
      if (c.t > e.t) break;
      if (c.name == "led1") led1 = c.value == "1";
      if (c.name == "led2") led2 = c.value == "1";
      if ((c.name == "led1" || c.name == "led2") && c.t == e.t) edge = true;
    }
    EXPECT_TRUE(edge) << ev40::EventLog::format(e);
    EXPECT_EQ(e.fields, std::string("\"left\":") + (led1 ? "false" : "true") + ",\"right\":" + (led2 ? "false" : "true"))
        << ev40::EventLog::format(e);
  }
}

TEST_F(VcdTraceTest, OnlyTheChosenSignals) {
  const std::string text = trace_product(ev40::VcdTrace::parse_signals("led1,segs"));
  for (const std::string& name : ev40::VcdTrace::signal_names()) {
    const bool chosen = name == "led1" || name == "segs";
    EXPECT_EQ(text.find(" " + name + " $end") != std::string::npos, chosen) << name;
  }
  try {
    ev40::VcdTrace::parse_signals("led1,led3");
    ADD_FAILURE() << "led3 accepted";
  } catch (const ev40::InputError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("--vcd-signals: unknown signal 'led3'", 0), 0u) << e.what();
  }
}

}  // namespace
