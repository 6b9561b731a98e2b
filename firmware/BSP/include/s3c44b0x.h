// Samsung S3C44B0X on-chip registers and interrupt bits.
//
// Every register is a 32-bit word; each name below is a volatile lvalue, so
// `PCONB = PORT_PIN(6);` is one word store and `INTMSK &= ~BIT_TIMER0;` one word
// read-modify-write. Below each block, its registers' fields, named after the manual:
// REG_FIELD for a bit, REG_FIELD(n) for a value placed in a field of several bits.
#ifndef S3C44B0X_H
#define S3C44B0X_H

#include "common_types.h"

// ---- System configuration: cache enable and system-bus arbitration ----
#define SYSCFG  (*(volatile uint32*)0x01C00000)
#define SBUSCON (*(volatile uint32*)0x01C40000)

// SBUSCON: fixed (FIX) or rotating priority among the bus masters; with FIX each master's
// two-bit field is its rank, 0 first.
#define SBUSCON_FIX        (1U << 31)
#define SBUSCON_LCD_DMA(n) ((uint32)(n) << 6)
#define SBUSCON_ZDMA(n)    ((uint32)(n) << 4)
#define SBUSCON_BDMA(n)    ((uint32)(n) << 2)
#define SBUSCON_nBREQ(n)   ((uint32)(n) << 0)

// ---- Clocks and power management: PLL, peripheral clock gates, slow mode, lock time ----
#define PLLCON   (*(volatile uint32*)0x01D80000)
#define CLKCON   (*(volatile uint32*)0x01D80004)
#define CLKSLOW  (*(volatile uint32*)0x01D80008)
#define LOCKTIME (*(volatile uint32*)0x01D8000C)

// PLLCON: Fpllo = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV).
#define PLLCON_MDIV(n) ((uint32)(n) << 12)  // bits 19..12
#define PLLCON_PDIV(n) ((uint32)(n) << 4)   // bits 9..4
#define PLLCON_SDIV(n) ((uint32)(n) << 0)   // bits 1..0

// CLKCON: three power-mode bits, then one clock enable per peripheral (bit n is the device
// number n of power.h).
#define CLKCON_STOP     (1U << 0)
#define CLKCON_SL_IDLE  (1U << 1)
#define CLKCON_IDLE     (1U << 2)  // the core stops until an interrupt request
#define CLKCON_PWMTIMER (1U << 3)
#define CLKCON_ZDMA     (1U << 4)
#define CLKCON_SIO      (1U << 5)
#define CLKCON_LCDC     (1U << 6)
#define CLKCON_BDMA     (1U << 7)
#define CLKCON_UART0    (1U << 8)
#define CLKCON_UART1    (1U << 9)
#define CLKCON_GPIO     (1U << 10)
#define CLKCON_RTC      (1U << 11)
#define CLKCON_ADC      (1U << 12)
#define CLKCON_IIC      (1U << 13)
#define CLKCON_IIS      (1U << 14)

// CLKSLOW: in slow mode (SLOW_BIT) the clock is Fin / (2 x SLOW_VAL); PLL_OFF stops the PLL.
#define CLKSLOW_SLOW_VAL(n) ((uint32)(n) << 0)  // bits 3..0
#define CLKSLOW_SLOW_BIT    (1U << 4)
#define CLKSLOW_PLL_OFF     (1U << 5)

// LOCKTIME: input-clock cycles the PLL is given to lock after a change, bits 11..0.
#define LOCKTIME_LTIME(n) ((uint32)(n) << 0)

// ---- Watchdog timer ----
#define WTCON (*(volatile uint32*)0x01D30000)

// ---- Interrupt controller: mode, IRQ/FIQ selection, mask, priorities, pending clear ----
#define INTCON (*(volatile uint32*)0x01E00000)
#define INTMOD (*(volatile uint32*)0x01E00008)
#define INTMSK (*(volatile uint32*)0x01E0000C)
#define I_PSLV (*(volatile uint32*)0x01E00010)
#define I_PMST (*(volatile uint32*)0x01E00014)
#define I_ISPC (*(volatile uint32*)0x01E00024)

