// Real-time clock. The time registers hold two BCD digits each and take writes only while
// RTCEN is set in RTCCON; every access sets it for its duration and clears it afterwards.

#include "rtc.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Start date, BCD: Tuesday (day 3 of the week) 1 January 2013, 00:00:00.
#define INITYEAR 0x13
#define INITMON  0x01
#define INITDAY  0x01
#define INITDATE 0x03
#define INITHOUR 0x00
#define INITMIN  0x00
#define INITSEC  0x00

static inline uint32 to_bcd(uint8 value) { return ((uint32)(value / 10) << 4) + (value % 10); }

static inline uint8 from_bcd(uint32 reg) { return (uint8)(10 * (reg >> 4) + (reg & 0x0F)); }

static inline void rtc_access_begin(void) { RTCCON = RTCCON | RTCCON_RTCEN; }

static inline void rtc_access_end(void) { RTCCON = RTCCON & ~RTCCON_RTCEN; }

extern "C" void rtc_init(void) {
  power_on(RTC);

  TICNT = 0;   // tick off
  RTCALM = 0;  // alarm off
  RTCRST = 0;  // round reset off

  RTCCON = RTCCON_RTCEN;  // crystal divider, merged BCD counters, no counter reset

  BCDYEAR = INITYEAR;
  BCDMON = INITMON;
  BCDDAY = INITDAY;
  BCDDATE = INITDATE;
  BCDHOUR = INITHOUR;
  BCDMIN = INITMIN;
  BCDSEC = INITSEC;

  ALMYEAR = 0;
  ALMMON = 0;
  ALMDAY = 0;
  ALMHOUR = 0;
  ALMMIN = 0;
  ALMSEC = 0;

  rtc_access_end();
}

extern "C" void rtc_puttime(rtc_time_t* rtc_time) {
  // rtc_gettime runs in interrupt handlers too (events are stamped there); its closing clear
  // of RTCEN between two of these writes would make the chip drop the rest, so the whole set
  // runs with interrupts masked.
  INT_DISABLE;
  rtc_access_begin();
  BCDYEAR = to_bcd(rtc_time->year);
  BCDMON = to_bcd(rtc_time->mon);
  BCDDAY = to_bcd(rtc_time->mday);
  BCDDATE = to_bcd(rtc_time->wday);
  BCDHOUR = to_bcd(rtc_time->hour);
  BCDMIN = to_bcd(rtc_time->min);
  BCDSEC = to_bcd(rtc_time->sec);
  rtc_access_end();
  INT_ENABLE;
}

static void read_pass(rtc_time_t* t) {
  t->year = from_bcd(BCDYEAR);
  t->mon = from_bcd(BCDMON);
  t->mday = from_bcd(BCDDAY);
  t->wday = from_bcd(BCDDATE);
  t->hour = from_bcd(BCDHOUR);
  t->min = from_bcd(BCDMIN);
  t->sec = from_bcd(BCDSEC);
}

extern "C" void rtc_gettime(rtc_time_t* rtc_time) {
  rtc_access_begin();
  read_pass(rtc_time);
  // Seconds read last: 0 means the minute (and maybe everything above it) may have rolled
  // over after its register was read, so the whole record is read once more.
  if (rtc_time->sec == 0) read_pass(rtc_time);
  rtc_access_end();
}

extern "C" void rtc_open(void (*isr)(void), uint8 tick_count) {
  pISR_TICK = (uint32)isr;
  I_ISPC = BIT_TICK;
  INTMSK = INTMSK & ~(BIT_GLOBAL | BIT_TICK);
  TICNT = tick_count | TICNT_TICK_INT_ENABLE;
}

extern "C" void rtc_close(void) {
  TICNT = 0;
  INTMSK = INTMSK | BIT_TICK;
  pISR_TICK = (uint32)isr_TICK_dummy;
}
