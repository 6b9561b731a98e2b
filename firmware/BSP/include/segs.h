// The seven-segment digit behind a write-only latch on the external bus (bank 1). A 0 bit lights
// a segment: bit 7 a, 6 b, 5 c, 4 point, 3 d, 2 e, 1 g, 0 f.
#ifndef SEGS_H
#define SEGS_H

#include "common_types.h"

#define SEGS_OFF 0xff  // every segment and the point dark

#ifdef __cplusplus
extern "C" {
#endif

void segs_init(void);
void segs_off(void);
// Shows the hexadecimal digit n & 0xF; the upper four bits are ignored.
void segs_putchar(uint8 n);
// The digit shown (0..15) or SEGS_OFF.
uint8 segs_status(void);

#ifdef __cplusplus
}
#endif

#endif
