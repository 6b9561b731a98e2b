// Peripheral clock gating. A device's number is its enable bit in CLKCON.
#ifndef POWER_H
#define POWER_H

#include "common_types.h"

#define IIS   14
#define IIC   13
#define ADC   12
#define RTC   11
#define GPIO  10
#define UART1 9
#define UART0 8
#define BDMA  7
#define LCD   6
#define SIO   5
#define ZDMA  4
#define TIMER 3

#ifdef __cplusplus
extern "C" {
#endif

// Turns the device's clock on (with the BDMA and GPIO clocks it depends on).
// Numbers that are not devices are ignored.
void power_on(uint8 device);
// Turns the device's clock off; BDMA goes off with the last device that needs it.
void power_off(uint8 device);
// 1 if bit `device` of CLKCON is set, else 0 (0 for numbers past bit 31).
uint8 power_status(uint8 device);

#ifdef __cplusplus
}
#endif

#endif
