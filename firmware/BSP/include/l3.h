// L3, the UDA1341TS codec's three-wire control bus, driven by hand on port pins: data on PA9,
// mode on PB4, clock on PB5. Port B also carries the LEDs (PB9, PB10); every write of the bus
// rebuilds them from the LED driver's record so they keep their state.
#ifndef L3_H
#define L3_H

#include "common_types.h"

#define L3_ADDR_MODE 0  // byte sent with the mode line low: an address byte
#define L3_DATA_MODE 1  // byte sent with the mode line high: a data byte

#ifdef __cplusplus
extern "C" {
#endif

// Makes the three pins outputs and idles mode and clock high.
void L3_init(void);
// Sends `byte`, least significant bit first; `mode` is L3_ADDR_MODE or L3_DATA_MODE.
void L3_putByte(uint8 byte, uint8 mode);

#ifdef __cplusplus
}
#endif

#endif
