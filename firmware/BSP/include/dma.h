// Bridge DMA channel 0 (BDMA0): power, reset and its end-of-transfer interrupt. The IIS driver
// programs the transfers itself.
#ifndef DMA_H
#define DMA_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Turns the BDMA clock on and clears BDCON0, BDISRC0, BDIDES0 and BDICNT0.
void bdma0_init(void);
// Installs `isr` (an IRQ handler) in the BDMA0 slot, drops a stale request and unmasks BDMA0.
void bdma0_open(void (*isr)(void));
// Masks BDMA0 and puts its default handler back into the slot.
void bdma0_close(void);

#ifdef __cplusplus
}
#endif

#endif
