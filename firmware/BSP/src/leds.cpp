// The two LEDs. `state` is the authoritative record (bit 0 left, bit 1 right, 1 = lit): other
// drivers that rewrite port B whole rebuild the LED bits from led_status.

#include "leds.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"

static uint8 state;

// An LED mask shifted by 9 is its bit in PDATB.
static inline uint32 led_bits(uint8 led)
{
    return (uint32)led << 9;
}

extern "C" void leds_init(void)
{
    power_on(GPIO);
    PCONB = PCONB & ~((1u << 9) | (1u << 10));  // PB9 and PB10 as outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

extern "C" void led_on(uint8 led)
{
    state = state | led;
    PDATB = PDATB & ~led_bits(led);
}

extern "C" void led_off(uint8 led)
{
    state = state & ~led;
    PDATB = PDATB | led_bits(led);
}

extern "C" void led_toggle(uint8 led)
{
    state = state ^ led;
    PDATB = PDATB ^ led_bits(led);
}

extern "C" uint8 led_status(uint8 led)
{
    uint8 bits = state & led;
    return led == RIGHT_LED ? (uint8)(bits >> 1) : bits;
}
