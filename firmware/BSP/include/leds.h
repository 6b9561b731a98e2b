// The board's two user LEDs on port B (PB9 left, PB10 right, lit while the pin is low).
#ifndef LEDS_H
#define LEDS_H

#include "common_types.h"

// LED masks; either or both ORed together.
#define LEFT_LED  1
#define RIGHT_LED 2

#ifdef __cplusplus
extern "C" {
#endif

void leds_init(void);
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);
// 1 (ON) or 0 (OFF) for LEFT_LED or RIGHT_LED; both bits (0..3) for LEFT_LED | RIGHT_LED.
// Taken from the driver's record, never from the port.
uint8 led_status(uint8 led);
// The PDATB bits of the LED pins as the record has them (1 where an LED is dark, the LEDs
// being lit by a low pin), for a driver that writes port B whole.
uint32 led_dark_pins(void);

#ifdef __cplusplus
}
#endif

#endif
