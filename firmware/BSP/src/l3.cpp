// L3 bus by bit-banging. Port B is written whole: the LED bits come from the LED driver's record
// (active low), clock and mode from the bus state, every other bit 0.
#include "l3.h"

#include "leds.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Four empty turns of a counter the compiler must keep: the time between two line changes.
#define SHORT_DELAY          \
  {                          \
    volatile int8 j = 0;     \
    while (j < 4) j = j + 1; \
  }

// The port B image: the LED bits as read at the start of a call, the clock and mode lines.
static inline uint32 image(uint32 leds, uint32 clock, uint32 mode) {
  return leds | (clock << L3_CLOCK_PIN) | (mode << L3_MODE_PIN);
}

extern "C" {

void L3_init(void) {
  // The LED record is read once and then written to the port; an LED toggle from an interrupt
  // handler in between would be undone, so both happen with interrupts masked.
  INT_DISABLE;
  uint32 leds = led_dark_pins();
  // The I/O port clock and the bridge DMA clock it depends on (the bits power_on(GPIO) sets),
  // written directly as one read-modify-write inside the masked block, so that a timer-0 open
  // in an interrupt handler, which also changes CLKCON, cannot fall in between.
  CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
  PCONA &= ~PORT_PIN(L3_DATA_PIN);                             // outputs: data,
  PCONB &= ~(PORT_PIN(L3_MODE_PIN) | PORT_PIN(L3_CLOCK_PIN));  // mode and clock
  PDATB = image(leds, 1, 1);
  INT_ENABLE;
}

void L3_putByte(uint8 byte, uint8 mode) {
  // One LED read serves every port write of the byte, so no LED change may fall in between.
  INT_DISABLE;
  uint32 leds = led_dark_pins();

  PDATB = image(leds, 1, mode);  // in address mode, mode falls while the clock is high
  SHORT_DELAY;
  for (int i = 0; i < 8; i++) {
    PDATB = image(leds, 0, mode);
    PDATA = static_cast<uint32>(byte >> i) << L3_DATA_PIN;  // the data line carries bit i
    SHORT_DELAY;
    PDATB = image(leds, 1, mode);  // the codec samples on the rising edge
    SHORT_DELAY;
  }
  PDATB = image(leds, 1, 1);  // idle
  INT_ENABLE;
}

}  // extern "C"
