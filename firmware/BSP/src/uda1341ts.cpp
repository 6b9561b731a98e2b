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

// Status bytes: bit 7 selects status 0 or status 1.
#define STATUS0_RST   (1 << 6)  // reset
#define STATUS0_SC256 (2 << 4)  // system clock 256 fs; IIS input format (bits 3..1) is 0
#define STATUS1       (1 << 7)
#define STATUS1_IGS   (1 << 5)  // input gain +6 dB; output gain, polarities, speed 0
// DATA0 bytes: bits 7..6 00 the volume (an attenuation in bits 5..0), 10 the mode: mute in bit
// 2, peak detection position, de-emphasis and a flat sound mode 0.
#define DATA0_MODE (2 << 6)
#define DATA0_MUTE (1 << 2)

static uint8 volume;  // last volume set, 0..VOL_MAX
static uint8 state;   // converters on: UDA_DAC | UDA_ADC

static void send(uint8 reg, uint8 data) {
  L3_putByte((ADDRESS << 2) | reg, L3_ADDR_MODE);
  L3_putByte(data, L3_DATA_MODE);
}

// Status 1 with the power control bits (1..0) from state.
static void send_power(void) { send(STATUS, STATUS1 | STATUS1_IGS | (state & 0x5F)); }

extern "C" {

void uda1341ts_init(void) {
  L3_init();
  L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
  L3_putByte(STATUS0_RST | STATUS0_SC256, L3_DATA_MODE);  // no DC filter
  L3_putByte(STATUS0_SC256, L3_DATA_MODE);                // the same out of reset
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(EA | 2, L3_DATA_MODE);  // extended register 2: mic sensitivity, mixer mode
  L3_putByte(ED | 1, L3_DATA_MODE);  // sensitivity 0, mixer: input channel 1
  uda1341ts_setvol(VOL_MAX);
  uda1341ts_on(UDA_DAC);
  uda1341ts_on(UDA_ADC);
}

void uda1341ts_mute(uint8 on) { send(DATA0, on ? DATA0_MODE | DATA0_MUTE : DATA0_MODE); }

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
