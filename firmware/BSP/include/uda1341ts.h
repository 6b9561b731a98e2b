// UDA1341TS audio codec, configured over the L3 bus (write-only: the driver remembers what it
// set). Samples reach it over the IIS interface (iis.h).
#ifndef UDA1341TS_H
#define UDA1341TS_H

#include "common_types.h"

#define UDA_DAC 1  // playback converter
#define UDA_ADC 2  // recording converter

#define VOL_MAX 0x3F
#define VOL_MED 0x20
#define VOL_MIN 0x0

#define MUTE_ON  1
#define MUTE_OFF 0

#ifdef __cplusplus
extern "C" {
#endif

// L3 set-up, codec reset, 256 fs IIS input, full volume, both converters on.
void uda1341ts_init(void);
void uda1341ts_mute(uint8 on);
void uda1341ts_on(uint8 converter);
void uda1341ts_off(uint8 converter);
// 1 if `converter` is on, else 0 (both bits for UDA_DAC | UDA_ADC).
uint8 uda1341ts_status(uint8 converter);
// 0..VOL_MAX; larger values wrap (taken modulo 64).
void uda1341ts_setvol(uint8 vol);
uint8 uda1341ts_getvol(void);

#ifdef __cplusplus
}
#endif

#endif