// INTCON: each bit set turns its feature off. V set is the non-vectored IRQ mode, I set
// disconnects the IRQ line, F set the FIQ line.
#define INTCON_F (1U << 0)
#define INTCON_I (1U << 1)
#define INTCON_V (1U << 2)
// I_PSLV: one byte per master group ranking its first four sources, I_PMST's low byte ranks
// the four groups the same way; a ranking byte holds four two-bit ranks, the first input's in
// bits 7..6, 0 first. I_PMST_FIXED keeps every arbiter at fixed priorities (not rotating).
#define I_PRIORITY_RANKS(a, b, c, d) \
  (((uint32)(a) << 6) | ((uint32)(b) << 4) | ((uint32)(c) << 2) | (uint32)(d))
#define I_PMST_FIXED (0x1FU << 8)
// INTMOD and INTMSK hold one bit per source (the BIT_ names below): INTMOD 1 makes the source
// an FIQ, INTMSK 1 masks it.

// ---- I/O ports A..G, external interrupt triggers, EINT4..7 sub-pending ----
#define PCONA     (*(volatile uint32*)0x01D20000)
#define PDATA     (*(volatile uint32*)0x01D20004)
#define PCONB     (*(volatile uint32*)0x01D20008)
#define PDATB     (*(volatile uint32*)0x01D2000C)
#define PCONC     (*(volatile uint32*)0x01D20010)
#define PDATC     (*(volatile uint32*)0x01D20014)
#define PUPC      (*(volatile uint32*)0x01D20018)
#define PCOND     (*(volatile uint32*)0x01D2001C)
#define PDATD     (*(volatile uint32*)0x01D20020)
#define PUPD      (*(volatile uint32*)0x01D20024)
#define PCONE     (*(volatile uint32*)0x01D20028)
#define PDATE     (*(volatile uint32*)0x01D2002C)
#define PUPE      (*(volatile uint32*)0x01D20030)
#define PCONF     (*(volatile uint32*)0x01D20034)
#define PDATF     (*(volatile uint32*)0x01D20038)
#define PUPF      (*(volatile uint32*)0x01D2003C)
#define PCONG     (*(volatile uint32*)0x01D20040)
#define PDATG     (*(volatile uint32*)0x01D20044)
#define PUPG      (*(volatile uint32*)0x01D20048)
#define SPUCR     (*(volatile uint32*)0x01D2004C)
#define EXTINT    (*(volatile uint32*)0x01D20050)
#define EXTINTPND (*(volatile uint32*)0x01D20054)

// Pins of a port: bit n stands for pin n in PDATx, PUPx, and in PCONA and PCONB.
#define PORT_PIN(n)            (1U << (n))
#define PORT_PINS(first, last) (((2U << (last)) - 1U) & ~((1U << (first)) - 1U))

// PCONA and PCONB: 0 makes the pin an output, 1 gives it its function (address line, bus
// control, chip select). PUPx: 1 turns the pin's pull-up off.

// PCONC, PCOND, PCONE, PCONG and PF0..PF4 of PCONF: two bits per pin.
#define PCON_INPUT            0U
#define PCON_OUTPUT           1U
#define PCON_FUNC1            2U
#define PCON_FUNC2            3U  // on port G: EINTn
#define PCON_FIELD(pin, mode) ((uint32)(mode) << (2 * (pin)))
#define PCON_FIELD_MASK(pin)  PCON_FIELD(pin, 3U)
// The same mode for pins first..last.
#define PCON_FIELDS(first, last, mode) \
  (((0x55555555U >> (30 - 2 * ((last) - (first)))) * (uint32)(mode)) << (2 * (first)))
// PF5..PF8 of PCONF: three bits per pin from bit 10 (000 input, 001 output, others functions).
#define PCONF_FIELD3(pin, mode) ((uint32)(mode) << (3 * ((uint32)(pin)) - 5))

// SPUCR: pull-ups of the data bus off (SPUCR0: D7..D0, SPUCR1: D15..D8); HZ@STOP lets the
// pins float in stop mode.
#define SPUCR_SPUCR0  (1U << 0)
#define SPUCR_SPUCR1  (1U << 1)
#define SPUCR_HZ_STOP (1U << 2)

