// Basic types shared by every module of the firmware, and the number-to-text helpers of the
// drivers that print numbers (the console and the LCD).
#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;

typedef uint8 boolean;

#define TRUE  1
#define FALSE 0

#define ON  1
#define OFF 0

#ifndef NULL
#define NULL nullptr
#endif

// Writes the decimal text of i into the end of buf (at least 12 bytes) and returns where it
// starts. A negative value is never negated, so -2147483648 comes out right.
static inline char* format_dec(char* buf, int32 i) {
  char* p = buf + 11;
  *p = '\0';
  if (i >= 0) {
    do {
      *--p = (char)('0' + i % 10);
      i /= 10;
    } while (i != 0);
  } else {
    do {
      *--p = (char)('0' - i % 10);
      i /= 10;
    } while (i != 0);
    *--p = '-';
  }
  return p;
}

// Lower-case hexadecimal without leading zeros into the end of buf (at least 9 bytes).
static inline char* format_hex(char* buf, uint32 i) {
  char* p = buf + 8;
  *p = '\0';
  do {
    const uint32 c = i & 0xFU;
    *--p = (char)(c <= 9 ? '0' + c : 'a' + (c - 10));
    i >>= 4;
  } while (i != 0);
  return p;
}

#endif
