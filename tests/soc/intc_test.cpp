#include "soc/intc.h"

#include <gtest/gtest.h>

#include <vector>

namespace ev40 {
namespace {

// The controller as start-up leaves it: vectored IRQ, FIQ off, every source masked, fixed
// priorities, nothing pending.
struct IntcTest : ::testing::Test {
  Intc intc;
  std::vector<bool> irq_edges, fiq_edges;

  IntcTest() {
    intc.on_irq = [this](bool on) { irq_edges.push_back(on); };
    intc.on_fiq = [this](bool on) { fiq_edges.push_back(on); };
    wr(Intc::INTMSK, 0xFFFFFFFF);
    wr(Intc::I_PMST, 0x1F1B);
    wr(Intc::I_PSLV, 0x1B1B1B1B);
    wr(Intc::INTMOD, 0);
    wr(Intc::I_ISPC, 0xFFFFFFFF);
    wr(Intc::INTCON, 1);
  }
  uint32_t rd(uint32_t off) { return intc.read(off, Width::Word); }
  void wr(uint32_t off, uint32_t v) { intc.write(off, v, Width::Word); }
  void unmask(uint32_t bits) { wr(Intc::INTMSK, rd(Intc::INTMSK) & ~(bits | Intc::kGlobal)); }
};

TEST_F(IntcTest, StartUpSequenceLeavesVectoredIrqModeWithNothingRequested) {
  EXPECT_TRUE(intc.vectored());
  EXPECT_EQ(rd(Intc::INTCON), 1u);
  EXPECT_FALSE(intc.irq());
  EXPECT_FALSE(intc.fiq());
  EXPECT_EQ(intc.vector_source(), -1);
  EXPECT_TRUE(irq_edges.empty());
}

TEST_F(IntcTest, RequestLatchesWhileMaskedAndAssertsIrqOnceUnmasked) {
  intc.request(Intc::kEint1);
  EXPECT_EQ(rd(Intc::INTPND), 1u << 24);
  EXPECT_FALSE(intc.irq());

  unmask(1u << 24);
  EXPECT_TRUE(intc.irq());
  EXPECT_EQ(intc.vector_source(), 24);
  EXPECT_EQ(rd(Intc::I_ISPR), 1u << 24);

  wr(Intc::I_ISPC, 1u << 24);
  EXPECT_FALSE(intc.irq());
  EXPECT_EQ(rd(Intc::INTPND), 0u);
  EXPECT_EQ(irq_edges, (std::vector<bool>{true, false}));
}

TEST_F(IntcTest, StaleRequestClearedBeforeUnmaskingNeverReachesTheCore) {
  intc.request(Intc::kTimer0);
  wr(Intc::I_ISPC, 1u << 13);  // a driver's open: clear, then unmask
  unmask(1u << 13);
  EXPECT_FALSE(intc.irq());
  EXPECT_TRUE(irq_edges.empty());
}

TEST_F(IntcTest, GlobalMaskAndIrqEnableGateTheLine) {
  intc.request(Intc::kTimer0);
  wr(Intc::INTMSK, ~(1u << 13));  // source unmasked, BIT_GLOBAL still set
  EXPECT_FALSE(intc.irq());
  EXPECT_EQ(intc.vector_source(), -1);
  wr(Intc::INTMSK, ~((1u << 13) | Intc::kGlobal));
  EXPECT_TRUE(intc.irq());
  wr(Intc::INTCON, 1 | 2);  // I bit set: IRQ line off
  EXPECT_FALSE(intc.irq());
  wr(Intc::INTCON, 1);
  EXPECT_TRUE(intc.irq());
}

TEST_F(IntcTest, IspcClearsOnlyTheBitsWrittenAndReportsThem) {
  uint32_t cleared = 0;
  intc.on_cleared = [&](uint32_t m) { cleared = m; };
  intc.request(Intc::kTimer0);
  intc.request(Intc::kEint1);
  wr(Intc::I_ISPC, (1u << 13) | (1u << 5));  // bit 5 was not pending
  EXPECT_EQ(rd(Intc::INTPND), 1u << 24);
  EXPECT_EQ(cleared, 1u << 13);
}

TEST_F(IntcTest, FiqModeSourcesDriveTheFiqLineOnlyWhileItIsEnabled) {
  wr(Intc::INTMOD, 1u << 13);
  intc.request(Intc::kTimer0);
  unmask(1u << 13);
  EXPECT_FALSE(intc.irq());
  EXPECT_FALSE(intc.fiq());  // INTCON 1: FIQ line disabled
  EXPECT_EQ(intc.vector_source(), -1);
  wr(Intc::INTCON, 0);
  EXPECT_TRUE(intc.fiq());
  EXPECT_EQ(rd(Intc::F_ISPR), 1u << 13);
  wr(Intc::F_ISPC, 1u << 13);
  EXPECT_FALSE(intc.fiq());
  EXPECT_EQ(fiq_edges, (std::vector<bool>{true, false}));
}

TEST_F(IntcTest, StartUpPrioritiesRankHigherSourceNumbersFirst) {
  // With I_PMST 0x1F1B / I_PSLV 0x1B1B1B1B the order is bit 25 (EINT0) down to bit 0 (ADC),
  // across slaves, the two fixed slaves of a group and the groups.
  struct Case {
    int a, b, winner;
  } cases[] = {
      {Intc::kEint1, Intc::kTimer0, Intc::kEint1},  // group A before group C
      {Intc::kTimer0, Intc::kTick, Intc::kTick},    // a fixed slave of A before group C
      {Intc::kEint0, Intc::kEint1, Intc::kEint0},   // slave order inside a group
      {Intc::kEint4567, Intc::kTick, Intc::kEint4567},
      {Intc::kBdma0, Intc::kTimer0, Intc::kBdma0},
      {Intc::kUtxd0, Intc::kRtc, Intc::kUtxd0},     // RTC and ADC after every group
      {Intc::kRtc, 0, Intc::kRtc},
  };
  for (const Case& c : cases) {
    wr(Intc::I_ISPC, 0xFFFFFFFF);
    wr(Intc::INTMSK, 0);
    intc.request(c.a);
    intc.request(c.b);
    EXPECT_EQ(intc.vector_source(), c.winner) << c.a << " vs " << c.b;
    wr(Intc::I_ISPC, 1u << c.winner);
    EXPECT_EQ(intc.vector_source(), c.winner == c.a ? c.b : c.a);
  }
  // Every source in turn, all pending together.
  wr(Intc::INTMSK, 0);
  for (int n = 0; n < Intc::kSources; ++n) intc.request(n);
  for (int n = Intc::kSources - 1; n >= 0; --n) {
    ASSERT_EQ(intc.vector_source(), n);
    wr(Intc::I_ISPC, 1u << n);
  }
  EXPECT_FALSE(intc.irq());
}

TEST_F(IntcTest, ProgrammedPrioritiesReorderGroupsAndSlaves) {
  wr(Intc::INTMSK, 0);
  // Group C first (its field 00), then A, B, D.
  wr(Intc::I_PMST, 0x1F00 | (1 << 6) | (2 << 4) | (0 << 2) | 3);
  intc.request(Intc::kEint0);
  intc.request(Intc::kTimer0);
  EXPECT_EQ(intc.vector_source(), Intc::kTimer0);
  // Inside group A, EINT3 (the fourth slave) first.
  wr(Intc::I_PMST, 0x1F1B);
  wr(Intc::I_PSLV, 0xE41B1B1B);  // fields 3,2,1,0: slaves ranked D, C, B, A
  intc.request(Intc::kEint3);
  EXPECT_EQ(intc.vector_source(), Intc::kEint3);
}

TEST_F(IntcTest, ResetMasksEverythingAndDropsRequests) {
  wr(Intc::INTMSK, 0);
  intc.request(Intc::kTimer0);
  ASSERT_TRUE(intc.irq());
  intc.reset();
  EXPECT_FALSE(intc.irq());
  EXPECT_EQ(rd(Intc::INTPND), 0u);
  EXPECT_EQ(rd(Intc::INTMSK), 0x07FFFFFFu);
  EXPECT_FALSE(intc.vectored());
}

}  // namespace
}  // namespace ev40
