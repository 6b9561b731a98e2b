// UART0 console: polled and blocking, one byte at a time, no state of its own.
#include "uart.h"

#include "common_conf.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

// Room for a decimal or hexadecimal line read by uart0_getint/uart0_gethex.
static const uint32 NUMBER_LINE = 256;

extern "C" void uart0_init(void) {
  power_on(UART0);
  // PE1 TxD0, PE2 RxD0, their pull-ups off.
  PCONE = (PCONE & ~(PCON_FIELD_MASK(1) | PCON_FIELD_MASK(2))) | PCON_FIELD(1, PCON_FUNC1) |
          PCON_FIELD(2, PCON_FUNC1);
  PUPE |= PORT_PINS(1, 2);
  UFCON0 = UFCON_FIFO_ENABLE;  // rx trigger 4 bytes, tx trigger empty
  UMCON0 = 0;                  // no flow control
  ULCON0 = ULCON_WORD_8;       // 8N1, normal mode
  // Truncating division, 16-bit quotient and result: 33 at 64 MHz, 3 at 8 MHz.
  const uint16 quotient = (uint16)(mclk / (16U * UART0_BAUD_RATE));
  UBRDIV0 = (uint16)(quotient - 1U);
  // Receiver and transmitter polled; this enables both, so it comes last.
  UCON0 = UCON_RX_MODE(UCON_MODE_POLLING) | UCON_TX_MODE(UCON_MODE_POLLING);
}

extern "C" void uart0_putchar(char ch) {
  while (UFSTAT0 & UFSTAT_TX_FULL)
    ;
  UTXH0 = (uint8)ch;
}

extern "C" char uart0_getchar(void) {
  // With 16 unread bytes the count field wraps to 0; the full bit says so.
  while ((UFSTAT0 & (UFSTAT_RX_COUNT | UFSTAT_RX_FULL)) == 0)
    ;
  return (char)(URXH0 & 0xFFU);
}

extern "C" void uart0_puts(const char* s) {
  while (*s) uart0_putchar(*s++);
}

extern "C" void uart0_putint(int32 i) {
  char buf[12];
  uart0_puts(format_dec(buf, i));
}

extern "C" void uart0_puthex(uint32 i) {
  char buf[9];
  uart0_puts(format_hex(buf, i));
}

extern "C" void uart0_gets(char* s) {
  char c;
  while ((c = uart0_getchar()) != '\n') *s++ = c;
  *s = '\0';
}

extern "C" void uart0_getsn(char* s, uint32 size) {
  uint32 n = 0;
  char c;
  while ((c = uart0_getchar()) != '\n') {
    if (n + 1 < size) s[n++] = c;
  }
  if (size != 0) s[n] = '\0';
}

extern "C" int32 uart0_getint(void) {
  char s[NUMBER_LINE];
  uart0_getsn(s, sizeof s);

  const char* p = s;
  boolean neg = FALSE;
  if (*p == '-') {
    neg = TRUE;
    p++;
  }
  // Unchecked digits, 32-bit arithmetic that wraps (done unsigned: no overflow trap).
  uint32 acc = 0;
  for (; *p; p++) acc = acc * 10U + ((uint32)(uint8)*p - 48U);
  if (neg) acc = 0U - acc;
  return (int32)acc;
}

extern "C" uint32 uart0_gethex(void) {
  char s[NUMBER_LINE];
  uart0_getsn(s, sizeof s);

  uint32 acc = 0;
  for (const char* p = s; *p; p++) {
    const uint32 c = (uint8)*p;
    if (c >= 'A' && c <= 'F')
      acc = acc * 16U + (c - 55U);
    else if (c >= 'a' && c <= 'f')
      acc = acc * 16U + (c - 87U);
    else
      acc = acc * 16U + (c - 48U);
  }
  return acc;
}
