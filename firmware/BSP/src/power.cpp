// Peripheral clock gating through CLKCON. A device's number is its bit.
#include "power.h"

#include "s3c44b0x.h"

// Devices that also need the BDMA and GPIO clocks running.
static const uint32 GROUP_P = (1U << TIMER) | (1U << SIO) | (1U << LCD) | (1U << UART0) |
                              (1U << UART1) | (1U << ADC) | (1U << IIC) | (1U << IIS);
// Devices that also need the BDMA clock.
static const uint32 GROUP_Q = (1U << GPIO) | (1U << RTC);
// Switched alone.
static const uint32 GROUP_D = (1U << ZDMA) | (1U << BDMA);

static const uint32 BDMA_BIT = 1U << BDMA;
static const uint32 GPIO_BIT = 1U << GPIO;
// Every device of groups P and Q: while one is on, BDMA stays on.
static const uint32 BDMA_USERS = GROUP_P | GROUP_Q;  // 0x7F68

// Bit of a device number, 0 for numbers that are no device (bits 0..2 are the
// power-mode bits, nothing lies past bit 14).
static uint32 device_bit(uint8 device) { return device <= IIS ? 1U << device : 0; }

extern "C" void power_on(uint8 device) {
  const uint32 bit = device_bit(device);
  if (bit & GROUP_P)
    CLKCON |= bit | BDMA_BIT | GPIO_BIT;
  else if (bit & GROUP_Q)
    CLKCON |= bit | BDMA_BIT;
  else if (bit & GROUP_D)
    CLKCON |= bit;
}

extern "C" void power_off(uint8 device) {
  const uint32 bit = device_bit(device);
  if (bit & (GROUP_P | GROUP_Q)) {
    CLKCON &= ~bit;
    if ((CLKCON & BDMA_USERS) == 0) CLKCON &= ~BDMA_BIT;
  } else if (bit & GROUP_D) {
    CLKCON &= ~bit;
  }
}

extern "C" uint8 power_status(uint8 device) {
  // Shifting a 32-bit value by 32 or more is undefined; such bits are 0.
  if (device >= 32) return 0;
  return (CLKCON >> device) & 1U;
}