// EXTINT: the trigger of EINTn in bits 4n+2..4n (bit 4n+3 unused).
#define EXTINT_LOW_LEVEL         0U
#define EXTINT_HIGH_LEVEL        1U
#define EXTINT_FALLING           2U
#define EXTINT_RISING            4U
#define EXTINT_BOTH_EDGES        6U
#define EXTINT_FIELD(n, trigger) ((uint32)(trigger) << (4 * (n)))
#define EXTINT_FIELD_MASK(n)     (0xFU << (4 * (n)))

// ---- PWM timers 0..5: prescalers, dividers, control, count and compare buffers, count ----
#define TCFG0  (*(volatile uint32*)0x01D50000)
#define TCFG1  (*(volatile uint32*)0x01D50004)
#define TCON   (*(volatile uint32*)0x01D50008)
#define TCNTB0 (*(volatile uint32*)0x01D5000C)
#define TCMPB0 (*(volatile uint32*)0x01D50010)
#define TCNTB1 (*(volatile uint32*)0x01D50018)
#define TCMPB1 (*(volatile uint32*)0x01D5001C)
#define TCNTB2 (*(volatile uint32*)0x01D50024)
#define TCMPB2 (*(volatile uint32*)0x01D50028)
#define TCNTB3 (*(volatile uint32*)0x01D50030)
#define TCMPB3 (*(volatile uint32*)0x01D50034)
#define TCNTO3 (*(volatile uint32*)0x01D50038)
#define TCNTB4 (*(volatile uint32*)0x01D5003C)
#define TCMPB4 (*(volatile uint32*)0x01D50040)
#define TCNTB5 (*(volatile uint32*)0x01D50048)

// TCFG0: prescaler 0 (timers 0, 1), 1 (timers 2, 3), 2 (timers 4, 5); a timer counts at
// mclk / (prescaler + 1) / divider.
#define TCFG0_PRESCALER(pair, n) ((uint32)(n) << (8 * (pair)))  // pair 0, 1, 2
#define TCFG0_PRESCALER_MASK     0xFFU
// TCFG1: MUXn, the divider of timer n, four bits from bit 4n.
#define TCFG1_MUX(timer, div) ((uint32)(div) << (4 * (timer)))
#define TCFG1_MUX_MASK        0xFU
#define TCFG1_DIV_2           0U
#define TCFG1_DIV_4           1U
#define TCFG1_DIV_8           2U
#define TCFG1_DIV_16          3U
#define TCFG1_DIV_32          4U

// TCON: four control bits for each of timers 0..4, placed by TCON_T; timer 5 has no inverter.
#define TCON_START            0x1U  // counting (cleared: stopped where it is)
#define TCON_MANUAL_UPDATE    0x2U  // loads TCNTBn and TCMPBn into the counter
#define TCON_INVERTER         0x4U  // TOUTn inverted
#define TCON_AUTO_RELOAD      0x8U  // reloads at zero and goes on; otherwise one-shot
#define TCON_T(timer, bits)   ((uint32)(bits) << ((timer) == 0 ? 0 : 4 + 4 * (timer)))
#define TCON_DEAD_ZONE        (1U << 4)
#define TCON_T5_START         (1U << 24)
#define TCON_T5_MANUAL_UPDATE (1U << 25)
#define TCON_T5_AUTO_RELOAD   (1U << 26)

// ---- UART0: line, control, FIFO and modem control, FIFO status, holding registers, divisor ----
#define ULCON0  (*(volatile uint32*)0x01D00000)
#define UCON0   (*(volatile uint32*)0x01D00004)
#define UFCON0  (*(volatile uint32*)0x01D00008)
#define UMCON0  (*(volatile uint32*)0x01D0000C)
#define UFSTAT0 (*(volatile uint32*)0x01D00018)
#define UTXH0   (*(volatile uint32*)0x01D00020)
#define URXH0   (*(volatile uint32*)0x01D00024)
#define UBRDIV0 (*(volatile uint32*)0x01D00028)

