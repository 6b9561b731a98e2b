// Test image: every BSP driver linked in, for tests that call them by name
// through the simulated board. main only does what `testimage_mode` asks (the
// test writes it before the image runs) and then waits in a loop.
#include "rtc.h"
#include "s3c44b0x.h"
#include "system.h"
#include "uart.h"

extern "C" {
// Bit 0: run sys_init. Bit 1: then execute an undefined instruction. Bit 2: then send back
// every byte UART0 receives.
volatile uint32 testimage_mode;
// Bumped by the idle loop, so a test can see that main is alive.
volatile uint32 testimage_loops;
}

// An instruction ARM leaves undefined (the permanently undefined space).
extern "C" void testimage_undef(void) { __asm__ volatile(".word 0xE7F000F0"); }

// The interrupt guard, nested once: the CPSR before, inside both levels and after each
// restore, and how far the stack pointer moved inside the guard (it must not: the saved
// state is a local of the compiler's, not a hidden push).
extern "C" {
volatile uint32 testimage_guard[6];
}

static inline uint32 stack_pointer(void) {
  uint32 sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  return sp;
}

extern "C" void testimage_int_guard(void) {
  const uint32 sp_before = stack_pointer();
  uint32 sp_inside;
  testimage_guard[0] = cpsr_read();
  INT_DISABLE;
  testimage_guard[1] = cpsr_read();
  sp_inside = stack_pointer();
  INT_DISABLE;
  testimage_guard[2] = cpsr_read();
  INT_ENABLE;
  testimage_guard[3] = cpsr_read();
  INT_ENABLE;
  testimage_guard[4] = cpsr_read();
  testimage_guard[5] = sp_before - sp_inside;
}

// Counting interrupt handlers that tests hand to the drivers' open operations: each counts
// its calls and clears its own pending bit, as every handler must.
extern "C" {
volatile uint32 testimage_timer0_count;
volatile uint32 testimage_tick_count;
volatile uint32 testimage_keypad_count;

__attribute__((interrupt("IRQ"))) void testimage_timer0_isr(void) {
  testimage_timer0_count = testimage_timer0_count + 1;
  I_ISPC = BIT_TIMER0;
}

__attribute__((interrupt("IRQ"))) void testimage_tick_isr(void) {
  testimage_tick_count = testimage_tick_count + 1;
  I_ISPC = BIT_TICK;
}

__attribute__((interrupt("IRQ"))) void testimage_keypad_isr(void) {
  testimage_keypad_count = testimage_keypad_count + 1;
  I_ISPC = BIT_KEYPAD;
}

// A timer-0 handler that reads the clock, as the keypad event generator does for every event.
rtc_time_t testimage_rtc_read;
__attribute__((interrupt("IRQ"))) void testimage_rtc_reader_isr(void) {
  rtc_gettime(&testimage_rtc_read);
  testimage_timer0_count = testimage_timer0_count + 1;
  I_ISPC = BIT_TIMER0;
}
}

int main() {
  if (testimage_mode & 1U) sys_init();
  if (testimage_mode & 2U) testimage_undef();
  if (testimage_mode & 4U)
    for (;;) uart0_putchar(uart0_getchar());
  for (;;) testimage_loops = testimage_loops + 1;
}
