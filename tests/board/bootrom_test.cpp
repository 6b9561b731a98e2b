// The boot ROM's hand-over, checked with tests/arm/handover.S: stacks and memory controller set
// up, the image entered in supervisor mode, and every exception and interrupt handed to its slot
// with the processor exactly as the exception left it.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "soc/memctrl.h"

namespace {

using ev40::Mode;

constexpr uint32_t kSvc = 0x13, kIrq = 0x12, kFiq = 0x11, kAbt = 0x17, kUnd = 0x1B;
constexpr uint32_t kUnmapped = 0x0A000000;

struct Record {
  uint32_t r[15];  // r0..r14 as the handler saw them
  uint32_t spsr, cpsr;
};

class Handover : public ::testing::Test {
 protected:
  Handover() : sim(harness::build_path("tests/arm/handover.elf")) { sim.boot(); }

  Record record(const char* name) {
    Record rec;
    const uint32_t a = sim.sym(name);
    for (int i = 0; i < 15; ++i) rec.r[i] = sim.u32(a + 4 * i);
    rec.spsr = sim.u32(a + 60);
    rec.cpsr = sim.u32(a + 64);
    return rec;
  }
  // r0..r12 as main loaded them before raising the exception (`upto` registers checked).
  void expect_known(const Record& rec, int upto, const char* what) {
    const uint32_t known = sim.sym("known");
    for (int i = 0; i < upto; ++i) EXPECT_EQ(rec.r[i], sim.u32(known + 4 * i)) << what << " r" << i;
  }

  harness::Sim sim;
};

TEST_F(Handover, StacksMemoryControllerAndSupervisorEntry) {
  ev40::Arm7tdmi& cpu = sim.cpu();
  EXPECT_EQ(cpu.r(15), sim.sym("main"));
  EXPECT_EQ(cpu.cpsr() & 0xFF, 0xC0 | kSvc) << "supervisor mode, ARM state, interrupts masked";
  const struct {
    Mode mode;
    uint32_t top;
  } stacks[] = {{Mode::Svc, ev40::kStackSvcTop}, {Mode::Irq, ev40::kStackIrqTop}, {Mode::Fiq, ev40::kStackFiqTop},
                {Mode::Abort, ev40::kStackAbtTop}, {Mode::Undefined, ev40::kStackUndTop}};
  for (const auto& s : stacks) {
    EXPECT_EQ(cpu.banked_r(s.mode, 13), s.top) << "mode 0x" << std::hex << uint32_t(s.mode);
    EXPECT_GT(s.top, 0x0C7DC1FFu);
    EXPECT_LE(s.top, ev40::kSlotTable);
  }
  const ev40::MemCtrl& mc = sim.board().memctrl();
  EXPECT_TRUE(mc.refresh_enabled());
  EXPECT_EQ(mc.reg(ev40::MemCtrl::BANKCON0 + 4 * 1), 0x7FFCu) << "latch bank timed";
  EXPECT_EQ(mc.reg(ev40::MemCtrl::BANKCON0 + 4 * 3), 0x7FFCu) << "keypad bank timed";
  EXPECT_EQ(mc.reg(ev40::MemCtrl::BANKCON0 + 4 * 6) >> 15, 3u) << "bank 6 is SDRAM";

  ASSERT_TRUE(sim.run_until_pc("t_undef", 10000));
  EXPECT_EQ(sim.u32("entry_state") & 0xFF, 0xC0 | kSvc);
  EXPECT_EQ(sim.u32(sim.sym("entry_state") + 4), ev40::kStackSvcTop);
}

// Undefined instruction, SWI, data abort and prefetch abort: the handler sees the mode the
// exception entered, its boot stack, the return address the core set and the interrupted CPSR.
TEST_F(Handover, ExceptionsReachTheirSlotsUntouched) {
  ASSERT_TRUE(sim.run_until_pc("irq_loop1", 100000));
  const uint32_t interrupted = 0xA0000000 | 0xC0 | kSvc;
  const struct {
    const char* rec;
    uint32_t mode, sp, lr;
  } cases[] = {
      {"rec_undef", kUnd, ev40::kStackUndTop, sim.sym("t_undef") + 4},
      {"rec_swi", kSvc, ev40::kStackSvcTop, sim.sym("t_swi") + 4},
      {"rec_dabt", kAbt, ev40::kStackAbtTop, sim.sym("t_dabt") + 8},
      {"rec_pabt", kAbt, ev40::kStackAbtTop, kUnmapped + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rec);
    const Record rec = record(c.rec);
    expect_known(rec, 13, c.rec);
    EXPECT_EQ(rec.cpsr & 0x1F, c.mode);
    EXPECT_EQ(rec.cpsr & 0xA0, 0x80u) << "IRQ masked, ARM state";
    EXPECT_EQ(rec.r[13], c.sp);
    EXPECT_EQ(rec.r[14], c.lr);
    EXPECT_EQ(rec.spsr, interrupted);
  }
  // The unmapped accesses were reported with address, size and PC.
  const auto& d = sim.diagnostics();
  char dabt[128], pabt[128];
  std::snprintf(dabt, sizeof dabt, "ev40sim: data abort: read32 at 0x%08x (pc 0x%08x)", kUnmapped, sim.sym("t_dabt"));
  std::snprintf(pabt, sizeof pabt, "ev40sim: prefetch abort: fetch32 at 0x%08x", kUnmapped);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], dabt);
  EXPECT_EQ(d[1].rfind(pabt, 0), 0u) << d[1];
}

