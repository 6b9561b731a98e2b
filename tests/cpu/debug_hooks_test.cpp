// The core's hooks for debuggers: breakpoints kept by the core, single steps that end at an
// exception handler's first instruction, data-access hooks that halt after the accessing
// instruction, and instruction and exception hooks.
#include <gtest/gtest.h>

#include "cpu_fixture.h"

namespace ev40::test {
namespace {

constexpr uint32_t kNop = 0xE1A00000, kSubsPcLr4 = 0xE25EF004;

using DebugHooks = CpuTest;

TEST_F(DebugHooks, BreakpointStopsBeforeTheInstructionInRomAndAfterTheCodeChanges) {
  // Code in a read-only region, as in the board's ROM: nothing can be patched into it.
  auto& rom = bus.add(0x40000, 0x100, /*writable=*/false);
  const uint32_t code[] = {0xE3A00001, 0xE3A00002, 0xE3A00003, kNop};  // mov r0, #1 / #2 / #3
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) rom.mem[4 * i + b] = uint8_t(code[i] >> (8 * b));
  cpu.add_breakpoint(0x40008);
  cpu.set_r(15, 0x40000);
  const uint64_t used = cpu.run(1000);
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Breakpoint);
  EXPECT_EQ(cpu.r(15), 0x40008u);
  EXPECT_EQ(cpu.r(0), 2u) << "the instruction at the breakpoint must not have executed";
  EXPECT_EQ(used, 2u) << "two instructions of one cycle each";
  // A run() from the breakpoint stops there again at once; a step leaves it.
  EXPECT_EQ(cpu.run(1000), 0u);
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Breakpoint);
  cpu.step(1);
  cpu.run(1000);
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Step);
  EXPECT_EQ(cpu.r(0), 3u);
  cpu.remove_breakpoint(0x40008);

  // Code rewritten in RAM under a breakpoint still stops there, in Thumb state too.
  cpu.add_breakpoint(kCode + 2);
  exec_thumb({0x2001, 0x2002, 0x2003});  // movs r0, #1 / #2 / #3
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Breakpoint);
  EXPECT_EQ(cpu.r(0), 1u);
  load_thumb({0x2005, 0x2006, 0x2007});
  cpu.set_r(15, kCode);
  cpu.run(1000);
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Breakpoint);
  EXPECT_EQ(cpu.r(15), kCode + 2);
  EXPECT_EQ(cpu.r(0), 5u);
}

TEST_F(DebugHooks, BreakpointIsNotLostThroughAnInterrupt) {
  load_arm({kSubsPcLr4}, 0x18);
  load_arm({0xE3A00001, 0xE3A00002, 0xE3A00003, kNop});
  cpu.add_breakpoint(kCode + 4);
  cpu.add_breakpoint(0x18);
  cpu.set_r(15, kCode);
  cpu.run(1);  // mov r0, #1
  cpu.set_irq(true);
  cpu.run(1000);
  ASSERT_EQ(cpu.stop_reason(), CpuStop::Breakpoint);
  EXPECT_EQ(cpu.r(15), 0x18u) << "a breakpoint on the vector is hit by the interrupt's entry";
  cpu.set_irq(false);
  cpu.remove_breakpoint(0x18);
  cpu.run(1000);
  ASSERT_EQ(cpu.stop_reason(), CpuStop::Breakpoint);
  EXPECT_EQ(cpu.r(15), kCode + 4) << "the interrupted instruction's breakpoint, after the handler";
  EXPECT_EQ(cpu.r(0), 1u);
}

// Single steps through ARM code, into Thumb with BX and back, and into exception handlers. Each
// row is one step from where the previous one stopped.
struct StepCase {
  const char* what;
  uint32_t pc;    // where the step stops
  bool thumb;     // state there
  Mode mode;
};

