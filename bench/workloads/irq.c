/* Interrupt-driven: a timer interrupt every 100 us samples a signal, filters it and queues the
 * result; the main loop works on a computation of its own and checks every queued sample as it
 * drains the queue. How many interrupts there are depends on how fast the machine runs, so the
 * checksum holds only the main loop's result and whether every sample was right; the number of
 * interrupts is printed apart. */
#include <stdio.h>

#include "workload.h"

#define QUEUE 64
static volatile uint32_t head, tail;
static volatile uint32_t queue_index[QUEUE], queue_value[QUEUE];
static volatile uint32_t ticks;
static int16_t window[16];

/* The filtered sample of interrupt n, computed from n alone so that the main loop can check it. */
static uint32_t sample(uint32_t n, int16_t* w) {
  for (int k = 15; k > 0; --k) w[k] = w[k - 1];
  w[0] = (int16_t)((n * 2654435761u) >> 17);
  int32_t acc = 0;
  for (int k = 0; k < 16; ++k) acc += w[k] * (int32_t)(k + 1);
  uint32_t c = (uint32_t)acc;
  for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  return c;
}

static void tick(void) {
  const uint32_t n = ticks;
  const uint32_t v = sample(n, window);
  const uint32_t h = head;
  if (h - tail < QUEUE) {
    queue_index[h % QUEUE] = n;
    queue_value[h % QUEUE] = v;
    head = h + 1;
  }
  ticks = n + 1;
}

uint32_t workload(void) {
  static int16_t check_window[16];
  uint32_t seed = 11, acc = 0, checked = 0, wrong = 0, next = 0;
  board_timer_start(100, tick);
  for (int i = 0; i < 24000000; ++i) {
    acc += lcg(&seed) >> 13;
    acc ^= acc << 3;
    if ((i & 255) == 0) {
      while (tail != head) {
        const uint32_t t = tail;
        const uint32_t n = queue_index[t % QUEUE], v = queue_value[t % QUEUE];
        tail = t + 1;
        /* Samples dropped on a full queue still went through the interrupt's filter. */
        while (next <= n) {
          const uint32_t expect = sample(next, check_window);
          if (next == n && expect != v) ++wrong;
          ++next;
        }
        ++checked;
      }
    }
  }
  board_timer_stop();
  printf("ticks %lu, samples checked %lu\n", (unsigned long)ticks, (unsigned long)checked);
  return acc + (wrong ? 0xBAD00000u + wrong : 0) + (ticks > 0 && checked > 0 ? 0 : 0xDEAD);
}
