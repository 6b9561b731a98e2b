// Keypad matrix on the external bus (bank 3). A byte read at KEYPAD_ADDR + offset drives the row
// whose address line is 0 in the offset; the low nibble holds its four columns, 0 = pressed,
// column 0 in bit 3. PG1 (EINT1) reads 0 while any key is down.
//
// The driver keeps no state: everything is read from the hardware each time.

#include "keypad.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

// Row offsets: the scan and the status read use different offsets for the same rows.
static const uint8 scan_offset[4] = {0x1c, 0x1a, 0x16, 0x0e};
static const uint8 status_offset[4] = {0xfd, 0xfb, 0xf7, 0xef};

static inline uint8 keypad_read(uint32 offset) { return KEYPAD_ADDR[offset]; }

static inline bool any_key_down(void) { return (PDATG & PORT_PIN(KEYPAD_EINT)) == 0; }

static inline void wait_press(void) {
  while (!any_key_down())
    ;
}

static inline void wait_release(void) {
  while (any_key_down())
    ;
}

extern "C" void keypad_init(void) {
  power_on(GPIO);
  PCONB = PCONB | PORT_PIN(KEYPAD_CS_PIN);              // the keypad's chip select
  PCONG = PCONG | PCON_FIELD(KEYPAD_EINT, PCON_FUNC2);  // PG1 as EINT1
  PUPG = PUPG & ~PORT_PIN(KEYPAD_EINT);                 // its pull-up on
  // EINT1 on the falling edge: a key goes down.
  EXTINT = (EXTINT & ~EXTINT_FIELD_MASK(KEYPAD_EINT)) | EXTINT_FIELD(KEYPAD_EINT, EXTINT_FALLING);
  timers_init();  // also calibrates the debounce delays
}

extern "C" uint8 keypad_scan(void) {
  for (uint8 row = 0; row < 4; row++) {
    uint8 aux = keypad_read(scan_offset[row]);
    if ((aux & 0x0F) != 0x0F) {
      if ((aux & 0x8) == 0) return 4 * row + 0;
      if ((aux & 0x4) == 0) return 4 * row + 1;
      if ((aux & 0x2) == 0) return 4 * row + 2;
      if ((aux & 0x1) == 0) return 4 * row + 3;
    }
  }
  return KEYPAD_FAILURE;
}

extern "C" uint8 keypad_status(uint8 scancode) {
  if (scancode > 15) return KEY_UP;
  uint8 aux = keypad_read(status_offset[scancode / 4]);
  return (aux & (1u << (3 - scancode % 4))) == 0 ? KEY_DOWN : KEY_UP;
}

extern "C" void keypad_wait_keydown(uint8 scancode) {
  for (;;) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    if (keypad_scan() == scancode) return;
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
  }
}

extern "C" void keypad_wait_keyup(uint8 scancode) {
  for (;;) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    bool found = keypad_scan() == scancode;
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    if (found) return;
  }
}

extern "C" void keypad_wait_any_keydown(void) {
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

extern "C" void keypad_wait_any_keyup(void) {
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  wait_release();
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

extern "C" uint8 keypad_getchar(void) {
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  uint8 scancode = keypad_scan();
  wait_release();
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
  return scancode;
}

extern "C" uint8 keypad_getchartime(uint16* ms) {
  wait_press();
  timer3_start();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  uint8 scancode = keypad_scan();
  wait_release();
  *ms = (uint16)(timer3_stop() / 10);  // the stopwatch counts tenths of a millisecond
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
  return scancode;
}

extern "C" uint8 keypad_timeout_getchar(uint16 ms) {
  if (ms == 0) return KEYPAD_TIMEOUT;
  if (ms > 6553)  // the count of tenths of a millisecond must fit 16 bits
    ms = 6553;

  timer3_start_timeout((uint16)(ms * 10));  // one count-down covers both waits
  while (!any_key_down() && !timer3_timeout())
    ;
  if (timer3_timeout()) return KEYPAD_TIMEOUT;

  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  uint8 scancode = keypad_scan();

  while (any_key_down() && !timer3_timeout())
    ;
  if (timer3_timeout()) return KEYPAD_TIMEOUT;  // a key still held when the time runs out

  sw_delay_ms(KEYPAD_KEYUP_DELAY);
  return scancode;
}

extern "C" void keypad_open(void (*isr)(void)) {
  pISR_KEYPAD = (uint32)isr;
  I_ISPC = BIT_KEYPAD;
  INTMSK = INTMSK & ~(BIT_GLOBAL | BIT_KEYPAD);
}

extern "C" void keypad_close(void) {
  INTMSK = INTMSK | BIT_KEYPAD;
  pISR_KEYPAD = (uint32)isr_KEYPAD_dummy;
}