// ULCON: word length in bits 1..0 (3: 8 bits); one stop bit, no parity and normal (not
// infra-red) mode are the zeros of bits 2, 5..3 and 6.
#define ULCON_WORD_8    3U
#define ULCON_STOP_2    (1U << 2)
#define ULCON_PARITY(n) ((uint32)(n) << 3)
#define ULCON_INFRA_RED (1U << 6)
// UCON: receive mode in bits 1..0, transmit mode in bits 3..2; 1 is "interrupt request or
// polling", 0 turns the direction off.
#define UCON_RX_MODE(n)   ((uint32)(n) << 0)
#define UCON_TX_MODE(n)   ((uint32)(n) << 2)
#define UCON_MODE_POLLING 1U
// UFCON: FIFO enable and resets; receive trigger level in bits 5..4 (0: 4 bytes), transmit
// trigger in bits 7..6 (0: empty).
#define UFCON_FIFO_ENABLE   (1U << 0)
#define UFCON_RX_FIFO_RESET (1U << 1)
#define UFCON_TX_FIFO_RESET (1U << 2)
#define UFCON_RX_TRIGGER(n) ((uint32)(n) << 4)
#define UFCON_TX_TRIGGER(n) ((uint32)(n) << 6)
// UMCON: AFC, automatic flow control; RTS, the request-to-send output.
#define UMCON_RTS (1U << 0)
#define UMCON_AFC (1U << 4)
// UFSTAT: bytes in each FIFO; the receive count reads 0 when the FIFO is full, the full bit
// says so.
#define UFSTAT_RX_COUNT 0x00FU
#define UFSTAT_TX_COUNT 0x0F0U
#define UFSTAT_RX_FULL  0x100U
#define UFSTAT_TX_FULL  0x200U

// ---- Real-time clock: control, alarm, round reset, BCD time, tick counter ----
#define RTCCON  (*(volatile uint32*)0x01D70040)
#define RTCALM  (*(volatile uint32*)0x01D70050)
#define ALMSEC  (*(volatile uint32*)0x01D70054)
#define ALMMIN  (*(volatile uint32*)0x01D70058)
#define ALMHOUR (*(volatile uint32*)0x01D7005C)
#define ALMDAY  (*(volatile uint32*)0x01D70060)
#define ALMMON  (*(volatile uint32*)0x01D70064)
#define ALMYEAR (*(volatile uint32*)0x01D70068)
#define RTCRST  (*(volatile uint32*)0x01D7006C)
#define BCDSEC  (*(volatile uint32*)0x01D70070)
#define BCDMIN  (*(volatile uint32*)0x01D70074)
#define BCDHOUR (*(volatile uint32*)0x01D70078)
#define BCDDAY  (*(volatile uint32*)0x01D7007C)
#define BCDDATE (*(volatile uint32*)0x01D70080)
#define BCDMON  (*(volatile uint32*)0x01D70084)
#define BCDYEAR (*(volatile uint32*)0x01D70088)
#define TICNT   (*(volatile uint32*)0x01D7008C)

// RTCCON: RTCEN enables reads and writes of the BCD registers; CLKSEL, CNTSEL and CLKRST
// select test modes of the counters (0: normal).
#define RTCCON_RTCEN  (1U << 0)
#define RTCCON_CLKSEL (1U << 1)
#define RTCCON_CNTSEL (1U << 2)
#define RTCCON_CLKRST (1U << 3)
// TICNT: the tick interrupt every (count + 1) / 128 s, bits 6..0, while TICK_INT_ENABLE is set.
#define TICNT_TICK_INT_ENABLE (1U << 7)

// ---- IIS audio interface: control, mode, prescaler, FIFO control, FIFO entry ----
#define IISCON  (*(volatile uint32*)0x01D18000)
#define IISMOD  (*(volatile uint32*)0x01D18004)
#define IISPSR  (*(volatile uint32*)0x01D18008)
#define IISFCON (*(volatile uint32*)0x01D1800C)
#define IISFIF  (*(volatile uint32*)0x01D18010)

