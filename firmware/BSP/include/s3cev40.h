// The Embest S3CEV40 board: clock, memory map, external devices and the
// handler slot table that the boot ROM dispatches exceptions through.
#ifndef S3CEV40_H
#define S3CEV40_H

#include "common_types.h"

// ---- Processor and input clock ----
#define CPU   "S3C44B0X"
#define CLKIN 8000000U

// ---- Memory map ----
#define ROM_START_ADDRESS 0x00000000U
#define ROM_END_ADDRESS   0x001FFFFFU
#define ROM_SIZE          (ROM_END_ADDRESS - ROM_START_ADDRESS + 1)  // 2 MiB, boot code

#define DEVICES_START 0x01C00000U
#define DEVICES_END   0x0BFFFFFFU  // chip registers, external bus

#define RAM_START_ADDRESS 0x0C000000U
#define RAM_END_ADDRESS   0x0C7FFFFFU
#define RAM_SIZE          (RAM_END_ADDRESS - RAM_START_ADDRESS + 1)  // 8 MiB SDRAM

// ---- External devices ----
// Seven-segment latch: one byte on bank 1 (nGCS1, PB6 in bus function). A 0 bit
// lights a segment.
#define SEGS        (*(volatile uint8*)0x02140000)
#define SEGS_CS_PIN 6  // PB6, nGCS1

// Keypad matrix: byte reads at offsets from here on bank 3 (nGCS3, PB8 in bus
// function). Its key-down line is EINT1 on PG1, low while a key is down.
#define KEYPAD_ADDR   ((volatile uint8*)0x06000000)
#define KEYPAD_CS_PIN 8  // PB8, nGCS3
#define KEYPAD_EINT   1  // EINT1 on PG1

// The two LEDs, each lit while its pin is low: the left one on PB9, the right one on
// PB10. An LED mask of leds.h (LEFT_LED 1, RIGHT_LED 2) shifted left by LED_PIN_SHIFT
// is its bits in PDATB.
#define LED_PIN_SHIFT 9
#define LED_PINS      (3U << LED_PIN_SHIFT)

// L3, the codec's control bus, on port pins: data on PA9, mode on PB4, clock on PB5.
#define L3_DATA_PIN  9  // port A
#define L3_MODE_PIN  4  // port B
#define L3_CLOCK_PIN 5  // port B

// Keypad debounce times in milliseconds.
#define KEYPAD_KEYDOWN_DELAY 30
#define KEYPAD_KEYUP_DELAY   100

// ---- Handler slot table ----
// Top of SDRAM. Each word holds the address of a handler. The boot ROM sends
// every exception to its slot, and in vectored IRQ mode every interrupt source
// to its own slot (source bit n at ISR_STARTADDRESS + 0x20 + 4*n).
#define ISR_STARTADDRESS 0x0C7FFF00U

#define pISR_RESET  (*(volatile uint32*)(ISR_STARTADDRESS + 0x00))
#define pISR_UNDEF  (*(volatile uint32*)(ISR_STARTADDRESS + 0x04))
#define pISR_SWI    (*(volatile uint32*)(ISR_STARTADDRESS + 0x08))
#define pISR_PABORT (*(volatile uint32*)(ISR_STARTADDRESS + 0x0C))
#define pISR_DABORT (*(volatile uint32*)(ISR_STARTADDRESS + 0x10))
//                                           ISR_STARTADDRESS + 0x14: reserved, never written
#define pISR_IRQ (*(volatile uint32*)(ISR_STARTADDRESS + 0x18))
#define pISR_FIQ (*(volatile uint32*)(ISR_STARTADDRESS + 0x1C))

#define pISR_ADC      (*(volatile uint32*)(ISR_STARTADDRESS + 0x20))
#define pISR_RTC      (*(volatile uint32*)(ISR_STARTADDRESS + 0x24))
#define pISR_UTXD1    (*(volatile uint32*)(ISR_STARTADDRESS + 0x28))
#define pISR_UTXD0    (*(volatile uint32*)(ISR_STARTADDRESS + 0x2C))
#define pISR_SIO      (*(volatile uint32*)(ISR_STARTADDRESS + 0x30))
#define pISR_IIC      (*(volatile uint32*)(ISR_STARTADDRESS + 0x34))
#define pISR_URXD1    (*(volatile uint32*)(ISR_STARTADDRESS + 0x38))
#define pISR_URXD0    (*(volatile uint32*)(ISR_STARTADDRESS + 0x3C))
#define pISR_TIMER5   (*(volatile uint32*)(ISR_STARTADDRESS + 0x40))
#define pISR_TIMER4   (*(volatile uint32*)(ISR_STARTADDRESS + 0x44))
#define pISR_TIMER3   (*(volatile uint32*)(ISR_STARTADDRESS + 0x48))
#define pISR_TIMER2   (*(volatile uint32*)(ISR_STARTADDRESS + 0x4C))
#define pISR_TIMER1   (*(volatile uint32*)(ISR_STARTADDRESS + 0x50))
#define pISR_TIMER0   (*(volatile uint32*)(ISR_STARTADDRESS + 0x54))
#define pISR_UERR01   (*(volatile uint32*)(ISR_STARTADDRESS + 0x58))
#define pISR_WDT      (*(volatile uint32*)(ISR_STARTADDRESS + 0x5C))
#define pISR_BDMA1    (*(volatile uint32*)(ISR_STARTADDRESS + 0x60))
#define pISR_BDMA0    (*(volatile uint32*)(ISR_STARTADDRESS + 0x64))
#define pISR_ZDMA1    (*(volatile uint32*)(ISR_STARTADDRESS + 0x68))
#define pISR_ZDMA0    (*(volatile uint32*)(ISR_STARTADDRESS + 0x6C))
#define pISR_TICK     (*(volatile uint32*)(ISR_STARTADDRESS + 0x70))
#define pISR_PB       (*(volatile uint32*)(ISR_STARTADDRESS + 0x74))  // EINT4..7, push buttons
#define pISR_ETHERNET (*(volatile uint32*)(ISR_STARTADDRESS + 0x78))  // EINT3
#define pISR_TS       (*(volatile uint32*)(ISR_STARTADDRESS + 0x7C))  // EINT2, touch screen
#define pISR_KEYPAD   (*(volatile uint32*)(ISR_STARTADDRESS + 0x80))  // EINT1
#define pISR_USB      (*(volatile uint32*)(ISR_STARTADDRESS + 0x84))  // EINT0

#endif
