// Real-time clock driver: start date, BCD conversions, the second read pass, tick interrupt.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "harness.h"
#include "testimage.h"

namespace {

constexpr uint32_t kRTC = 0x01D70000;
constexpr uint32_t kRTCCON = kRTC + 0x40, kRTCALM = kRTC + 0x50, kBCDSEC = kRTC + 0x70,
                   kBCDMIN = kRTC + 0x74, kBCDYEAR = kRTC + 0x88, kTICNT = kRTC + 0x8C;
constexpr uint32_t kINTMSK = 0x01E0000C, kSlotTick = 0x0C7FFF70, kBitTick = 1u << 20;
// A scratch record in free SDRAM between the test image and the stacks.
constexpr uint32_t kRecord = 0x0C210000;

// sec, min, hour, mday, wday, mon, year
using Record = std::array<uint8_t, 7>;

class RtcDriver : public ::testing::Test {
 protected:
  harness::Sim sim{harness::build_path("firmware/testimage.elf")};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testimage::start(sim));
    sim.call("rtc_init");
  }

  Record get() {
    sim.set_bytes(kRecord, std::vector<uint8_t>(7, 0xEE));
    sim.call("rtc_gettime", {kRecord});
    auto b = sim.bytes(kRecord, 7);
    Record r;
    std::copy(b.begin(), b.end(), r.begin());
    return r;
  }

  void put(const Record& r) {
    sim.set_bytes(kRecord, std::vector<uint8_t>(r.begin(), r.end()));
    sim.call("rtc_puttime", {kRecord});
  }

  // Reads of BCDYEAR, the first register of every pass, among the recorded accesses.
  size_t passes() const {
    size_t n = 0;
    for (const auto& a : sim.accesses())
      if (!a.write && a.addr == kBCDYEAR) ++n;
    return n;
  }
};

TEST_F(RtcDriver, StartsOnTuesdayFirstOfJanuary2013) {
  EXPECT_EQ(get(), (Record{0, 0, 0, 1, 3, 1, 13}));
  EXPECT_EQ(sim.reg(kRTCCON) & 1, 0u);
  EXPECT_EQ(sim.reg(kTICNT), 0u);
  EXPECT_EQ(sim.reg(kRTCALM), 0u);
  sim.run_for(2.5);
  EXPECT_EQ(get(), (Record{2, 0, 0, 1, 3, 1, 13}));
}

TEST_F(RtcDriver, InitRestartsTheClock) {
  sim.run_for(3.5);
  sim.call("rtc_init");
  EXPECT_EQ(get(), (Record{0, 0, 0, 1, 3, 1, 13}));
}

