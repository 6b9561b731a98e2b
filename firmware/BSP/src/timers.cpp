// PWM timers: calibrated software delays, timer-3 delays / stopwatch / time-out (polled, its
// interrupt stays masked) and timer 0 as an interrupt timer.
//
// Timer 3 is one resource: starting any of its uses ends the one in progress. TCFG0, TCFG1 and
// TCON are shared with the other timers and are changed by read-modify-write of the affected
// timer's fields only.

#include "timers.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Passes of the empty delay loop that take one millisecond / one second; 0 until calibrated.
static uint32 loop_ms;
static uint32 loop_s;

// ---- register field helpers ----

// Prescaler, divider and control bits of timer 0..4, each by read-modify-write of that timer's
// fields only. The prescaler is shared with the other timer of its pair (0 and 1, 2 and 3).
static inline void timer_set_clock(uint32 timer, uint32 prescaler, uint32 divider) {
  TCFG0 = (TCFG0 & ~TCFG0_PRESCALER(timer / 2, TCFG0_PRESCALER_MASK)) |
          TCFG0_PRESCALER(timer / 2, prescaler & TCFG0_PRESCALER_MASK);
  TCFG1 = (TCFG1 & ~TCFG1_MUX(timer, TCFG1_MUX_MASK)) | TCFG1_MUX(timer, divider & TCFG1_MUX_MASK);
}

static inline void timer_set_control(uint32 timer, uint32 bits) {
  TCON = (TCON & ~TCON_T(timer, 0xF)) | TCON_T(timer, bits & 0xF);
}

// Loads TCNTB3 (already written) into the counter and starts timer 3 one-shot. Returns once the
// counter is running, i.e. reads non-zero; a zero count never runs, so it is not waited for.
static void timer3_run(uint16 count) {
  TCNTB3 = count;
  timer_set_control(3, TCON_MANUAL_UPDATE);  // the count is loaded
  timer_set_control(3, TCON_START);          // one-shot, no inverter
  if (count != 0)
    while (TCNTO3 == 0)
      ;
}

// ---- software delays ----

// The one loop every software delay and the calibration run, so that a calibrated pass costs
// exactly what a delay pass costs. The counter lives in memory (volatile) so that the compiler
// can neither drop the loop nor shape it differently at different call sites.
__attribute__((noinline)) static void delay_loop(uint32 passes) {
  volatile uint32 counter = passes;
  while (counter != 0) counter = counter - 1;
}

// Runs passes_per_unit x n passes. The product is formed in 64 bits and the loop run in 32-bit
// pieces, so that a long delay never wraps into a short one.
static void delay_units(uint32 passes_per_unit, uint16 n) {
  uint64_t total = (uint64_t)passes_per_unit * n;
  while (total > 0xFFFFFFFFull) {
    delay_loop(0xFFFFFFFFu);
    total -= 0xFFFFFFFFull;
  }
  if (total != 0) delay_loop((uint32)total);
}

static void sw_delay_init(void) {
  timer3_start();
  delay_loop(1000000);
  uint32 t = timer3_stop();  // units of 100 us

  // 10^6 passes in t x 10^-4 s make 10^10 / t passes per second. A zero reading (the million
  // passes took less than one unit) would divide by zero: take the fastest rate that fits in
  // 32 bits. A saturated reading (they took 6.5535 s or more) overstates the rate, which only
  // lengthens the delays.
  uint64_t per_s = (t == 0) ? 0xFFFFFFFFull : 10000000000ull / t;
  if (per_s > 0xFFFFFFFFull) per_s = 0xFFFFFFFFull;
  if (per_s == 0) per_s = 1;
  loop_s = (uint32)per_s;
  loop_ms = loop_s / 1000;
  if (loop_ms == 0)
    loop_ms = 1;  // slower than 1000 passes a second: one pass is the shortest delay
}

extern "C" void timers_init(void) {
  power_on(TIMER);

  TCFG0 = 0;
  TCFG1 = 0;

  TCNTB0 = 0;
  TCMPB0 = 0;
  TCNTB1 = 0;
  TCMPB1 = 0;
  TCNTB2 = 0;
  TCMPB2 = 0;
  TCNTB3 = 0;
  TCMPB3 = 0;
  TCNTB4 = 0;
  TCMPB4 = 0;
  TCNTB5 = 0;

  // Every counter loaded with zero, then every timer stopped.
  TCON = TCON_T(0, TCON_MANUAL_UPDATE) | TCON_T(1, TCON_MANUAL_UPDATE) |
         TCON_T(2, TCON_MANUAL_UPDATE) | TCON_T(3, TCON_MANUAL_UPDATE) |
         TCON_T(4, TCON_MANUAL_UPDATE) | TCON_T5_MANUAL_UPDATE;
  TCON = 0;

  sw_delay_init();
}

