/* Polling a device: a driver loop that waits for a status register's ready bit, writes a
 * register of another device, reads it back and works on the value, as firmware that feeds a
 * peripheral does. Every access goes to a device, none to memory. */
#include "workload.h"

uint32_t workload(void) {
  uint32_t sum = 0, polls = 0;
  for (uint32_t i = 0; i < 2400000; ++i) {
    while (!board_device_ready()) ++polls;
    board_device_write(i * 40503u);
    const uint32_t v = board_device_read();
    sum = (sum << 5 | sum >> 27) ^ v;
    if (v != ((i * 40503u) & 0xFFFF)) sum += 0x1000000;
  }
  return sum + (polls ? 0xDEAD0000u : 0);
}
