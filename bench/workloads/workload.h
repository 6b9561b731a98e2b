/* What every workload program provides and what the board layer under it offers.
 *
 * A workload is `uint32_t workload(void)`: deterministic work whose result is the same on every
 * machine it runs on (main.c prints it). Programs that drive a device go through the board
 * layer, one per machine (board_ev40.c for the S3CEV40, board_vpb.c for QEMU's versatilepb), so
 * that the same program measures the same work on both. */
#ifndef WORKLOAD_H
#define WORKLOAD_H
#include <stdint.h>

uint32_t workload(void);

/* Calls `tick` from the timer interrupt every `period_us` microseconds of the machine's time,
 * interrupts enabled, until board_timer_stop(). */
void board_timer_start(uint32_t period_us, void (*tick)(void));
void board_timer_stop(void);

/* A device's status register whose ready bit is always set while nothing is sent (a UART's
 * transmitter empty), and a read/write register of a device that reads back what was written
 * (the low 16 bits of a timer's reload value). */
int board_device_ready(void);
void board_device_write(uint32_t v);
uint32_t board_device_read(void);

/* A 32-bit pseudo-random sequence, the same everywhere. */
static inline uint32_t lcg(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}
#endif