extern "C" void sw_delay_ms(uint16 n) { delay_units(loop_ms, n); }

extern "C" void sw_delay_s(uint16 n) { delay_units(loop_s, n); }

// ---- timer 3 ----

extern "C" void timer3_delay_ms(uint16 n) {
  for (uint16 i = 0; i < n; i++) {
    timer_set_clock(3, 0, TCFG1_DIV_2);  // mclk / 2
    timer3_run((uint16)(mclk / 2000));   // one millisecond: 32000 counts at 64 MHz
    while (TCNTO3 != 0)
      ;
  }
}

extern "C" void timer3_delay_s(uint16 n) {
  for (uint16 i = 0; i < n; i++) {
    timer_set_clock(3, 0x3F, TCFG1_DIV_32);  // mclk / 64 / 32
    timer3_run((uint16)(mclk / 2048));       // one second: 31250 counts at 64 MHz
    while (TCNTO3 != 0)
      ;
  }
}

// 10 kHz counting clock: mclk / (prescaler + 1) / 32 with prescaler = mclk / 320000 - 1.
static void timer3_start_count(uint16 count) {
  timer_set_clock(3, (mclk / 320000 - 1) & 0xFF, TCFG1_DIV_32);
  timer3_run(count);
}

extern "C" void timer3_start(void) { timer3_start_count(0xFFFF); }

extern "C" uint16 timer3_stop(void) {
  TCON = TCON & ~TCON_T(3, TCON_START);
  return (uint16)(0xFFFF - (uint16)TCNTO3);
}

extern "C" void timer3_start_timeout(uint16 n) { timer3_start_count(n); }

extern "C" uint16 timer3_timeout(void) { return TCNTO3 == 0 ? 1 : 0; }

// ---- timer 0 ----

// Common head of the opens: clocks, handler, stale request discarded, source unmasked.
static void timer0_install(void (*isr)(void)) {
  power_on(TIMER);
  pISR_TIMER0 = (uint32)isr;
  I_ISPC = BIT_TIMER0;
  INTMSK = INTMSK & ~(BIT_GLOBAL | BIT_TIMER0);
}

// The counts below hold for mclk = 64 MHz only, which is the clock this system runs at.
extern "C" void timer0_open_tick(void (*isr)(void), uint16 tps) {
  if (tps == 0) return;
  timer0_install(isr);
  if (tps <= 10) {
    timer_set_clock(0, 49, TCFG1_DIV_32);  // 40 kHz
    TCNTB0 = 40000 / tps;
  } else if (tps <= 100) {
    timer_set_clock(0, 4, TCFG1_DIV_32);  // 400 kHz
    TCNTB0 = 400000 / tps;
  } else if (tps <= 1000) {
    timer_set_clock(0, 0, TCFG1_DIV_16);  // 4 MHz
    TCNTB0 = 4000000 / tps;
  } else {
    timer_set_clock(0, 0, TCFG1_DIV_2);  // 32 MHz
    TCNTB0 = 32000000 / tps;
  }
  timer_set_control(0, TCON_AUTO_RELOAD | TCON_MANUAL_UPDATE);
  timer_set_control(0, TCON_AUTO_RELOAD | TCON_START);
}

extern "C" void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode) {
  if (ms < 1 || ms > 6553)  // 10 x ms must fit the 16-bit count
    return;
  timer0_install(isr);
  timer_set_clock(0, 199, TCFG1_DIV_32);  // 10 kHz at 64 MHz: 0.1 ms per count
  TCNTB0 = 10u * ms;
  // TIMER_INTERVAL (1) sets the auto-reload bit, TIMER_ONE_SHOT (0) leaves it clear.
  const uint32 reload = (uint32)mode * TCON_AUTO_RELOAD;
  timer_set_control(0, reload | TCON_MANUAL_UPDATE);
  timer_set_control(0, reload | TCON_START);
}

extern "C" void timer0_close(void) {
  TCNTB0 = 0;
  TCMPB0 = 0;
  timer_set_control(0, TCON_MANUAL_UPDATE);  // load the zeros
  timer_set_control(0, 0);                   // stopped
  INTMSK = INTMSK | BIT_TIMER0;
  pISR_TIMER0 = (uint32)isr_TIMER0_dummy;
}
