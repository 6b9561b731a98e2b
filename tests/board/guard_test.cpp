// The memory guard on a small program of store and stack functions (tests/arm/guarded.S), called
// through the harness: what it reports, what it lets pass, once per kind and place, and the
// stop at the first finding; and --guard on the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/analysis/guard.h"
#include "board/memmap.h"
#include "harness.h"

namespace {

constexpr uint32_t kAsset = 0x0C220000;  // an area given to protect()
constexpr uint32_t kFree = 0x0C300000;   // SDRAM nothing occupies

class GuardTest : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("tests/arm/guarded.elf")};
  ev40::Guard guard{sim.board(), sim.image(), false};

  void SetUp() override {
    guard.protect(kAsset, 0x10000, "CERO.bmp");
    sim.boot();
  }
  std::string kinds() const {
    std::string s;
    for (const auto& f : guard.findings()) s += (s.empty() ? "" : " ") + f.kind + "(" + f.what + ")";
    return s;
  }
};

struct StoreCase {
  const char* name;
  const char* fn;      // store32 or store8
  const char* target;  // a symbol of the image, or nullptr for `addr`
  uint32_t addr;
  const char* value;   // a symbol whose address is stored, or nullptr for 0x55
  const char* found;   // "" when the store is fine
};

const uint32_t kSlot13 = ev40::slot_of_source(13);
const StoreCase kStores[] = {
    {"BootRom", "store32", nullptr, 0x100, nullptr, "rom-write(boot ROM)"},
    {"OwnCode", "store8", "store32", 0, nullptr, "code-write(.text)"},
    {"ReadOnlyData", "store32", "table", 0, nullptr, "code-write(.rodata)"},
    {"AssetArea", "store32", nullptr, kAsset + 0x8000, nullptr, "asset-write(CERO.bmp)"},
    {"SlotGetsData", "store32", nullptr, kSlot13, nullptr, "slot-write(slot 21)"},
    {"SlotGetsAByteOfAHandler", "store8", nullptr, kSlot13, "handler", "slot-write(slot 21)"},
    {"SlotGetsAnAddressInsideAFunction", "store32", nullptr, ev40::kSlotTable, "swing_sp+4", "slot-write(slot 0)"},
    {"SlotGetsAHandler", "store32", nullptr, kSlot13, "handler", ""},
    {"WritableData", "store32", "counter", 0, nullptr, ""},
    {"FreeSdram", "store32", nullptr, kFree, nullptr, ""},
    {"JustPastTheAsset", "store32", nullptr, kAsset + 0x10000, nullptr, ""},
};

class Stores : public GuardTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(Stores, ReportedOnceWithTimePcAndAddress) {
  const StoreCase& c = GetParam();
  const uint32_t addr = c.target ? sim.sym(c.target) & ~1u : c.addr;
  uint32_t value = 0x55;
  if (c.value) {
    const std::string v = c.value;
    const size_t plus = v.find('+');
    value = sim.sym(v.substr(0, plus)) + (plus == std::string::npos ? 0 : std::stoul(v.substr(plus + 1)));
  }
  sim.call(c.fn, {addr, value});
  sim.call(c.fn, {addr, value});  // the same place again: no second report
  EXPECT_EQ(kinds(), c.found);
  if (!*c.found) return;

  const ev40::Guard::Finding& f = guard.findings().at(0);
  EXPECT_EQ(f.pc, sim.sym(c.fn) & ~1u) << "the store instruction is the function's first";
  EXPECT_EQ(f.addr, c.fn == std::string("store8") ? addr : addr & ~3u);
  const auto events = sim.events_of("guard");
  ASSERT_EQ(events.size(), 1u);
  char pc[16];
  std::snprintf(pc, sizeof pc, "0x%08x", f.pc);
  EXPECT_NE(events[0].fields.find(std::string("\"pc\":\"") + pc + "\""), std::string::npos) << events[0].fields;
  bool line = false;
  for (const std::string& d : sim.diagnostics())
    line |= d.rfind("ev40sim: guard: " + f.kind, 0) == 0 && d.find(std::string("pc ") + pc) != std::string::npos &&
            d.find(" t=") != std::string::npos;
  EXPECT_TRUE(line) << "no diagnostic line with the time and the pc";
}

INSTANTIATE_TEST_SUITE_P(Guard, Stores, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

TEST_F(GuardTest, StackPointerOutsideItsModesArea) {
  // The supervisor area is [IRQ top, supervisor top]: both ends are a full and an empty stack.
  sim.call("swing_sp", {ev40::kStackSvcTop});
  sim.call("swing_sp", {ev40::kStackIrqTop});
  EXPECT_EQ(kinds(), "");
  sim.call("swing_sp", {ev40::kStackIrqTop - 4});  // in the IRQ stack: not the supervisor's
  sim.call("swing_sp", {0x0C000000});               // the same mode again: one report
  EXPECT_EQ(kinds(), "stack(supervisor stack)");
  EXPECT_EQ(guard.findings().at(0).addr, ev40::kStackIrqTop - 4);
}

TEST_F(GuardTest, CodeRunOutsideTheImageOncePerPlace) {
  sim.set_u32(kFree, 0xE12FFF1E);  // bx lr
  sim.call_addr(kFree);
  sim.call_addr(kFree);
  sim.call("store32", {sim.sym("counter"), 1});  // back inside: nothing
  EXPECT_EQ(kinds(), "fetch(outside the image and the boot ROM)");
  EXPECT_EQ(guard.findings().at(0).pc, kFree);
}

TEST_F(GuardTest, StopModeEndsTheRunAtTheFirstFinding) {
  ev40::Guard stopping(sim.board(), sim.image(), true);
  EXPECT_THROW(sim.call("store32", {0x100, 1}), harness::Failure) << "the call should not return";
  EXPECT_TRUE(stopping.tripped());
  EXPECT_EQ(stopping.findings().size(), 1u);
}

// The command line: the program writes to the boot ROM once.
TEST(GuardOption, ReportsOrStopsWithStatus3) {
  const std::string cmd = harness::build_path("bin/ev40sim") + " run " + harness::build_path("tests/arm/guarded.elf") +
                          " --until 0.01 2>&1";
  struct {
    const char* opt;
    int status;
    bool line;
  } cases[] = {{"", 0, false}, {" --guard", 0, true}, {" --guard=stop", 3, true}, {" --guard=never", 2, false}};
  for (const auto& c : cases) {
    FILE* p = popen((cmd + c.opt).c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int st = pclose(p);
    EXPECT_EQ(WEXITSTATUS(st), c.status) << c.opt << ": " << out;
    EXPECT_EQ(out.find("ev40sim: guard: rom-write (boot ROM)") != std::string::npos, c.line) << c.opt << ": " << out;
  }
}

}  // namespace
