// UART0 console: polled, blocking, byte-transparent (no echo, no line-end
// translation). 8N1 at UART0_BAUD_RATE.
#ifndef UART_H
#define UART_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Powers and configures UART0 and its pins; the baud divisor follows mclk.
void uart0_init(void);

// Sends one byte once there is room in the transmit FIFO.
void uart0_putchar(char ch);
// Waits for one received byte and returns it.
char uart0_getchar(void);

// Sends a NUL-terminated string without its terminator.
void uart0_puts(const char* s);
// Signed decimal, no padding.
void uart0_putint(int32 i);
// Lower-case hexadecimal, no prefix, no leading zeros.
void uart0_puthex(uint32 i);

// Reads one line up to LF (LF not stored) into s and terminates it. No length
// limit: the caller's buffer must hold the longest line plus the terminator.
void uart0_gets(char* s);
// Bounded form: stores at most size - 1 bytes and the terminator; the rest of a
// longer line is read and dropped up to its LF. size 0 stores nothing.
void uart0_getsn(char* s, uint32 size);
// Reads a line and converts it as signed decimal (a leading '-' only).
int32 uart0_getint(void);
// Reads a line and converts it as hexadecimal (modulo 2^32).
uint32 uart0_gethex(void);

#ifdef __cplusplus
}
#endif

#endif
