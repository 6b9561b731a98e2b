// Real-time clock: calendar time in plain binary, and the tick interrupt.
#ifndef RTC_H
#define RTC_H

#include "common_types.h"

// Seven consecutive bytes, no gaps, plain binary (not BCD).
typedef struct {
  uint8 sec;   // 0..59
  uint8 min;   // 0..59
  uint8 hour;  // 0..23
  uint8 mday;  // day of the month, 1..31
  uint8 wday;  // day of the week, 1 = Sunday .. 7 = Saturday
  uint8 mon;   // 1..12
  uint8 year;  // last two digits, 0..99
} rtc_time_t;

#ifdef __cplusplus
extern "C" {
#endif

// Starts the clock at Tuesday 1 January 2013, 00:00:00, tick and alarm off.
void rtc_init(void);
void rtc_puttime(rtc_time_t* rtc_time);
void rtc_gettime(rtc_time_t* rtc_time);
// Tick interrupt every (tick_count + 1) / 128 s (tick_count 0..127). `isr` clears BIT_TICK in
// I_ISPC itself.
void rtc_open(void (*isr)(void), uint8 tick_count);
void rtc_close(void);

#ifdef __cplusplus
}
#endif

#endif