// IISCON: interface and prescaler on, channel idle, DMA requests per direction.
#define IISCON_ENABLE    (1U << 0)
#define IISCON_PRESCALER (1U << 1)
#define IISCON_RX_IDLE   (1U << 2)
#define IISCON_TX_IDLE   (1U << 3)
#define IISCON_RX_DMA    (1U << 4)
#define IISCON_TX_DMA    (1U << 5)
// IISMOD: bit clock (bits 1..0: 0 16 fs, 1 32 fs), codec clock 384 fs (else 256 fs), 16-bit
// samples (else 8), MSB-justified format (else IIS), left channel at high LRCK, transfer
// direction (bits 7..6), slave (else master).
#define IISMOD_SCLK_16FS     0U
#define IISMOD_SCLK_32FS     1U
#define IISMOD_MCLK_384FS    (1U << 2)
#define IISMOD_16BIT         (1U << 3)
#define IISMOD_MSB_JUSTIFIED (1U << 4)
#define IISMOD_LEFT_HIGH     (1U << 5)
#define IISMOD_RX            (1U << 6)
#define IISMOD_TX            (1U << 7)
#define IISMOD_SLAVE         (1U << 8)
// IISPSR: prescalers A (bits 7..4) and B (bits 3..0); n divides the master clock by n + 1.
#define IISPSR_A(n) ((uint32)(n) << 4)
#define IISPSR_B(n) ((uint32)(n) << 0)
// IISFCON: FIFO access by DMA (else by the processor) and FIFO enable per direction; the
// FIFOs' fill counts read in bits 7..4 (transmit) and 3..0 (receive).
#define IISFCON_TX_DMA      (1U << 11)
#define IISFCON_RX_DMA      (1U << 10)
#define IISFCON_TX_FIFO     (1U << 9)
#define IISFCON_RX_FIFO     (1U << 8)
#define IISFCON_TX_COUNT(v) (((uint32)(v) >> 4) & 0xFU)
#define IISFCON_RX_COUNT(v) (((uint32)(v) >> 0) & 0xFU)

// ---- Bridge DMA channel 0: control, initial source, initial destination, initial count ----
#define BDCON0  (*(volatile uint32*)0x01F80000)
#define BDISRC0 (*(volatile uint32*)0x01F80004)
#define BDIDES0 (*(volatile uint32*)0x01F80008)
#define BDICNT0 (*(volatile uint32*)0x01F8000C)

// BDISRC0: data size (bits 31..30); BDIDES0: transfer direction (bits 31..30). Both: address
// stepping (bits 29..28) and the address (bits 27..0).
#define BDISRC_DST_BYTE     (0U << 30)
#define BDISRC_DST_HALFWORD (1U << 30)
#define BDISRC_DST_WORD     (2U << 30)
#define BDIDES_TDM_M2IO     (1U << 30)  // memory to a peripheral
#define BDIDES_TDM_IO2M     (2U << 30)  // a peripheral to memory
#define BDMA_DAL_INC        (1U << 28)
#define BDMA_DAL_DEC        (2U << 28)
#define BDMA_DAL_FIXED      (3U << 28)
// BDICNT0: the requesting device (bits 31..30), transfer mode (27..26), interrupt mode
// (23..22), auto-reload, enable and the byte count (bits 19..0).
#define BDICNT_QSC_IIS     (1U << 30)
#define BDICNT_HANDSHAKE   (1U << 26)
#define BDICNT_INT_TC      (3U << 22)  // interrupt at the terminal count
#define BDICNT_AUTO_RELOAD (1U << 21)
#define BDICNT_EN          (1U << 20)

// ---- LCD controller: timing and mode, frame buffer addresses, colour tables, dithering ----
#define LCDCON1   (*(volatile uint32*)0x01F00000)
#define LCDCON2   (*(volatile uint32*)0x01F00004)
#define LCDSADDR1 (*(volatile uint32*)0x01F00008)
#define LCDSADDR2 (*(volatile uint32*)0x01F0000C)
#define LCDSADDR3 (*(volatile uint32*)0x01F00010)
#define REDLUT    (*(volatile uint32*)0x01F00014)
#define GREENLUT  (*(volatile uint32*)0x01F00018)
#define BLUELUT   (*(volatile uint32*)0x01F0001C)
#define DP1_2     (*(volatile uint32*)0x01F00020)
#define DP4_7     (*(volatile uint32*)0x01F00024)
#define DP3_5     (*(volatile uint32*)0x01F00028)
#define DP2_3     (*(volatile uint32*)0x01F0002C)
#define DP5_7     (*(volatile uint32*)0x01F00030)
#define DP3_4     (*(volatile uint32*)0x01F00034)
#define DP4_5     (*(volatile uint32*)0x01F00038)
#define DP6_7     (*(volatile uint32*)0x01F0003C)
#define LCDCON3   (*(volatile uint32*)0x01F00040)
#define DITHMODE  (*(volatile uint32*)0x01F00044)