TEST_F(RtcDriver, TimeIsWrittenAndReadAsBcd) {
  struct Case {
    Record r;
    std::array<uint32_t, 7> bcd;  // BCDSEC .. BCDYEAR
  } cases[] = {
      {{30, 45, 12, 15, 4, 6, 24}, {0x30, 0x45, 0x12, 0x15, 0x04, 0x06, 0x24}},
      {{59, 59, 23, 31, 7, 12, 99}, {0x59, 0x59, 0x23, 0x31, 0x07, 0x12, 0x99}},
      {{9, 10, 0, 1, 1, 1, 0}, {0x09, 0x10, 0x00, 0x01, 0x01, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    put(c.r);
    EXPECT_EQ(sim.reg(kRTCCON) & 1, 0u) << "RTCEN left on by rtc_puttime";
    for (int f = 0; f < 7; ++f)
      EXPECT_EQ(sim.reg(kBCDSEC + 4 * f), c.bcd[f]) << "field " << f;
    EXPECT_EQ(get(), c.r);
    EXPECT_EQ(sim.reg(kRTCCON) & 1, 0u) << "RTCEN left on by rtc_gettime";
  }
}

TEST_F(RtcDriver, SecondsZeroTakesASecondPass) {
  struct Case {
    bool set;  // rtc_puttime with 12:34:59 first, else go on from the previous case
    double wait;
    size_t passes;
  } cases[] = {
      {false, 0.0, 2},  // the first second after rtc_init
      {false, 0.5, 2},
      {false, 1.0, 1},
      {true, 0.5, 1},   // :59
      {false, 0.7, 2},  // carried to the next minute, seconds 0
      {false, 1.0, 1},
  };
  for (const Case& c : cases) {
    if (c.set) put({59, 34, 12, 5, 2, 3, 21});
    sim.run_for(c.wait);
    sim.clear_accesses();
    sim.trace(true);
    Record r = get();
    sim.trace(false);
    EXPECT_EQ(passes(), c.passes) << "seconds " << int(r[0]);
  }
}

// The clock is read from interrupt handlers (every key event is stamped); a read that falls
// between the writes of rtc_puttime must not clear RTCEN under it and lose the remaining fields.
TEST_F(RtcDriver, SettingTheTimeSurvivesReadsFromAnInterrupt) {
  sim.call("timers_init");
  sim.call("timer0_open_tick", {sim.sym("testimage_rtc_reader_isr"), 65535});
  const Record a{30, 45, 12, 15, 4, 6, 24}, b{20, 10, 7, 3, 2, 9, 17};
  for (int i = 0; i < 40; ++i) {
    const Record& r = i % 2 ? b : a;
    put(r);
    // Minutes to years: the seconds may have moved on meanwhile.
    for (int f = 1; f < 7; ++f) {
      const uint32_t bcd = uint32_t(r[f] / 10 << 4 | r[f] % 10);
      ASSERT_EQ(sim.reg(kBCDSEC + 4 * f), bcd) << "put " << i << ", field " << f;
    }
  }
  sim.call("timer0_close");
  EXPECT_GT(sim.u32("testimage_timer0_count"), 0u) << "no read interleaved with the puts";
}

// A read that straddles a carry through every field must not mix the two times: the first pass
// sees seconds 0 and the second pass, wholly after the carry, is what the record holds.
TEST_F(RtcDriver, ReadAcrossACarryKeepsTheLaterTime) {
  const Record before{59, 59, 23, 31, 7, 12, 99};
  const Record after{0, 0, 0, 1, 1, 1, 0};

  // Where, from the call's start, the first pass reads the year and the seconds.
  put(before);
  ev40::Picos t0 = sim.now();
  sim.clear_accesses();
  sim.trace(true);
  get();
  sim.trace(false);
  ev40::Picos first_year = 0, first_sec = 0;
  for (const auto& a : sim.accesses()) {
    if (a.write) continue;
    if (a.addr == kBCDYEAR && !first_year) first_year = a.t;
    if (a.addr == kBCDSEC && !first_sec) first_sec = a.t;
  }
  ASSERT_TRUE(first_year && first_sec);
  (void)t0;

  // Set the time again; its second ends one second after BCDSEC was written.
  sim.clear_accesses();
  sim.trace(true);
  put(before);
  sim.trace(false);
  auto sec_writes = sim.accesses_at(kBCDSEC, true);
  ASSERT_EQ(sec_writes.size(), 1u);
  ev40::Picos carry = sec_writes[0].t + ev40::kPicosPerSecond;

  // Start the read so that the carry falls between the first pass's year and seconds reads.
  ev40::Picos call_start_to_year = first_year - t0, call_start_to_sec = first_sec - t0;
  ev40::Picos aim = carry - (call_start_to_year + call_start_to_sec) / 2;
  sim.run_until(aim);
  sim.clear_accesses();
  sim.trace(true);
  Record got = get();
  sim.trace(false);

  ev40::Picos year_read = 0, sec_read = 0;
  for (const auto& a : sim.accesses()) {
    if (a.write) continue;
    if (a.addr == kBCDYEAR && !year_read) year_read = a.t;
    if (a.addr == kBCDSEC && !sec_read) sec_read = a.t;
  }
  ASSERT_LT(year_read, carry) << "the read did not straddle the carry; the fixture needs retiming";
  ASSERT_GE(sec_read, carry) << "the read did not straddle the carry; the fixture needs retiming";
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(got, after);
}

TEST_F(RtcDriver, TickOncePerSecondUntilClosed) {
  uint32_t isr = sim.sym("testimage_tick_isr");
  ev40::Picos t0 = sim.now();
  sim.call("rtc_open", {isr, 127});
  EXPECT_EQ(sim.reg(kTICNT), 0xFFu);
  EXPECT_EQ(sim.u32(kSlotTick), isr);
  EXPECT_EQ(sim.reg(kINTMSK) & (kBitTick | (1u << 26)), 0u);

  std::vector<double> at;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sim.run_until_pc(isr, 2 * 64'000'000ULL)) << "tick " << i;
    at.push_back(ev40::picos_to_seconds(sim.now() - t0));
    sim.run_cycles(100);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(at[i], 1.0 * (i + 1), 0.001) << "tick " << i;
  sim.run_for(0.5);
  EXPECT_EQ(sim.u32("testimage_tick_count"), 3u);

  sim.call("rtc_close");
  EXPECT_EQ(sim.reg(kTICNT), 0u);
  EXPECT_NE(sim.reg(kINTMSK) & kBitTick, 0u);
  EXPECT_EQ(sim.u32(kSlotTick), sim.sym("isr_TICK_dummy"));
  sim.run_for(2.0);
  EXPECT_EQ(sim.u32("testimage_tick_count"), 3u);
}

}  // namespace