TEST_F(DebugHooks, StepsOneInstructionAcrossInterworkingAndIntoHandlers) {
  load_arm({0xE28F0001, 0xE12FFF10});        // add r0, pc, #1; bx r0  -> Thumb at kCode + 8
  load_thumb({0x2005, 0x46C0, 0x4778}, kCode + 8);  // movs r0, #5; nop; bx pc -> ARM at kCode + 16
  load_arm({0xE3A01002, 0xEF000012, kNop}, kCode + 16);  // mov r1, #2; swi 0x12
  load_arm({0xE7F000F0}, 0x08);  // the SWI handler's first instruction is undefined
  const StepCase steps[] = {
      {"add", kCode + 4, false, Mode::System},
      {"bx to thumb", kCode + 8, true, Mode::System},
      {"movs", kCode + 10, true, Mode::System},
      {"nop", kCode + 12, true, Mode::System},
      {"bx pc to arm", kCode + 16, false, Mode::System},
      {"mov", kCode + 20, false, Mode::System},
      {"swi enters its handler", 0x08, false, Mode::Svc},
      {"undefined instruction enters its handler", 0x04, false, Mode::Undefined},
  };
  cpu.set_r(15, kCode);
  for (const StepCase& s : steps) {
    const uint64_t before = cpu.instructions();
    cpu.step(1);
    cpu.run(1000);
    EXPECT_EQ(cpu.stop_reason(), CpuStop::Step) << s.what;
    EXPECT_EQ(cpu.instructions() - before, 1u) << s.what;
    EXPECT_EQ(cpu.r(15), s.pc) << s.what;
    EXPECT_EQ(cpu.thumb(), s.thumb) << s.what;
    EXPECT_EQ(cpu.mode(), s.mode) << s.what;
  }
  EXPECT_FALSE(cpu.debug_active()) << "a finished step leaves the plain loop in use";
}

TEST_F(DebugHooks, StepWithAnInterruptPendingStopsAtTheHandlerAndSurvivesBudgets) {
  load_arm({0xE3A00001, 0xE3A00002, kNop});
  cpu.set_r(15, kCode);
  cpu.set_irq(true);
  cpu.step(1);
  cpu.run(1000);
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Step);
  EXPECT_EQ(cpu.r(15), 0x18u);
  EXPECT_EQ(cpu.mode(), Mode::Irq);
  EXPECT_EQ(cpu.r(14), kCode + 4);
  cpu.set_irq(false);

  // A step of three instructions given budgets of one cycle at a time still ends after three.
  cpu.set_cpsr(kSys);
  cpu.set_r(15, kCode);
  cpu.step(3);
  int runs = 0;
  do { cpu.run(1); ++runs; } while (cpu.stop_reason() != CpuStop::Step && runs < 10);
  EXPECT_EQ(cpu.r(15), kCode + 12);
  EXPECT_EQ(runs, 3);
}

// Data accesses as the hooks see them: aligned address, size, direction and value (a signed
// load's as read, before the extension), in ARM and Thumb state; the hook sees the accessing
// instruction's address and the cycle count as the checking loop has them, in every way the
// core runs, translated code from the first run included, with the data in host memory or
// through the bus. A hook that halts ends the run after
// the instruction; one that does not lets the code go on.
struct AccessCase {
  const char* what;
  bool thumb;
  uint32_t instr;
  std::vector<DataAccess> seen;
};

const AccessCase kAccessCases[] = {
    {"str word", false, 0xE5810000, {{0x8000, 0x11223344, 4, true, false}}},        // str r0, [r1]
    {"ldrb", false, 0xE5D12001, {{0x8001, 0xBB, 1, false, false}}},                   // ldrb r2, [r1, #1]
    {"strh", false, 0xE1C100B2, {{0x8002, 0x3344, 2, true, false}}},                  // strh r0, [r1, #2]
    {"ldrsb", false, 0xE1D120D3, {{0x8003, 0xDD, 1, false, false}}},                  // ldrsb r2, [r1, #3]
    {"ldr misaligned", false, 0xE5912002, {{0x8000, 0xDDCCBBAA, 4, false, false}}},  // ldr r2, [r1, #2]
    {"ldmia two", false, 0xE891000C, {{0x8000, 0xDDCCBBAA, 4, false, false}, {0x8004, 0x55, 4, false, false}}},
    {"swp", false, 0xE1012090, {{0x8000, 0xDDCCBBAA, 4, false, false}, {0x8000, 0x11223344, 4, true, false}}},
    {"thumb strb", true, 0x70C8, {{0x8003, 0x44, 1, true, false}}},                  // strb r0, [r1, #3]
    {"thumb ldrsh", true, 0x5ECA, {{0x8002, 0xDDCC, 2, false, false}}},              // ldrsh r2, [r1, r3]
    {"thumb ldr", true, 0x684A, {{0x8004, 0x55, 4, false, false}}},                  // ldr r2, [r1, #4]
};

