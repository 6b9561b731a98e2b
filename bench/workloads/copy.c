/* Byte and word copies: memcpy-like loops of words (in eights and single), of bytes, at every
 * alignment, memset and memmove backwards, and a comparison. */
#include "workload.h"

static uint8_t src[16384 + 8];
static uint8_t dst[16384 + 8];

/* Eight words at a time as one structure (the compiler copies it with memcpy), then the rest one
 * by one. */
struct eight { uint32_t w[8]; };
static void copy_words(uint32_t* d, const uint32_t* s, uint32_t n) {
  for (; n >= 8; n -= 8, d += 8, s += 8) *(struct eight*)d = *(const struct eight*)s;
  while (n--) *d++ = *s++;
}

static void copy_bytes(uint8_t* d, const uint8_t* s, uint32_t n) {
  while (n--) *d++ = *s++;
}

static void copy_halves(uint16_t* d, const uint16_t* s, uint32_t n) {
  while (n--) *d++ = *s++;
}

static void move_back(uint8_t* d, const uint8_t* s, uint32_t n) {
  while (n--) d[n] = s[n];
}

static void fill(uint32_t* d, uint32_t v, uint32_t n) {
  while (n--) *d++ = v;
}

static uint32_t compare(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t diff = 0;
  for (uint32_t i = 0; i < n; ++i) diff += a[i] != b[i];
  return diff;
}

uint32_t workload(void) {
  uint32_t seed = 5, sum = 0;
  for (uint32_t i = 0; i < sizeof src; ++i) src[i] = (uint8_t)(lcg(&seed) >> 24);
  for (int round = 0; round < 1000; ++round) {
    copy_words((uint32_t*)dst, (const uint32_t*)src, 16384 / 4);
    sum += ((uint32_t*)dst)[(round * 7) % 4096];
    for (int a = 0; a < 4; ++a) {
      copy_bytes(dst + a, src + 3 - a, 2048);
      sum += dst[a * 100 + round];
    }
    copy_halves((uint16_t*)dst + 1, (const uint16_t*)src, 4096);
    move_back(dst + 1, dst, 4096);
    sum += compare(dst, src, 8192);
    fill((uint32_t*)dst, sum, 2048);
    src[round] ^= dst[round];
  }
  return sum;
}
