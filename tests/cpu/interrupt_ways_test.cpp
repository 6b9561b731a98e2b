// Interrupts taken in the middle of blocks and the handlers' returns, in every way the core runs:
// a loop in ARM or Thumb state is interrupted over and over, at instructions chosen by short
// slices and by a device store inside the loop; the ARM handler acknowledges the request with a
// store to a device register, counts in memory and returns by LDM with the S bit, by SUBS pc,
// lr, #4, or after switching modes with MSR on the way; the loop may mask the requests with MSR
// around its work; or the vector goes to a dispatcher in slower memory of its own that jumps on
// to the handler with a POP of the PC, as a boot ROM's does. Registers, cycles, the instruction
// count and memory after every slice must be the same whichever way it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/arm7tdmi.h"
#include "cpu_fixture.h"
#include "test_bus.h"

namespace ev40::test {
namespace {

constexpr uint32_t kCode = 0x1000, kHandler = 0x1200, kRam = 0x20000, kData = 0x8000;
constexpr uint32_t kAck = 0x100000;    // a store here withdraws the request (no region: the bus sees it)
constexpr uint32_t kRaise = 0x100004;  // a store of a multiple of 13 here raises one
constexpr uint32_t kIrqStack = 0x9000, kSvcStack = 0xA000;
constexpr uint32_t kRom = 0x40000;  // the dispatcher's memory: another region, one wait state
const std::vector<uint32_t> kDispatcher = {
    0xE24DD004,  // sub sp, sp, #4
    0xE92D0001,  // stmfd sp!, {r0}
    0xE3A00C12,  // mov r0, #0x1200    (kHandler)
    0xE58D0004,  // str r0, [sp, #4]
    0xE8BD8001,  // ldmfd sp!, {r0, pc}
};

// The loops. The ARM one stores its count to kRaise as well, so that requests also arrive from
// inside a block; its r8 is banked by an FIQ handler.
const std::vector<uint32_t> kArmLoop = {
    0xE3A01902,  // mov r1, #0x8000
    0xE3A00000,  // mov r0, #0
    0xE3A08000,  // mov r8, #0
    0xE3A07601,  // mov r7, #0x100000
    0xE2800001,  // loop: add r0, r0, #1
    0xE5913000,  // ldr r3, [r1]
    0xE0230390,  // mla r3, r0, r3, r0
    0xE5813000,  // str r3, [r1]
    0xE5870004,  // str r0, [r7, #4]    (kRaise)
    0xE0888000,  // add r8, r8, r0
    0xE3100007,  // tst r0, #7
    0x05810008,  // streq r0, [r1, #8]
    0xE0235108,  // eor r5, r3, r8, lsl #2
    0xEAFFFFF5,  // b loop
};
const std::vector<uint32_t> kThumbLoop = {
    0x2180, 0x0209,  // movs r1, #0x80; lsls r1, r1, #8
    0x2000,          // movs r0, #0
    0x3001,          // loop: adds r0, #1
    0x680B,          // ldr r3, [r1]
    0x181B,          // adds r3, r3, r0
    0x4343,          // muls r3, r0
    0x600B,          // str r3, [r1]
    0x0742,          // lsls r2, r0, #29
    0xD100,          // bne skip
    0x6088,          // str r0, [r1, #8]
    0x405D,          // skip: eors r5, r3
    0xE7F5,          // b loop
};

// The ARM loop with its work in a critical section: MSR masks IRQ before it and lets it in
// after, so that a request raised inside waits and is taken right after the unmasking MSR.
const std::vector<uint32_t> kMaskingLoop = {
    0xE3A01902,  // mov r1, #0x8000
    0xE3A00000,  // mov r0, #0
    0xE3A08000,  // mov r8, #0
    0xE3A07601,  // mov r7, #0x100000
    0xE2800001,  // loop: add r0, r0, #1
    0xE10F6000,  // mrs r6, cpsr
    0xE3866080,  // orr r6, r6, #0x80
    0xE121F006,  // msr cpsr_c, r6      (IRQ masked)
    0xE5913000,  // ldr r3, [r1]
    0xE0230390,  // mla r3, r0, r3, r0
    0xE5813000,  // str r3, [r1]
    0xE5870004,  // str r0, [r7, #4]    (kRaise)
    0xE3C66080,  // bic r6, r6, #0x80
    0xE121F006,  // msr cpsr_c, r6      (IRQ let in)
    0xE0888000,  // add r8, r8, r0
    0xEAFFFFF3,  // b loop
};

struct InterruptCase {
    const char* what;
    bool thumb;  // the loop's state
    bool fiq;    // the requests go to nFIQ (else nIRQ)
    std::vector<uint32_t> handler;
    bool dispatched = false;  // the vector goes to kDispatcher (else to the handler)
    const std::vector<uint32_t>* loop = nullptr;  // else the state's own
};

const InterruptCase kInterruptCases[] = {
    {"ldm_return", false, false,
     {0xE24EE004,    // sub lr, lr, #4
      0xE92D400F,    // stmfd sp!, {r0-r3, lr}
      0xE3A00601,    // mov r0, #0x100000
      0xE5800000,    // str r0, [r0]        (kAck)
      0xE3A02902,    // mov r2, #0x8000
      0xE5921004,    // ldr r1, [r2, #4]
      0xE2811001,    // add r1, r1, #1
      0xE5821004,    // str r1, [r2, #4]
      0xE8FD800F}},  // ldmfd sp!, {r0-r3, pc}^
    {"subs_return", false, false,
     {0xE92D0007,    // stmfd sp!, {r0-r2}
      0xE3A00601,    // mov r0, #0x100000
      0xE5800000,    // str r0, [r0]
      0xE3A02902,    // mov r2, #0x8000
      0xE5921004,    // ldr r1, [r2, #4]
      0xE2811001,    // add r1, r1, #1
      0xE5821004,    // str r1, [r2, #4]
      0xE8BD0007,    // ldmfd sp!, {r0-r2}
      0xE25EF004}},  // subs pc, lr, #4
    // A mode change inside the handler's block: supervisor mode's own stack pointer in between.
    {"msr_mode_change_in_handler", false, false,
     {0xE24EE004,    // sub lr, lr, #4
      0xE92D4007,    // stmfd sp!, {r0-r2, lr}
      0xE3A00601,    // mov r0, #0x100000
      0xE5800000,    // str r0, [r0]
      0xE321F0D3,    // msr cpsr_c, #0xD3   (supervisor, interrupts masked)
      0xE3A02902,    // mov r2, #0x8000
      0xE92D0004,    // stmfd sp!, {r2}
      0xE5921004,    // ldr r1, [r2, #4]
      0xE081162D,    // add r1, r1, sp, lsr #12
      0xE5821004,    // str r1, [r2, #4]
      0xE8BD0004,    // ldmfd sp!, {r2}
      0xE321F0D2,    // msr cpsr_c, #0xD2   (back to IRQ mode)
      0xE8FD8007}},  // ldmfd sp!, {r0-r2, pc}^
    {"ldm_return_into_thumb", true, false,
     {0xE24EE004, 0xE92D400F, 0xE3A00601, 0xE5800000, 0xE3A02902, 0xE5921004, 0xE2811001, 0xE5821004,
      0xE8FD800F}},
    {"subs_return_into_thumb", true, false,
     {0xE92D0007, 0xE3A00601, 0xE5800000, 0xE3A02902, 0xE5921004, 0xE2811001, 0xE5821004, 0xE8BD0007,
      0xE25EF004}},
    {"dispatcher_in_another_region", false, false,
     {0xE24EE004, 0xE92D400F, 0xE3A00601, 0xE5800000, 0xE3A02902, 0xE5921004, 0xE2811001, 0xE5821004,
      0xE8FD800F},
     true},
    {"dispatcher_in_another_region_thumb", true, false,
     {0xE92D0007, 0xE3A00601, 0xE5800000, 0xE3A02902, 0xE5921004, 0xE2811001, 0xE5821004, 0xE8BD0007,
      0xE25EF004},
     true},
    {"msr_masking_in_the_loop", false, false,
     {0xE24EE004, 0xE92D400F, 0xE3A00601, 0xE5800000, 0xE3A02902, 0xE5921004, 0xE2811001, 0xE5821004,
      0xE8FD800F},
     false,
     &kMaskingLoop},
    // FIQ's own r8-r12: the loop's r8 must come back unchanged by the handler's.
    {"fiq_banked_registers", false, true,
     {0xE3A08601,    // mov r8, #0x100000
      0xE5888000,    // str r8, [r8]
      0xE3A09902,    // mov r9, #0x8000
      0xE599A004,    // ldr r10, [r9, #4]
      0xE28AA001,    // add r10, r10, #1
      0xE589A004,    // str r10, [r9, #4]
      0xE25EF004}},  // subs pc, lr, #4
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.what; }

class InterruptWays : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptWays, SameStateAfterEverySlice) {
  const InterruptCase& c = GetParam();
  std::vector<std::string> traces;
  for (Way way : kWays) {
    TestBus bus;
    bus.add(0, kRam).data = DirectRegion::ReadWrite;
    bus.add(kRom, 0x100, false, true, 1).data = DirectRegion::None;  // as a boot ROM: RAM's data part kept
    const std::vector<uint32_t>& loop = c.loop ? *c.loop : c.thumb ? kThumbLoop : kArmLoop;
    load_code(bus, kCode, c.thumb, loop);
    load_code(bus, kHandler, false, c.handler);
    load_code(bus, kRom, false, kDispatcher);
    const uint32_t vector = c.fiq ? vec::Fiq : vec::Irq, to = c.dispatched ? kRom : kHandler;
    bus.poke32(vector, 0xEA000000u | (((to - (vector + 8)) >> 2) & 0x00FFFFFFu));  // b to
    Arm7tdmi cpu(bus);
    bus.on_access = [&](const TestBus::Access& a) {
      if (!a.write) return;
      const auto line = [&](bool on) { c.fiq ? cpu.set_fiq(on) : cpu.set_irq(on); };
      if (a.addr == kAck) line(false);
      if (a.addr == kRaise && a.value % 13 == 0) line(true);
    };
    cpu.reset();
    run_as(cpu, way);
    cpu.set_banked_r(Mode::Irq, 13, kIrqStack);
    cpu.set_banked_r(Mode::Svc, 13, kSvcStack);
    cpu.set_cpsr(0x1F | (c.thumb ? psr::T : 0u));  // system mode, both interrupts let in
    cpu.set_r(15, kCode);
    std::string trace;
    uint64_t next_request = 150;
    for (uint32_t k = 0; k < 3000; ++k) {
      if (cpu.cycles() >= next_request) {
        c.fiq ? cpu.set_fiq(true) : cpu.set_irq(true);
        next_request = cpu.cycles() + 97 + k % 61;
      }
      cpu.run(k % 40 == 0 ? 700 : 1 + k % 29);
      uint64_t regs = 0;
      for (unsigned r = 0; r < 15; ++r) regs = regs * 31 + cpu.r(r);
      trace += std::to_string(cpu.r(15)) + ":" + std::to_string(cpu.cycles()) + ":" +
               std::to_string(cpu.instructions()) + ":" + std::to_string(cpu.cpsr()) + ":" + std::to_string(regs) + " ";
    }
    EXPECT_GT(bus.peek32(kData + 4), 50u) << name(way) << ": too few interrupts were taken";
    if (way == Way::Translated || way == Way::WhenHot) {
      EXPECT_GT(cpu.translated_instructions(), 0u) << name(way) << ": translated code did not run";
    }
    trace += "memory " + std::to_string(bus.peek32(kData)) + " " + std::to_string(bus.peek32(kData + 4)) + " " +
             std::to_string(bus.peek32(kData + 8));
    traces.push_back(trace);
  }
  for (size_t w = 1; w < traces.size(); ++w) EXPECT_EQ(traces[w], traces[0]) << name(kWays[w]) << " against the checking loop";
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptWays, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ev40::test
