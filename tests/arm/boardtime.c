/* A CPU-bound semihosted program that runs for more than 5 s of board time, far longer than the
 * watchdog's period out of reset, without ever touching the watchdog: it must still get to
 * print its result and exit. */
#include <stdio.h>
#include <time.h>

int main(void) {
  unsigned x = 1;
  for (unsigned i = 0; i < 24000000u; ++i) x = x * 1103515245u + 12345u;
  printf("x=%08x after %s 5 s\n", x, time(NULL) >= 5 ? "at least" : "less than");
  return 5;
}
