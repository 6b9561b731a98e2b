/* CPU-bound work for the simulator's speed benchmark: bitwise CRC-32, word and byte copies,
 * an insertion sort, a multiply-accumulate mix and a string scan. Built for ARM and for Thumb
 * state; both return the same checksum, which the host program compares. */
#include <stdint.h>

/* The round number also indexes src, so this must not exceed 4096; below 1024, the changed byte
   stays inside the range the CRC reads. */
#define ROUNDS 600

static uint8_t src[4096];
static uint8_t dst[4096];
static int32_t keys[256];

static uint32_t crc32(const uint8_t* p, uint32_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  while (n--) {
    crc ^= *p++;
    /* The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
       applied without a branch. */
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

static void copy_words(uint32_t* d, const uint32_t* s, uint32_t n) {
  while (n >= 4) {
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = s[3];
    d += 4; s += 4; n -= 4;
  }
  while (n--) *d++ = *s++;
}

static void copy_bytes(uint8_t* d, const uint8_t* s, uint32_t n) {
  while (n--) *d++ = *s++;
}

static void insertion_sort(int32_t* a, int n) {
  for (int i = 1; i < n; ++i) {
    int32_t v = a[i];
    int j = i - 1;
    /* The strict comparison stops at equal keys, and testing j first keeps a[-1] from being read. */
    while (j >= 0 && a[j] > v) { a[j + 1] = a[j]; --j; }
    a[j + 1] = v;
  }
}

static uint32_t mac_mix(uint32_t seed, int n) {
  uint32_t acc = 0;
  uint64_t wide = 0;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    acc += (seed >> 7) * (seed & 0xFFu);
    wide += (uint64_t)seed * (acc | 1u);
    acc ^= (uint32_t)(wide >> 29);
  }
  return acc;
}

static uint32_t scan(const uint8_t* s, uint32_t n) {
  uint32_t words = 0, in = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t space = s[i] < 0x60;
    /* Adds 1 only at the first byte of a run of bytes from 0x60 up: 61 62 20 70 (hex) counts 2. */
    words += (!space) & !in;
    in = !space;
  }
  return words;
}

uint32_t bench_main(void) {
  uint32_t seed = 12345, sum = 0;
  for (uint32_t i = 0; i < sizeof src; ++i) {
    seed = seed * 1103515245u + 12345u;
    src[i] = (uint8_t)(seed >> 16);
  }
  for (int round = 0; round < ROUNDS; ++round) {
    src[round] ^= (uint8_t)round;
    sum += crc32(src, 1024);
    copy_words((uint32_t*)dst, (const uint32_t*)src, sizeof src / 4);
    /* Overwrites dst[1..2048] with src[3..2050]; the rest keeps the word copy, and scan reads
       both. */
    copy_bytes(dst + 1, src + 3, 2048);
    for (int i = 0; i < 256; ++i) {
      seed = seed * 1103515245u + 12345u;
      /* The cast precedes the shift, so keys are signed, from -8388608 to 8388607. */
      keys[i] = (int32_t)seed >> 8;
    }
    insertion_sort(keys, 256);
    sum += (uint32_t)keys[0] + (uint32_t)keys[128] + (uint32_t)keys[255];
    sum += mac_mix(sum, 2000);
    sum += scan(dst, sizeof dst);
  }
  return sum;
}
