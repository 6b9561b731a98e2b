/* The board layers' use of the core (board_cpu.c). */
#ifndef BOARD_CPU_H
#define BOARD_CPU_H
#include <stdint.h>

/* The IRQ mode's stack pointer, set from the current mode. */
void set_irq_stack(uint32_t* top);
/* Clears (on) or sets the CPSR's I bit. */
void irq_enable(int on);
#endif
