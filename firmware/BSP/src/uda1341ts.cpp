// UDA1341TS codec: each setting is an address byte (device address and register select)
// followed by a data byte on the L3 bus.
#include "uda1341ts.h"

#include "l3.h"

#define ADDRESS 0x05  // the codec's L3 device address
#define DATA0   0x0   // direct control: volume, mute, extended registers
#define DATA1   0x1
#define STATUS  0x2          // reset, clock, format, gains, power
#define EA      (0x18 << 3)  // DATA0 prefix: select extended register (number in bits 2..0)
#define ED      (0x7 << 5)   // DATA0 prefix: write the selected extended register (bits 4..0)

static uint8 volume;  // last volume set, 0..VOL_MAX
static uint8 state;   // converters on: UDA_DAC | UDA_ADC

static void send(uint8 reg, uint8 data) {
  L3_putByte((ADDRESS << 2) | reg, L3_ADDR_MODE);
  L3_putByte(data, L3_DATA_MODE);
}

// Status 1: output gain 0 dB, input gain +6 dB, non-inverting, single speed, power = state.
static void send_power(void) { send(STATUS, 0xA0 | (state & 0x5F)); }

extern "C" {

void uda1341ts_init(void) {
  L3_init();
  L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
  L3_putByte(0x60, L3_DATA_MODE);  // status 0: reset, 256 fs, IIS input, no DC filter
  L3_putByte(0x20, L3_DATA_MODE);  // the same out of reset
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(EA | 2, L3_DATA_MODE);  // extended register 2: mic sensitivity, mixer mode
  L3_putByte(ED | 1, L3_DATA_MODE);  // sensitivity 0, mixer: input channel 1
  uda1341ts_setvol(VOL_MAX);
  uda1341ts_on(UDA_DAC);
  uda1341ts_on(UDA_ADC);
}

void uda1341ts_mute(uint8 on) { send(DATA0, on ? 0x84 : 0x80); }

void uda1341ts_on(uint8 converter) {
  state |= converter;
  send_power();
}

void uda1341ts_off(uint8 converter) {
  state &= ~converter;
  send_power();
}

uint8 uda1341ts_status(uint8 converter) {
  return (state & converter) >> (converter == UDA_ADC ? 1 : 0);
}

void uda1341ts_setvol(uint8 vol) {
  volume = vol & 0x3F;
  send(DATA0, VOL_MAX - volume);  // the codec takes an attenuation: 0 is loudest
}

uint8 uda1341ts_getvol(void) { return volume; }

}  // extern "C"
