/* What both board layers do on the ARM core itself: the IRQ mode's stack and the CPSR's I bit.
 * ARM code (MRS and MSR do not exist in Thumb state). */
#include "board_cpu.h"

void set_irq_stack(uint32_t* top) {
  __asm__ volatile(
      "mrs r2, cpsr\n"
      "bic r3, r2, #0x1F\n"
      "orr r3, r3, #0xD2\n" /* IRQ mode, IRQ and FIQ masked */
      "msr cpsr_c, r3\n"
      "mov sp, %0\n"
      "msr cpsr_c, r2\n"
      :
      : "r"(top)
      : "r2", "r3", "memory");
}

void irq_enable(int on) {
  uint32_t v;
  __asm__ volatile("mrs %0, cpsr" : "=r"(v));
  v = on ? v & ~0x80u : v | 0x80u;
  __asm__ volatile("msr cpsr_c, %0" : : "r"(v) : "memory");
}
