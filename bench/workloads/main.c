/* The hosted start of every workload program (newlib's rdimon start-up, semihosting): the
 * same ELF file runs on the simulated board (ev40sim run --semihosting) and on QEMU, and prints
 * the same checksum on both. */
#include <stdio.h>

#include "workload.h"

int main(void) {
  /* The board's watchdog runs out of reset and would restart the program after 1.3 s. On
   * versatilepb this address is ordinary RAM, so the write changes nothing there. */
  *(volatile uint32_t *)0x01D30000 = 0;
  printf("checksum %08lx\n", (unsigned long)workload());
  return 0;
}
