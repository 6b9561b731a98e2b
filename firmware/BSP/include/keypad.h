// The board's 4 x 4 keypad: matrix scan, key status, blocking reads debounced by software
// delays, a timed read, a read with time-out, and the key-down interrupt (EINT1).
#ifndef KEYPAD_H
#define KEYPAD_H

#include "common_types.h"

// Scancode n is the key labelled with hexadecimal digit n.
#define KEYPAD_KEY0 0x0
#define KEYPAD_KEY1 0x1
#define KEYPAD_KEY2 0x2
#define KEYPAD_KEY3 0x3
#define KEYPAD_KEY4 0x4
#define KEYPAD_KEY5 0x5
#define KEYPAD_KEY6 0x6
#define KEYPAD_KEY7 0x7
#define KEYPAD_KEY8 0x8
#define KEYPAD_KEY9 0x9
#define KEYPAD_KEYA 0xa
#define KEYPAD_KEYB 0xb
#define KEYPAD_KEYC 0xc
#define KEYPAD_KEYD 0xd
#define KEYPAD_KEYE 0xe
#define KEYPAD_KEYF 0xf

#define KEYPAD_FAILURE 0xff  // no key found down
#define KEYPAD_TIMEOUT 0xfe  // a timed read ran out of time

#define KEY_DOWN 1
#define KEY_UP   0

#ifdef __cplusplus
extern "C" {
#endif

void keypad_init(void);
uint8 keypad_scan(void);
uint8 keypad_status(uint8 scancode);
void keypad_wait_keydown(uint8 scancode);
void keypad_wait_keyup(uint8 scancode);
void keypad_wait_any_keydown(void);
void keypad_wait_any_keyup(void);
uint8 keypad_getchar(void);
uint8 keypad_getchartime(uint16* ms);
// ms 1..6553; 0 returns KEYPAD_TIMEOUT at once, more than 6553 is taken as 6553.
uint8 keypad_timeout_getchar(uint16 ms);
void keypad_open(void (*isr)(void));
void keypad_close(void);

#ifdef __cplusplus
}
#endif

#endif
