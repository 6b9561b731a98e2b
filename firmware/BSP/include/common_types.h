// Basic types shared by every module of the firmware.
#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

#include <stdint.h>
#include <stddef.h>

typedef uint8_t  uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef int8_t   int8;
typedef int16_t  int16;
typedef int32_t  int32;

typedef uint8 boolean;

#define TRUE  1
#define FALSE 0

#define ON  1
#define OFF 0

#ifndef NULL
#define NULL nullptr
#endif

#endif
