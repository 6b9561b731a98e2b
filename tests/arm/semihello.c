/* A hosted C program on the board through semihosting: console output on both streams, the
 * command line, the heap, a refused host file, and the exit status. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  printf("hello from the board\n");
  FILE *f = fopen("/etc/hostname", "r");
  printf("host file: %s\n", f ? "opened" : "refused");
  char *p = malloc(100000);
  if (p) memset(p, 0x5A, 100000);
  printf("heap: %s\n", p && p[99999] == 0x5A ? "ok" : "none");
  printf("argv[0]: %s\n", argc > 0 ? argv[0] : "-");
  fprintf(stderr, "on stderr\n");
  return 7;
}
