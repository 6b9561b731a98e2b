/* Arithmetic heavy on multiplies: an integer matrix product, a fixed-point FIR filter with 64-bit
 * accumulation, a polynomial hash and a software division. */
#include "workload.h"

#define M 24
static int32_t x[M][M], y[M][M], z[M][M];
static int16_t signal[2048];
static int16_t taps[32];

static void matmul(void) {
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < M; ++j) {
      int32_t s = 0;
      /* With x in -2048..2047 and y in 0..1023, 24 products stay within about 50 million, so
         int32_t holds the sum. */
      for (int k = 0; k < M; ++k) s += x[i][k] * y[k][j];
      z[i][j] = s;
    }
}

static uint32_t fir(void) {
  uint32_t out = 0;
  for (int i = 0; i + 32 <= 2048; ++i) {
    int64_t acc = 0;
    /* One product fits 32 bits, but 32 of them times 3 can reach about 6.4 billion, hence the
       64-bit sum. */
    for (int k = 0; k < 32; ++k) acc += (int64_t)((int32_t)signal[i + k] * taps[k]) * 3;
    out = out * 31u + (uint32_t)(acc >> 12);
  }
  return out;
}

static uint32_t udiv(uint32_t n, uint32_t d) {  /* shift-and-subtract, as a core without a divider */
  uint32_t q = 0, r = 0;
  for (int i = 31; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    /* Subtracting here keeps r below d for the next bit. For 7 / 3, q ends as 2 and r as 1, so the
       function returns 3. */
    if (r >= d) { r -= d; q |= 1u << i; }
  }
  return q ^ r;
}

uint32_t workload(void) {
  uint32_t seed = 3, sum = 0;
  for (int i = 0; i < 2048; ++i) signal[i] = (int16_t)(lcg(&seed) >> 16);
  for (int k = 0; k < 32; ++k) taps[k] = (int16_t)((lcg(&seed) >> 20) - 2048);
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < M; ++j) {
        x[i][j] = (int32_t)(lcg(&seed) >> 20) - 2048;
        y[i][j] = (int32_t)(lcg(&seed) >> 22);
      }
    matmul();
    for (int i = 0; i < M; ++i) sum += (uint32_t)z[i][i] * (uint32_t)(i + 1);
    sum ^= fir();
    uint64_t h = 0;
    for (int i = 0; i < 4000; ++i) h = h * 0x100000001B3ull + (uint32_t)i * sum;
    sum += (uint32_t)(h >> 32) ^ (uint32_t)h;
    /* The divisor is shifted first, then ORed with 1: it is never zero and stays below 2^24, so r
       cannot overflow when shifted. */
    for (int i = 1; i < 600; ++i) sum += udiv(lcg(&seed), (uint32_t)i * 2654435761u >> 8 | 1);
  }
  return sum;
}
