// Seven-segment digit. The latch cannot be read back, so `state` records what it shows. Each
// operation writes the latch from its own argument, never from a second read of `state`, so an
// interrupt between the two writes cannot leave a pattern that is not in the table.

#include "segs.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

static uint8 state;

// Latch pattern of each hexadecimal digit, point dark; b and d lower case.
static const uint8 hex2segs[16] = {
    0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f, 0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78,
};

static inline void latch_write(uint8 pattern) { SEGS = pattern; }

extern "C" void segs_init(void) {
  power_on(GPIO);
  PCONB = PCONB | PORT_PIN(SEGS_CS_PIN);  // nGCS1, the latch's chip select
  segs_off();
}

extern "C" void segs_off(void) {
  state = SEGS_OFF;
  latch_write(SEGS_OFF);
}

extern "C" void segs_putchar(uint8 n) {
  uint8 digit = n & 0x0F;
  state = digit;
  latch_write(hex2segs[digit]);
}

extern "C" uint8 segs_status(void) { return state; }
