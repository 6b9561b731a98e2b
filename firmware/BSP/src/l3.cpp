// L3 bus by bit-banging. Port B is written whole: the LED bits come from the LED driver's record
// (active low), clock and mode from the bus state, every other bit 0.
#include "l3.h"

#include "leds.h"
#include "s3c44b0x.h"
#include "system.h"

// Four empty turns of a counter the compiler must keep: the time between two line changes.
#define SHORT_DELAY            \
  {                            \
    volatile int8 j = 0;       \
    while (j < 4) j = j + 1;   \
  }

// LED bits of the port B image, from the LED record read at the start of a call.
static uint32 led_bits(void) {
  uint32 bits = 0;
  if (led_status(RIGHT_LED) == 0) bits |= 1U << 10;
  if (led_status(LEFT_LED) == 0) bits |= 1U << 9;
  return bits;
}

static inline uint32 image(uint32 leds, uint32 clock, uint32 mode) {
  return leds | (clock << 5) | (mode << 4);
}

extern "C" {

void L3_init(void) {
  // The LED record is read once and then written to the port; an LED toggle from an interrupt
  // handler in between would be undone, so both happen with interrupts masked.
  INT_DISABLE;
  uint32 leds = led_bits();
  CLKCON |= 0x480;               // I/O ports and bridge DMA clocks
  PCONA &= ~(1U << 9);           // PA9 output: data
  PCONB &= ~((1U << 4) | (1U << 5));  // PB4, PB5 outputs: mode, clock
  PDATB = image(leds, 1, 1);
  INT_ENABLE;
}

void L3_putByte(uint8 byte, uint8 mode) {
  // One LED read serves every port write of the byte, so no LED change may fall in between.
  INT_DISABLE;
  uint32 leds = led_bits();

  PDATB = image(leds, 1, mode);  // in address mode, mode falls while the clock is high
  SHORT_DELAY;
  for (int i = 0; i < 8; i++) {
    PDATB = image(leds, 0, mode);
    PDATA = static_cast<uint32>(byte >> i) << 9;  // PA9 carries bit i
    SHORT_DELAY;
    PDATB = image(leds, 1, mode);                 // the codec samples on the rising edge
    SHORT_DELAY;
  }
  PDATB = image(leds, 1, 1);  // idle
  INT_ENABLE;
}

}  // extern "C"
