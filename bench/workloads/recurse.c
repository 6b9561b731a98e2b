/* Call-heavy recursion: a naive Fibonacci, Ackermann's function, a recursive permutation count
 * with arguments on the stack, and a tree built and walked recursively. */
#include "workload.h"

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t ack(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}

static uint32_t queens(int row, int n, uint32_t cols, uint32_t d1, uint32_t d2) {
  if (row == n) return 1;
  uint32_t count = 0;
  for (int c = 0; c < n; ++c) {
    /* Adding n keeps the second diagonal's shift positive: row 0, column 7 on a board of 8 gives
       bit 1. */
    uint32_t bc = 1u << c, b1 = 1u << (row + c), b2 = 1u << (row - c + n);
    if ((cols & bc) || (d1 & b1) || (d2 & b2)) continue;
    count += queens(row + 1, n, cols | bc, d1 | b1, d2 | b2);
  }
  return count;
}

struct node { struct node* l; struct node* r; uint32_t v; };
static struct node pool[4096];
static int used;

static struct node* build(uint32_t depth, uint32_t v) {
  /* A node takes its slot before its children do. Depth 11 needs 4095 nodes, which just fits the
     pool, so workload must reset used before each build. */
  struct node* t = &pool[used++];
  t->v = v;
  t->l = depth ? build(depth - 1, v * 2 + 1) : 0;
  t->r = depth ? build(depth - 1, v * 3 + 7) : 0;
  return t;
}

static uint32_t walk(const struct node* t, uint32_t h) {
  if (!t) return h;
  /* The left subtree's hash is an argument of the right walk, so it is finished first; the result
     depends on the order node, left, right. */
  return walk(t->r, walk(t->l, h * 33 + t->v));
}

uint32_t workload(void) {
  uint32_t sum = 0;
  for (int round = 0; round < 60; ++round) {
    sum += fib(24 + (uint32_t)round % 2);
    sum += ack(2, 200 + round) + ack(3, 5);
    sum += queens(0, 7 + round % 2, 0, 0, 0);
    used = 0;
    sum ^= walk(build(11, (uint32_t)round), sum);
  }
  return sum;
}
