/* Sorting, branches that depend on the data: quicksort with a median of three, insertion sort
 * for short runs, a binary search of every key afterwards, and a heapsort of bytes. */
#include "workload.h"

#define N 4096
static int32_t a[N];
static uint8_t bytes[2048];

static void insertion(int32_t* p, int n) {
  for (int i = 1; i < n; ++i) {
    int32_t v = p[i];
    int j = i - 1;
    while (j >= 0 && p[j] > v) { p[j + 1] = p[j]; --j; }
    p[j + 1] = v;
  }
}

static void quick(int32_t* p, int n) {
  while (n > 16) {
    int32_t x = p[0], y = p[n / 2], z = p[n - 1];
    /* The median of the three samples: 5, 9, 7 gives 7. Since samples on both sides bound it, the
       first scans below stop inside the run. */
    int32_t pivot = x < y ? (y < z ? y : (x < z ? z : x)) : (x < z ? x : (y < z ? z : y));
    int i = 0, j = n - 1;
    for (;;) {
      while (p[i] < pivot) ++i;
      while (p[j] > pivot) --j;
      if (i >= j) break;
      int32_t t = p[i]; p[i] = p[j]; p[j] = t;
      ++i; --j;
    }
    /* Now p[0..j] holds nothing above the pivot and the rest nothing below it. The left part
       recurses while the loop goes on with the right. */
    quick(p, j + 1);
    p += j + 1;
    n -= j + 1;
  }
  insertion(p, n);
}

/* Returns the first position whose value is not below key, or n if there is none; among duplicates
   it is the lowest: 5 in {2, 5, 5, 9} gives 1. */
static int search(const int32_t* p, int n, int32_t key) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = (lo + hi) >> 1;
    if (p[mid] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

static void sift(uint8_t* h, int start, int end) {
  int root = start;
  while (2 * root + 1 <= end) {
    int child = 2 * root + 1;
    if (child + 1 <= end && h[child] < h[child + 1]) ++child;
    /* Stopping here relies on both subtrees already being heaps, which is why heapsort builds from
       the last parent back to the root. */
    if (h[root] >= h[child]) return;
    uint8_t t = h[root]; h[root] = h[child]; h[child] = t;
    root = child;
  }
}

static void heapsort(uint8_t* h, int n) {
  for (int s = (n - 2) / 2; s >= 0; --s) sift(h, s, n - 1);
  for (int end = n - 1; end > 0; --end) {
    uint8_t t = h[0]; h[0] = h[end]; h[end] = t;
    /* The maximum now sits at end, so the heap shrinks to exclude it. */
    sift(h, 0, end - 1);
  }
}

uint32_t workload(void) {
  uint32_t seed = 99, sum = 0;
  for (int round = 0; round < 240; ++round) {
    for (int i = 0; i < N; ++i) a[i] = (int32_t)lcg(&seed) >> (round & 7);
    quick(a, N);
    for (int i = 0; i < N; i += 7) sum += (uint32_t)search(a, N, a[i]) * (uint32_t)(i + 1);
    sum += (uint32_t)a[0] ^ (uint32_t)a[N / 2] ^ (uint32_t)a[N - 1];
    for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = (uint8_t)(lcg(&seed) >> 13);
    heapsort(bytes, sizeof bytes);
    sum += bytes[0] + bytes[1000] * 3u + bytes[sizeof bytes - 1] * 7u;
  }
  return sum;
}
