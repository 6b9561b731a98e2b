/* The benchmark as a hosted program (newlib's rdimon start-up, semihosting), so that the same
 * ELF file runs on the simulated board (ev40sim run --semihosting) and on the reference
 * machine, and prints the same checksum on both. */
#include <stdint.h>
#include <stdio.h>

uint32_t bench_main(void);

int main(void) {
  /* The board's watchdog runs out of reset and would restart the program after 1.3 s. On the
   * reference machine this address is ordinary RAM, so the write changes nothing there. */
  *(volatile uint32_t *)0x01D30000 = 0;
  printf("checksum %08lx\n", (unsigned long)bench_main());
  return 0;
}
