// Samsung S3C44B0X on-chip registers and interrupt bits.
//
// Every register is a 32-bit word; each name below is a volatile lvalue, so
// `PCONB = 0x14F;` is one word store and `INTMSK &= ~BIT_TIMER0;` one word
// read-modify-write.
#ifndef S3C44B0X_H
#define S3C44B0X_H

#include "common_types.h"

// ---- System configuration: cache enable and system-bus arbitration ----
#define SYSCFG     (*(volatile uint32 *)0x01C00000)
#define SBUSCON    (*(volatile uint32 *)0x01C40000)

// ---- Clocks and power management: PLL, peripheral clock gates, slow mode, lock time ----
#define PLLCON     (*(volatile uint32 *)0x01D80000)
#define CLKCON     (*(volatile uint32 *)0x01D80004)
#define CLKSLOW    (*(volatile uint32 *)0x01D80008)
#define LOCKTIME   (*(volatile uint32 *)0x01D8000C)

// ---- Watchdog timer ----
#define WTCON      (*(volatile uint32 *)0x01D30000)

// ---- Interrupt controller: mode, IRQ/FIQ selection, mask, priorities, pending clear ----
#define INTCON     (*(volatile uint32 *)0x01E00000)
#define INTMOD     (*(volatile uint32 *)0x01E00008)
#define INTMSK     (*(volatile uint32 *)0x01E0000C)
#define I_PSLV     (*(volatile uint32 *)0x01E00010)
#define I_PMST     (*(volatile uint32 *)0x01E00014)
#define I_ISPC     (*(volatile uint32 *)0x01E00024)

// ---- I/O ports A..G: configuration, data, pull-up disable; external interrupt triggers and EINT4..7 sub-pending ----
#define PCONA      (*(volatile uint32 *)0x01D20000)
#define PDATA      (*(volatile uint32 *)0x01D20004)
#define PCONB      (*(volatile uint32 *)0x01D20008)
#define PDATB      (*(volatile uint32 *)0x01D2000C)
#define PCONC      (*(volatile uint32 *)0x01D20010)
#define PDATC      (*(volatile uint32 *)0x01D20014)
#define PUPC       (*(volatile uint32 *)0x01D20018)
#define PCOND      (*(volatile uint32 *)0x01D2001C)
#define PDATD      (*(volatile uint32 *)0x01D20020)
#define PUPD       (*(volatile uint32 *)0x01D20024)
#define PCONE      (*(volatile uint32 *)0x01D20028)
#define PDATE      (*(volatile uint32 *)0x01D2002C)
#define PUPE       (*(volatile uint32 *)0x01D20030)
#define PCONF      (*(volatile uint32 *)0x01D20034)
#define PDATF      (*(volatile uint32 *)0x01D20038)
#define PUPF       (*(volatile uint32 *)0x01D2003C)
#define PCONG      (*(volatile uint32 *)0x01D20040)
#define PDATG      (*(volatile uint32 *)0x01D20044)
#define PUPG       (*(volatile uint32 *)0x01D20048)
#define SPUCR      (*(volatile uint32 *)0x01D2004C)
#define EXTINT     (*(volatile uint32 *)0x01D20050)
#define EXTINTPND  (*(volatile uint32 *)0x01D20054)

// ---- PWM timers 0..5: prescalers, dividers, control, count and compare buffers, count observation ----
#define TCFG0      (*(volatile uint32 *)0x01D50000)
#define TCFG1      (*(volatile uint32 *)0x01D50004)
#define TCON       (*(volatile uint32 *)0x01D50008)
#define TCNTB0     (*(volatile uint32 *)0x01D5000C)
#define TCMPB0     (*(volatile uint32 *)0x01D50010)
#define TCNTB1     (*(volatile uint32 *)0x01D50018)
#define TCMPB1     (*(volatile uint32 *)0x01D5001C)
#define TCNTB2     (*(volatile uint32 *)0x01D50024)
#define TCMPB2     (*(volatile uint32 *)0x01D50028)
#define TCNTB3     (*(volatile uint32 *)0x01D50030)
#define TCMPB3     (*(volatile uint32 *)0x01D50034)
#define TCNTO3     (*(volatile uint32 *)0x01D50038)
#define TCNTB4     (*(volatile uint32 *)0x01D5003C)
#define TCMPB4     (*(volatile uint32 *)0x01D50040)
#define TCNTB5     (*(volatile uint32 *)0x01D50048)

// ---- UART0: line and control, FIFO and modem control, FIFO status, transmit/receive holding, baud divisor ----
#define ULCON0     (*(volatile uint32 *)0x01D00000)
#define UCON0      (*(volatile uint32 *)0x01D00004)
#define UFCON0     (*(volatile uint32 *)0x01D00008)
#define UMCON0     (*(volatile uint32 *)0x01D0000C)
#define UFSTAT0    (*(volatile uint32 *)0x01D00018)
#define UTXH0      (*(volatile uint32 *)0x01D00020)
#define URXH0      (*(volatile uint32 *)0x01D00024)
#define UBRDIV0    (*(volatile uint32 *)0x01D00028)

