// Time without interrupts (calibrated busy loops, polled timer-3 delays, a 100 us stopwatch and
// a polled time-out) and timer 0 as the system's interrupt timer.
#ifndef TIMERS_H
#define TIMERS_H

#include "common_types.h"

// Modes of timer0_open_ms.
#define TIMER_ONE_SHOT 0  // one interrupt, then the timer stops
#define TIMER_INTERVAL 1  // the count reloads and the interrupt repeats

#ifdef __cplusplus
extern "C" {
#endif

// Powers the PWM timers, loads all six with zero and stops them, and recalibrates the software
// delay loop. May run more than once; each run recalibrates.
void timers_init(void);

// Calibrated busy loops. They return at once for n = 0 or before the first timers_init.
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

// Polled waits on timer 3: n periods of one millisecond / one second.
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

// Stopwatch on timer 3 in units of 100 us, 0..65535 (65535 once it has run out).
void timer3_start(void);
uint16 timer3_stop(void);

// Time-out on timer 3: timer3_timeout() is 1 from n x 100 us after the start onwards, else 0.
// n = 0 has run out at once.
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

// Timer 0 interrupts. `isr` is an IRQ handler that clears BIT_TIMER0 in I_ISPC itself.
// tps: 1..65535 interrupts per second, repeating (0 is ignored: nothing changes).
void timer0_open_tick(void (*isr)(void), uint16 tps);
// One interrupt after ms milliseconds (TIMER_ONE_SHOT) or one every ms milliseconds
// (TIMER_INTERVAL); ms 1..6553 (other values are ignored: nothing changes).
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
// Stops timer 0, masks its interrupt and puts the default handler back.
void timer0_close(void);

#ifdef __cplusplus
}
#endif

#endif
