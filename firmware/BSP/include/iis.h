// IIS serial audio interface to the UDA1341TS codec: 16-bit stereo PCM, interleaved (left,
// right), little-endian, at the rate the interface's clocks give (31 250 frames per second at
// the 64 MHz processor clock). Lengths count bytes and should be whole frames (multiples of 4);
// in polling mode a trailing half frame is neither played nor recorded.
//
// Polling mode: play and record feed or drain the FIFO themselves and return when done; the
// interface runs continuously from iis_init on. DMA mode: play and record start bridge DMA
// channel 0 and return at once; iis_status tells whether a transfer is still running. In DMA
// mode a length must stay below 2^20 and the buffer be half-word aligned; a looping playback
// runs until iis_pause.
#ifndef IIS_H
#define IIS_H

#include "common_types.h"

#define IIS_DMA     1
#define IIS_POLLING 2

#ifdef __cplusplus
extern "C" {
#endif

void iis_init(uint8 mode);

void iis_putSample(int16 ch0, int16 ch1);
void iis_getSample(int16* ch0, int16* ch1);

void iis_play(int16* buffer, uint32 length, uint8 loop);
void iis_rec(int16* buffer, uint32 length);

void iis_pause(void);
void iis_continue(void);
// 1 while a DMA transfer runs (or after iis_continue), 0 otherwise.
uint8 iis_status(void);

// Plays, once, the samples of the first "data" chunk of the WAV file at fileAddr (any byte
// address). The format chunk is trusted, not read: the file must hold 16-bit stereo PCM at the
// interface's rate. The tag is looked for only within the RIFF size (and the first MiB); a file
// without one plays nothing.
void iis_playwawFile(uint8* fileAddr);

#ifdef __cplusplus
}
#endif

#endif
