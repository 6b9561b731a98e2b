// System services: start-up, processor modes and the interrupt guard, default
// exception and interrupt handlers, heap and idle.
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"

#if defined(__thumb__) && !defined(__thumb2__)
#error "system.h: the mode and interrupt macros need ARM state (build with -marm)"
#endif

// ---- Processor modes (CPSR bits 4..0) ----
#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1B
#define SYSMODE 0x1F

// ---- CPSR access ----
// The "memory" clobber keeps the compiler from moving loads and stores across a
// change of the interrupt mask.
static inline uint32 cpsr_read(void) {
  uint32 v;
  __asm__ volatile("mrs %0, cpsr" : "=r"(v) : : "memory");
  return v;
}

// Writes the control byte (mode, I, F, T) of the CPSR; the flags are kept.
static inline void cpsr_write_c(uint32 v) {
  __asm__ volatile("msr cpsr_c, %0" : : "r"(v) : "memory", "cc");
}

// Switches the processor mode. The stack pointer and link register are banked:
// only switch between modes whose stacks the caller is prepared to use (start-up
// uses it to confirm supervisor mode, the mode it is already in).
#define SET_OPMODE(mode) cpsr_write_c((cpsr_read() & ~0x1FU) | (uint32)(mode))
// 1 disables, 0 enables the IRQ (bit 7) or FIQ (bit 6) exception in the core.
#define SET_IRQFLAG(value) cpsr_write_c((cpsr_read() & ~0x80U) | ((uint32)(value) << 7))
#define SET_FIQFLAG(value) cpsr_write_c((cpsr_read() & ~0x40U) | ((uint32)(value) << 6))

#define NOP __asm__ volatile("nop")

// ---- Interrupt guard ----
// INT_DISABLE saves the CPSR and masks IRQ and FIQ; the matching INT_ENABLE
// restores exactly the saved state, so inside a handler (IRQs already masked)
// the pair leaves them masked. The saved value lives in a local the compiler
// owns (not pushed behind its back), so locals addressed from the stack pointer
// stay valid in between. Use the two as a pair in one block:
//     INT_DISABLE;  size = size + 1;  INT_ENABLE;
// Pairs nest; an unpaired macro does not compile. The pair opens and closes a
// block, so a name declared between them ends at INT_ENABLE.
static inline uint32 int_disable_save(void) {
  uint32 saved = cpsr_read();
  cpsr_write_c(saved | 0xC0U);
  return saved;
}

#define INT_DISABLE \
  {                 \
    const uint32 _int_saved_cpsr = int_disable_save()
#define INT_ENABLE               \
  cpsr_write_c(_int_saved_cpsr); \
  }

#ifdef __cplusplus
extern "C" {
#endif

// Processor clock in Hz: CLKIN until sys_init sets 64 MHz.
extern uint32 mclk;

// Watchdog off, PLL to 64 MHz, clocks on, interrupt controller in vectored
// mode with everything masked and a default handler in every slot, supervisor
// mode with IRQ on and FIQ off, ports in the board configuration, UART0 and the
// banner. The first thing main calls.
void sys_init(void);

// Bump allocator above the image: a 4-byte aligned block of nbytes, never
// freed. Returns NULL when the block would reach the picture area at
// HEAP_LIMIT; nothing is reserved then.
void* getmem(uint32 nbytes);

// Puts the core into idle mode until an interrupt request arrives.
void sleep(void);

// First address the heap may not reach: the wallpapers placed in SDRAM.
#define HEAP_LIMIT 0x0C220000U

// ---- Default handlers ----
// One per slot of the table (s3cev40.h): each reports its own name through the
// fatal error and stops the system. A driver's close puts its source's default
// back, e.g. pISR_KEYPAD = (uint32)isr_KEYPAD_dummy.
void isr_SWI_dummy(void);
void isr_UNDEF_dummy(void);
void isr_IRQ_dummy(void);
void isr_FIQ_dummy(void);
void isr_PABORT_dummy(void);
void isr_DABORT_dummy(void);
void isr_ADC_dummy(void);
void isr_RTC_dummy(void);
void isr_UTXD1_dummy(void);
void isr_UTXD0_dummy(void);
void isr_SIO_dummy(void);
void isr_IIC_dummy(void);
void isr_URXD1_dummy(void);
void isr_URXD0_dummy(void);
void isr_TIMER5_dummy(void);
void isr_TIMER4_dummy(void);
void isr_TIMER3_dummy(void);
void isr_TIMER2_dummy(void);
void isr_TIMER1_dummy(void);
void isr_TIMER0_dummy(void);
void isr_UERR01_dummy(void);
void isr_WDT_dummy(void);
void isr_BDMA1_dummy(void);
void isr_BDMA0_dummy(void);
void isr_ZDMA1_dummy(void);
void isr_ZDMA0_dummy(void);
void isr_TICK_dummy(void);
void isr_PB_dummy(void);
void isr_ETHERNET_dummy(void);
void isr_TS_dummy(void);
void isr_KEYPAD_dummy(void);
void isr_USB_dummy(void);

#ifdef __cplusplus
}
#endif

#endif
