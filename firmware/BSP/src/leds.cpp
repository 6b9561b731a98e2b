// The two LEDs. `state` is the authoritative record (bit 0 left, bit 1 right, 1 = lit): other
// drivers that rewrite port B whole take the LED bits from led_dark_pins.

#include "leds.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

static uint8 state;

// An LED mask's pins in PDATB.
static inline uint32 led_bits(uint8 led) { return (uint32)led << LED_PIN_SHIFT; }

extern "C" void leds_init(void) {
  power_on(GPIO);
  PCONB = PCONB & ~LED_PINS;  // both LED pins outputs
  led_off(RIGHT_LED);
  led_off(LEFT_LED);
}

extern "C" void led_on(uint8 led) {
  state = state | led;
  PDATB = PDATB & ~led_bits(led);
}

extern "C" void led_off(uint8 led) {
  state = state & ~led;
  PDATB = PDATB | led_bits(led);
}

extern "C" void led_toggle(uint8 led) {
  state = state ^ led;
  PDATB = PDATB ^ led_bits(led);
}

extern "C" uint32 led_dark_pins(void) { return led_bits(~state & (LEFT_LED | RIGHT_LED)); }

extern "C" uint8 led_status(uint8 led) {
  uint8 bits = state & led;
  return led == RIGHT_LED ? (uint8)(bits >> 1) : bits;
}