// ---- Real-time clock: control, alarm, round reset, BCD time, tick counter ----
#define RTCCON     (*(volatile uint32 *)0x01D70040)
#define RTCALM     (*(volatile uint32 *)0x01D70050)
#define ALMSEC     (*(volatile uint32 *)0x01D70054)
#define ALMMIN     (*(volatile uint32 *)0x01D70058)
#define ALMHOUR    (*(volatile uint32 *)0x01D7005C)
#define ALMDAY     (*(volatile uint32 *)0x01D70060)
#define ALMMON     (*(volatile uint32 *)0x01D70064)
#define ALMYEAR    (*(volatile uint32 *)0x01D70068)
#define RTCRST     (*(volatile uint32 *)0x01D7006C)
#define BCDSEC     (*(volatile uint32 *)0x01D70070)
#define BCDMIN     (*(volatile uint32 *)0x01D70074)
#define BCDHOUR    (*(volatile uint32 *)0x01D70078)
#define BCDDAY     (*(volatile uint32 *)0x01D7007C)
#define BCDDATE    (*(volatile uint32 *)0x01D70080)
#define BCDMON     (*(volatile uint32 *)0x01D70084)
#define BCDYEAR    (*(volatile uint32 *)0x01D70088)
#define TICNT      (*(volatile uint32 *)0x01D7008C)

// ---- IIS audio interface: control, mode, prescaler, FIFO control, FIFO entry ----
#define IISCON     (*(volatile uint32 *)0x01D18000)
#define IISMOD     (*(volatile uint32 *)0x01D18004)
#define IISPSR     (*(volatile uint32 *)0x01D18008)
#define IISFCON    (*(volatile uint32 *)0x01D1800C)
#define IISFIF     (*(volatile uint32 *)0x01D18010)

// ---- Bridge DMA channel 0: control, initial source, initial destination, initial count ----
#define BDCON0     (*(volatile uint32 *)0x01F80000)
#define BDISRC0    (*(volatile uint32 *)0x01F80004)
#define BDIDES0    (*(volatile uint32 *)0x01F80008)
#define BDICNT0    (*(volatile uint32 *)0x01F8000C)

// ---- LCD controller: timing and mode, frame buffer addresses, colour tables, dithering ----
#define LCDCON1    (*(volatile uint32 *)0x01F00000)
#define LCDCON2    (*(volatile uint32 *)0x01F00004)
#define LCDSADDR1  (*(volatile uint32 *)0x01F00008)
#define LCDSADDR2  (*(volatile uint32 *)0x01F0000C)
#define LCDSADDR3  (*(volatile uint32 *)0x01F00010)
#define REDLUT     (*(volatile uint32 *)0x01F00014)
#define GREENLUT   (*(volatile uint32 *)0x01F00018)
#define BLUELUT    (*(volatile uint32 *)0x01F0001C)
#define DP1_2      (*(volatile uint32 *)0x01F00020)
#define DP4_7      (*(volatile uint32 *)0x01F00024)
#define DP3_5      (*(volatile uint32 *)0x01F00028)
#define DP2_3      (*(volatile uint32 *)0x01F0002C)
#define DP5_7      (*(volatile uint32 *)0x01F00030)
#define DP3_4      (*(volatile uint32 *)0x01F00034)
#define DP4_5      (*(volatile uint32 *)0x01F00038)
#define DP6_7      (*(volatile uint32 *)0x01F0003C)
#define LCDCON3    (*(volatile uint32 *)0x01F00040)
#define DITHMODE   (*(volatile uint32 *)0x01F00044)

// ---- Interrupt sources ----
// Bit n of INTMSK, INTMOD and I_ISPC belongs to one source; its handler slot is
// pISR_<name> (s3cev40.h). BIT_GLOBAL set in INTMSK masks every source.
#define BIT_ADC        (1U << 0)
#define BIT_RTC        (1U << 1)
#define BIT_UTXD1      (1U << 2)
#define BIT_UTXD0      (1U << 3)
#define BIT_SIO        (1U << 4)
#define BIT_IIC        (1U << 5)
#define BIT_URXD1      (1U << 6)
#define BIT_URXD0      (1U << 7)
#define BIT_TIMER5     (1U << 8)
#define BIT_TIMER4     (1U << 9)
#define BIT_TIMER3     (1U << 10)
#define BIT_TIMER2     (1U << 11)
#define BIT_TIMER1     (1U << 12)
#define BIT_TIMER0     (1U << 13)
#define BIT_UERR01     (1U << 14)
#define BIT_WDT        (1U << 15)
#define BIT_BDMA1      (1U << 16)
#define BIT_BDMA0      (1U << 17)
#define BIT_ZDMA1      (1U << 18)
#define BIT_ZDMA0      (1U << 19)
#define BIT_TICK       (1U << 20)
#define BIT_EINT4567   (1U << 21)
#define BIT_EINT3      (1U << 22)
#define BIT_EINT2      (1U << 23)
#define BIT_EINT1      (1U << 24)
#define BIT_EINT0      (1U << 25)
#define BIT_GLOBAL     (1U << 26)

// The board's names for the external interrupt lines, after what is wired to them.
#define BIT_PB         BIT_EINT4567   // push buttons (EINT4..7)
#define BIT_ETHERNET   BIT_EINT3
#define BIT_TS         BIT_EINT2      // touch screen
#define BIT_KEYPAD     BIT_EINT1      // keypad key-down line on PG1
#define BIT_USB        BIT_EINT0

// ---- EINT4..7 sub-pending bits (EXTINTPND) ----
#define BIT_EINT4      (1U << 0)
#define BIT_EINT5      (1U << 1)
#define BIT_EINT6      (1U << 2)
#define BIT_EINT7      (1U << 3)
// ... and the board's names for them.
#define BIT_IDE_DMACK  BIT_EINT4
#define BIT_IDE_INTRQ  BIT_EINT5
#define BIT_LEFTPB     BIT_EINT6
#define BIT_RIGHTPB    BIT_EINT7

#endif
