/* A semihosted program that starts the watchdog with its reset enabled and never feeds it: the
 * board resets every 0x1000 counts, and the program starts again each time. */
#include <stdio.h>

#define WTCON (*(volatile unsigned *)0x01D30000)
#define WTDAT (*(volatile unsigned *)0x01D30004)
#define WTCNT (*(volatile unsigned *)0x01D30008)

int main(void) {
  printf("started\n");
  fflush(stdout);
  WTDAT = 0x1000;
  WTCNT = 0x1000;
  WTCON = 0xFF21; /* prescaler 255, mclk / 16, enabled, reset on time-out */
  for (;;) {
  }
}