class AccessHooks : public CpuTest, public ::testing::WithParamInterface<AccessCase> {};

bool same(const DataAccess& a, const DataAccess& b) {
  return a.addr == b.addr && a.value == b.value && a.size == b.size && a.write == b.write && a.abort == b.abort;
}

TEST_P(AccessHooks, ReportedAndHaltAfterTheInstruction) {
  const AccessCase& t = GetParam();
  std::vector<uint64_t> reference;  // the checking loop's cycles at each access, then at the end
  for (const Setting& run : kSettings) {
    const Way way = run.way;
    for (bool halting : {true, false}) {
      SCOPED_TRACE(name(run) + (halting ? ", halting" : ", going on"));
      start(run);
      cpu.set_cpsr(kSys | (t.thumb ? psr::T : 0u));
      bus.poke32(kData, 0xDDCCBBAA);
      bus.poke32(kData + 4, 0x55);
      const uint32_t size = t.thumb ? 2 : 4;
      // The access, then r7 = 1, in a loop; then a branch to the next address, so that the stop
      // there is outside the loop's block.
      if (t.thumb) load_thumb({uint16_t(t.instr), 0x2701, 0x3C01, 0xD1FB, 0xE7FF});  // movs r7,#1; subs r4,#1; bne; b
      else load_arm({t.instr, 0xE3A07001, 0xE2544001, 0x1AFFFFFB, 0xEAFFFFFF});      // mov r7,#1; subs r4,#1; bne; b
      const uint32_t end = kCode + 5 * size;
      cpu.set_r(4, 3);
      for (int pass = 0; pass < 2; ++pass) {  // two passes without the hook
        cpu.set_r(15, kCode);
        run_to(kCode + size);
        cpu.set_r(15, kCode + 3 * size);  // (the loop's branch counts r4 down)
        run_to(kCode + 4 * size);
      }
      cpu.set_r(4, 1);
      cpu.set_r(0, 0x11223344);
      cpu.set_r(1, kData);
      cpu.set_r(3, 2);
      cpu.set_r(7, 0);
      cpu.set_r(15, kCode);
      const uint64_t c0 = cpu.cycles();
      std::vector<DataAccess> seen;
      std::vector<uint64_t> at;
      const int id = cpu.add_data_hook([&](const DataAccess& a) {
        seen.push_back(a);
        at.push_back(cpu.cycles() - c0);
        EXPECT_EQ(cpu.current_pc(), kCode);
        if (halting) cpu.halt();
      });
      cpu.set_stop_pc(end);
      cpu.run(1000);
      if (halting) {
        EXPECT_EQ(cpu.stop_reason(), CpuStop::Halt);
        EXPECT_EQ(cpu.r(15), kCode + size) << "halted after the accessing instruction, before the next";
        EXPECT_EQ(cpu.r(7), 0u);
      } else {
        EXPECT_TRUE(cpu.stopped_at_pc());
        EXPECT_EQ(cpu.r(7), 1u);
      }
      at.push_back(cpu.cycles() - c0);
      ASSERT_EQ(seen.size(), t.seen.size());
      for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(same(seen[i], t.seen[i])) << "access " << i << " at 0x" << std::hex << seen[i].addr
                                              << " value 0x" << seen[i].value << " size " << int(seen[i].size);
      if (way == Way::Checking && halting) {
        reference = at;
      } else if (halting) {
        EXPECT_EQ(at, reference);
      }
      cpu.remove_data_hook(id);
      if (halting) {
        cpu.run(1000);
        EXPECT_EQ(cpu.r(7), 1u);
      }
      cpu.set_stop_pc(std::nullopt);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessHooks, ::testing::ValuesIn(kAccessCases), CaseName());

TEST_F(DebugHooks, InstructionAndExceptionHooks) {
  load_arm({kNop, kNop, kNop, 0xEF000001});  // ..., swi 1
  load_arm({kNop}, 0x08);
  std::vector<uint32_t> pcs, vectors;
  const int ih = cpu.add_instruction_hook([&](uint32_t pc) {
    pcs.push_back(pc);
    return pc == kCode + 8;
  });
  const int eh = cpu.add_exception_hook([&](uint32_t v) { vectors.push_back(v); });
  cpu.set_r(15, kCode);
  cpu.run(1000);
  EXPECT_EQ(cpu.stop_reason(), CpuStop::Hook);
  EXPECT_EQ(cpu.r(15), kCode + 8);
  EXPECT_EQ(pcs, (std::vector<uint32_t>{kCode, kCode + 4, kCode + 8}));
  cpu.remove_instruction_hook(ih);
  cpu.set_stop_pc(0x0C);
  cpu.run(1000);
  EXPECT_TRUE(cpu.stopped_at_pc());
  EXPECT_EQ(vectors, (std::vector<uint32_t>{vec::Swi}));
  cpu.remove_exception_hook(eh);
}

// Breakpoints set while a loop runs hot, translated and going round without the run loop, in
// every way the core runs: the run stops before the instruction at the breakpoint, at the block's
// first address or inside it, in ARM and in Thumb state, with the same registers, instructions
// and cycles in every way; removed, the run goes on to the same end.
struct HotBreakpoint {
  const char* what;
  bool thumb;
  uint32_t at;  // offset of the breakpoint from kCode
};
constexpr HotBreakpoint kHotBreakpoints[] = {
    {"arm loop head", false, 4},
    {"arm inside the loop", false, 8},
    {"arm after the loop", false, 20},
    {"thumb loop head", true, 2},
    {"thumb inside the loop", true, 6},
};

struct Stopped {
  uint32_t pc, r0, r1;
  uint64_t instructions, cycles;
  bool operator==(const Stopped&) const = default;
};

class BreakpointInHotCode : public CpuTest, public ::testing::WithParamInterface<HotBreakpoint> {
 protected:
  // Warms the loop up, sets the breakpoint, runs to it, then without it to the end.
  std::pair<Stopped, Stopped> run(Way way) {
    const HotBreakpoint& c = GetParam();
    run_as(cpu, way);
    uint32_t end;
    if (c.thumb) {
      // movs r0, #0; adds r0, #1; adds r1, r1, r0; cmp r0, #200; bne loop; movs r2, #7
      load_thumb({0x2000, 0x3001, 0x1809, 0x28C8, 0xD1FB, 0x2207});
      cpu.set_cpsr(cpu.cpsr() | psr::T);
      end = kCode + 12;
    } else {
      // mov r0, #0; add r0, r0, #1; add r1, r1, r0; cmp r0, #1000; bne loop; mov r2, #7
      load_arm({0xE3A00000, 0xE2800001, 0xE0811000, 0xE3500FFA, 0x1AFFFFFB, 0xE3A02007});
      cpu.set_cpsr(cpu.cpsr() & ~psr::T);
      end = kCode + 24;
    }
    cpu.set_r(1, 0);
    cpu.set_r(15, kCode);
    const uint64_t i0 = cpu.instructions(), c0 = cpu.cycles();  // (reset() keeps the counts)
    cpu.run(300);
    cpu.add_breakpoint(kCode + c.at);
    cpu.run(100000);
    EXPECT_EQ(cpu.stop_reason(), CpuStop::Breakpoint) << name(way);
    const Stopped hit{cpu.r(15), cpu.r(0), cpu.r(1), cpu.instructions() - i0, cpu.cycles() - c0};
    cpu.remove_breakpoint(kCode + c.at);
    run_to(end);
    EXPECT_TRUE(cpu.stopped_at_pc()) << name(way);
    return {hit, {cpu.r(15), cpu.r(0), cpu.r(1), cpu.instructions() - i0, cpu.cycles() - c0}};
  }
};

TEST_P(BreakpointInHotCode, StopsThereInEveryWay) {
  const auto [hit, end] = run(Way::Checking);
  EXPECT_EQ(hit.pc, kCode + GetParam().at);
  for (Way way : {Way::Blocks, Way::Translated, Way::WhenHot}) {
    cpu.reset();
    cpu.set_cpsr(kSys);
    const auto [h, e] = run(way);
    EXPECT_EQ(h, hit) << name(way);
    EXPECT_EQ(e, end) << name(way);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, BreakpointInHotCode, ::testing::ValuesIn(kHotBreakpoints), CaseName());

// A hook with ranges (a watchpoint) sees only the accesses that touch them, in every way the core
// runs: here every store of a loop to the watched word, none of those to the word beside it (in
// the same 256-byte granule, which translated code checks by itself) nor to another granule, and
// a halt from it ends the run after the store, as with a hook that sees everything.
TEST_F(DebugHooks, HookWithRangesSeesOnlyThem) {
  // str r0, [r1]; str r0, [r1, #4]; str r0, [r2]; ldr r3, [r2]; subs r4, r4, #1; bne; b .+4
  const std::vector<uint32_t> loop = {0xE5810000, 0xE5810004, 0xE5820000, 0xE5923000,
                                      0xE2544001, 0x1AFFFFF9, 0xEAFFFFFF};
  for (const Setting& run : kSettings) {
    SCOPED_TRACE(name(run));
    start(run);
    load_arm(loop);
    cpu.set_r(0, 7);
    cpu.set_r(1, kData);
    cpu.set_r(2, kData + 0x400);
    cpu.set_r(4, 40);
    std::vector<DataAccess> seen;
    const int id = cpu.add_data_hook([&](const DataAccess& a) { seen.push_back(a); }, HookRepeat::Every,
                                     {{kData, 4}});
    cpu.set_r(15, kCode);
    run_to(kCode + 4 * uint32_t(loop.size()));
    EXPECT_TRUE(cpu.stopped_at_pc());
    ASSERT_EQ(seen.size(), 40u);
    for (const DataAccess& a : seen) EXPECT_TRUE(same(a, {kData, 7, 4, true, false}));
    cpu.remove_data_hook(id);

    cpu.set_r(4, 40);
    const int halting = cpu.add_data_hook([&](const DataAccess&) { cpu.halt(); }, HookRepeat::Every,
                                          {{kData + 0x400, 1}});
    cpu.set_r(15, kCode);
    cpu.set_stop_pc(std::nullopt);
    cpu.run(10000);
    EXPECT_EQ(cpu.stop_reason(), CpuStop::Halt);
    EXPECT_EQ(cpu.r(15), kCode + 12) << "after the store to the watched byte's word";
    cpu.remove_data_hook(halting);
  }
}

// A hook with a watch — stores into a few words (as a checker watches a table of handlers), and
// every access while the stack pointer is outside its bounds — sees exactly the same accesses in
// every way the core runs, translated code included, which tests both itself and hands a list
// over to its op where a hook would see one of its words (for the rest of that round: hence one
// such list per case, last). Each case's body runs three rounds of a loop; the pointer starts 4
// above its lower bound, and a push shows the hooks the pointer as it was before it. The same
// watch with the pointer free to be anywhere (a debugger's write watchpoint) sees the stores
// into the words alone: no load asks for the hooks then.
struct WatchedCase {
  const char* what;
  bool thumb;
  std::vector<uint32_t> body;  // ARM words, or Thumb halfwords
  size_t calls;                // the hook's calls in the three rounds
  size_t calls_anywhere;       // the same with the stack pointer free to be anywhere
};
const WatchedCase kWatchedCases[] = {
    {"ARM stores into the words and beside them, a load of them", false,
     {0xE5810004, 0xE5010004, 0xE5912000, 0xE5C10008},  // str r0, [r1, #4]; str r0, [r1, #-4]; ldr r2, [r1]; strb r0, [r1, #8]
     6, 6},
    {"ARM pushes to the bound and past it, then a load", false,
     {0xE52D0004, 0xE52D0004, 0xE5932000, 0xE28DD008},  // str r0, [sp, #-4]! twice; ldr r2, [r3]; add sp, sp, #8
     3, 0},
    {"ARM list with the pointer outside", false,
     {0xE24DD008, 0xE8830005, 0xE28DD008},  // sub sp, sp, #8; stmia r3, {r0, r2}; add sp, sp, #8
     6, 0},
    {"ARM pop whose new pointer is outside", false,
     {0xE28DD0F8, 0xE8BD0024, 0xE24DDC01},  // add sp, sp, #248; ldmia sp!, {r2, r5} (seen after); sub sp, sp, #256
     6, 0},
    {"ARM list into the words", false, {0xE8810005}, 6, 6},  // stmia r1, {r0, r2}
    // Each load in a block of its own: IRQ's pointer is outside its mode's bounds, not system
    // mode's, and system mode's outside IRQ's.
    {"ARM loads in IRQ mode and back in system mode", false,
     {0xE321F0D2, 0xEAFFFFFF, 0xE5932000, 0xE321F0DF, 0xEAFFFFFF, 0xE5932000},  // msr cpsr_c, #0xD2; b; ldr r2, [r3]; msr cpsr_c, #0xDF; b; ldr r2, [r3]
     3, 0},
    {"Thumb stores into the words and beside them, a load of them", true,
     {0x6048, 0x7048, 0x6030, 0x680A},  // str r0, [r1, #4]; strb r0, [r1, #1]; str r0, [r6]; ldr r2, [r1]
     6, 6},
    {"Thumb pushes to the bound and past it, then a load", true,
     {0xB401, 0xB401, 0x681A, 0xB002},  // push {r0} twice; ldr r2, [r3]; add sp, #8
     3, 0},
    {"Thumb push and pop with the pointer outside", true,
     {0xB082, 0xB404, 0xBC04, 0xB002},  // sub sp, #8; push {r2}; pop {r2}; add sp, #8
     6, 0},
    {"Thumb pop that leaves the bound, then a load", true,
     {0xB03E, 0xBC24, 0x681A, 0xB0C0},  // add sp, #248; pop {r2, r5} (seen before); ldr r2, [r3]; sub sp, #256
     3, 0},
    {"Thumb list into the words", true, {0xC705, 0x3F08}, 6, 6},  // stmia r7!, {r0, r2}; subs r7, #8
};

class WatchedAccesses : public CpuTest, public ::testing::WithParamInterface<WatchedCase> {};

TEST_P(WatchedAccesses, SameEveryWay) {
  const WatchedCase& c = GetParam();
  // The body, then: subs r4, r4, #1; bne to the top; b to the next.
  std::vector<uint32_t> code = c.body;
  const uint32_t back = uint32_t(-int32_t(code.size() + 3));
  if (c.thumb) code.insert(code.end(), {0x3C01, 0xD100 | (back & 0xFF), 0xE7FF});
  else code.insert(code.end(), {0xE2544001, 0x1A000000 | (back & 0xFFFFFF), 0xEAFFFFFF});
  const uint32_t bytes = uint32_t(code.size()) * (c.thumb ? 2 : 4);
  for (const bool anywhere : {false, true}) {
    AccessWatch watch;
    watch.ranges = {{kData + 0x100, 0x20}};
    watch.stores_only = true;
    if (!anywhere) {
      watch.stack[kSys & 0xF] = {kData + 0x800, kData + 0x900};
      watch.stack[uint32_t(Mode::Irq) & 0xF] = {0, 0x10};
    }
    std::string first;
    for (const Setting& run : kSettings) {
      SCOPED_TRACE(name(run) + (anywhere ? ", the pointer anywhere" : ""));
      start(run);
      for (uint32_t a = kData; a < kData + 0x1000; a += 4) bus.poke32(a, 0);
      if (c.thumb) {
        load_thumb(std::vector<uint16_t>(code.begin(), code.end()));
        cpu.set_cpsr(cpu.cpsr() | psr::T);
      } else {
        load_arm(code);
      }
      const uint32_t regs[] = {0x11, kData + 0x100, 0, kData + 0x400, 3, 0, kData + 0xFC, kData + 0x108};
      for (unsigned r = 0; r < 8; ++r) cpu.set_r(r, regs[r]);
      cpu.set_r(13, kData + 0x804);
      cpu.set_banked_r(Mode::Irq, 13, kData + 0x850);
      std::string seen;
      size_t calls = 0;
      const int id = cpu.add_data_hook(
          [&](const DataAccess& a) {
            ++calls;
            std::ostringstream line;
            line << std::hex << cpu.current_pc() << " sp " << cpu.r(13) << (a.write ? " store " : " load ") << a.addr
                 << " " << a.value << "/" << unsigned(a.size) << "\n";
            seen += line.str();
          },
          HookRepeat::Every, watch);
      cpu.set_r(15, kCode);
      run_to(kCode + bytes);
      cpu.remove_data_hook(id);
      EXPECT_TRUE(cpu.stopped_at_pc());
      EXPECT_EQ(calls, anywhere ? c.calls_anywhere : c.calls);
      if (first.empty()) first = seen;
      EXPECT_EQ(seen, first) << "as the checking loop";
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, WatchedAccesses, ::testing::ValuesIn(kWatchedCases), CaseName());

}  // namespace
}  // namespace ev40::test