// LCDCON1: ENVID (video output), DISMODE (bits 6..5: 1 is a 4-bit single-scan panel), CLKVAL
// (bits 21..12: VCLK = mclk / (2 x CLKVAL)).
#define LCDCON1_ENVID      (1U << 0)
#define LCDCON1_DISMODE(n) ((uint32)(n) << 5)
#define LCDCON1_CLKVAL(n)  ((uint32)(n) << 12)
// LCDCON2: LINEVAL (lines - 1, bits 9..0), HOZVAL (bits 20..10: words per line - 1),
// LINEBLANK (bits 31..21).
#define LCDCON2_LINEVAL(n)   ((uint32)(n) << 0)
#define LCDCON2_HOZVAL(n)    ((uint32)(n) << 10)
#define LCDCON2_LINEBLANK(n) ((uint32)(n) << 21)
// LCDCON3: SELFREF, self-refresh.
#define LCDCON3_SELFREF (1U << 0)
// LCDSADDR1: MODESEL (bits 28..27: 2 is 16 grey levels), then LCDBANK and LCDBASEU, the
// buffer's start address bits 27..1 (bits 26..0).
#define LCDSADDR1_MODESEL(n) ((uint32)(n) << 27)
// LCDSADDR2: BSWP, byte swap; LCDBASEL, address bits 21..1 of the first byte after the buffer
// (bits 20..0).
#define LCDSADDR2_BSWP (1U << 29)
// LCDSADDR3: PAGEWIDTH, half-words per line (bits 8..0); OFFSIZE, half-words skipped between
// lines (bits 19..9).
#define LCDSADDR3_PAGEWIDTH(n) ((uint32)(n) << 0)
#define LCDSADDR3_OFFSIZE(n)   ((uint32)(n) << 9)

// ---- Interrupt sources ----
// Bit n of INTMSK, INTMOD and I_ISPC belongs to one source; its handler slot is
// pISR_<name> (s3cev40.h). BIT_GLOBAL set in INTMSK masks every source.
#define BIT_ADC      (1U << 0)
#define BIT_RTC      (1U << 1)
#define BIT_UTXD1    (1U << 2)
#define BIT_UTXD0    (1U << 3)
#define BIT_SIO      (1U << 4)
#define BIT_IIC      (1U << 5)
#define BIT_URXD1    (1U << 6)
#define BIT_URXD0    (1U << 7)
#define BIT_TIMER5   (1U << 8)
#define BIT_TIMER4   (1U << 9)
#define BIT_TIMER3   (1U << 10)
#define BIT_TIMER2   (1U << 11)
#define BIT_TIMER1   (1U << 12)
#define BIT_TIMER0   (1U << 13)
#define BIT_UERR01   (1U << 14)
#define BIT_WDT      (1U << 15)
#define BIT_BDMA1    (1U << 16)
#define BIT_BDMA0    (1U << 17)
#define BIT_ZDMA1    (1U << 18)
#define BIT_ZDMA0    (1U << 19)
#define BIT_TICK     (1U << 20)
#define BIT_EINT4567 (1U << 21)
#define BIT_EINT3    (1U << 22)
#define BIT_EINT2    (1U << 23)
#define BIT_EINT1    (1U << 24)
#define BIT_EINT0    (1U << 25)
#define BIT_GLOBAL   (1U << 26)

// The board's names for the external interrupt lines, after what is wired to them.
#define BIT_PB       BIT_EINT4567  // push buttons (EINT4..7)
#define BIT_ETHERNET BIT_EINT3
#define BIT_TS       BIT_EINT2  // touch screen
#define BIT_KEYPAD   BIT_EINT1  // keypad key-down line on PG1
#define BIT_USB      BIT_EINT0

// ---- EINT4..7 sub-pending bits (EXTINTPND) ----
#define BIT_EINT4 (1U << 0)
#define BIT_EINT5 (1U << 1)
#define BIT_EINT6 (1U << 2)
#define BIT_EINT7 (1U << 3)
// ... and the board's names for them.
#define BIT_IDE_DMACK BIT_EINT4
#define BIT_IDE_INTRQ BIT_EINT5
#define BIT_LEFTPB    BIT_EINT6
#define BIT_RIGHTPB   BIT_EINT7

#endif