// IRQ through pISR_IRQ (non-vectored), through source 13's entry (vectored), and FIQ.
TEST_F(Handover, InterruptsReachTheirSlotsUntouched) {
  ev40::Board& b = sim.board();
  ASSERT_TRUE(sim.run_until_pc("irq_loop1", 100000));
  const uint32_t interrupted_irq = 0xA0000000 | 0x40 | kSvc;  // I clear, F set
  const uint32_t interrupted_fiq = 0xA0000000 | 0x80 | kSvc;  // F clear, I set
  const struct {
    const char* hold;
    const char* rec;
    int vector;  // -1: plain IRQ vector; n: vectored to source n; -2: FIQ
    const char* loop;
  } cases[] = {
      {"irq_hold1", "rec_irq", -1, "irq_loop1"},
      {"irq_hold2", "rec_src13", 13, "irq_loop2"},
      {"fiq_hold", "rec_fiq", -2, "fiq_loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rec);
    ASSERT_TRUE(sim.run_until_pc(c.loop, 100000));
    const int vector = c.vector;
    b.mem().set_vector_source([vector] { return vector; });
    if (c.vector == -2) b.set_fiq_line(true);
    else b.set_irq_line(true);
    ASSERT_TRUE(sim.run_until_pc(c.hold, 1000));
    const Record rec = record(c.rec);
    const bool fiq = c.vector == -2;
    expect_known(rec, fiq ? 8 : 13, c.rec);  // FIQ has its own r8..r12
    EXPECT_EQ(rec.cpsr & 0x1F, fiq ? kFiq : kIrq);
    EXPECT_EQ(rec.r[13], fiq ? ev40::kStackFiqTop : ev40::kStackIrqTop);
    EXPECT_EQ(rec.r[14], sim.sym(c.loop) + 4);
    EXPECT_EQ(rec.spsr, fiq ? interrupted_fiq : interrupted_irq);
    if (fiq) b.set_fiq_line(false);
    else b.set_irq_line(false);
  }
  EXPECT_TRUE(sim.run_until_pc("finished", 100000));
}

TEST(BootRom, WaitsWhenNoImageIsLoaded) {
  harness::Sim sim;
  sim.run_cycles(20000);
  const uint32_t pc = sim.cpu().current_pc();
  sim.run_cycles(1000);
  EXPECT_EQ(sim.cpu().current_pc(), pc) << "spins in one place";
  EXPECT_TRUE(sim.diagnostics().empty());
}

// A board reset (the watchdog's) reruns the boot ROM and enters the image again: SDRAM outside
// the image is kept, the image itself starts from its initial data and a zeroed .bss.
TEST(BootRom, ResetKeepsSdramAndReentersTheImage) {
  harness::Sim sim(harness::build_path("tests/arm/handover.elf"));
  sim.boot();
  ASSERT_TRUE(sim.run_until_pc("irq_loop1", 100000));
  ASSERT_NE(sim.u32("entry_state"), 0u);
  sim.set_u32(0x0C400000, 0xCAFEF00D);
  sim.set_u32("known", 0x12345678);
  sim.board().request_reset("watchdog");
  ASSERT_TRUE(sim.run_until_pc("main", 100000));
  EXPECT_EQ(sim.u32(0x0C400000), 0xCAFEF00Du);
  EXPECT_EQ(sim.u32("known"), 0x10101010u) << ".data back to its initial value";
  EXPECT_EQ(sim.u32("entry_state"), 0u) << ".bss zero again";
  const auto resets = sim.events_of("board");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].fields, "\"reset\":\"watchdog\"");
}

}  // namespace
