// IIS audio interface, in polling mode or fed by bridge DMA channel 0.
#include "iis.h"

#include "dma.h"
#include "power.h"
#include "s3c44b0x.h"

static uint8 iomode;         // mode of the last iis_init; 0 selects neither
static volatile uint8 flag;  // 1 while a DMA transfer runs; cleared by the end-of-transfer handler

// End of a single DMA playback or of a recording: stop the interface. The terminal count comes
// when the last half-word has entered the transmit FIFO, so a playback first lets the FIFO
// drain (at most four frames, 128 us) instead of cutting off its last frames; the wait ends as
// well if the interface was stopped meanwhile.
static void isr_bdma0(void) __attribute__((interrupt("IRQ")));
static void isr_bdma0(void) {
  while ((IISMOD & IISMOD_TX) && (IISCON & IISCON_ENABLE) && IISFCON_TX_COUNT(IISFCON) != 0) {
  }
  IISCON &= ~IISCON_ENABLE;
  flag = 0;
  I_ISPC = BIT_BDMA0;
}

extern "C" {

void iis_init(uint8 mode) {
  power_on(IIS);

  PCONC |= PCON_FIELDS(0, 3, PCON_FUNC2);  // PC0..PC3: IISLRCK, IISDO, IISDI, IISCLK
  // Pull-up only on the data input, PC2.
  PUPC = (PUPC & ~PORT_PINS(0, 3)) | PORT_PINS(0, 1) | PORT_PIN(3);
  PCONE = (PCONE & ~PCON_FIELD_MASK(8)) | PCON_FIELD(8, PCON_FUNC1);  // PE8: codec clock
  PUPE |= PORT_PIN(8);

  // Both prescalers divide by 8: 64 MHz -> 8 MHz = 256 fs, fs = 31 250 Hz.
  IISPSR = IISPSR_A(7) | IISPSR_B(7);
  // Master, no transfer yet, IIS format, 256 fs codec clock, 32 fs bit clock.
  IISMOD = IISMOD_16BIT | IISMOD_SCLK_32FS;

  if (mode == IIS_DMA) {
    IISFCON = 0;
    IISCON = 0;
    bdma0_init();
    bdma0_open(isr_bdma0);
    flag = 0;
  } else if (mode == IIS_POLLING) {
    IISMOD |= IISMOD_TX | IISMOD_RX;
    IISFCON = IISFCON_TX_FIFO | IISFCON_RX_FIFO;  // accessed by the processor
    IISCON = IISCON_PRESCALER | IISCON_ENABLE;    // running from now on
  }
  iomode = mode;
}

void iis_putSample(int16 ch0, int16 ch1) {
  while (IISFCON_TX_COUNT(IISFCON) > 6) {
  }
  IISFIF = static_cast<uint16>(ch0);
  IISFIF = static_cast<uint16>(ch1);
}

void iis_getSample(int16* ch0, int16* ch1) {
  while (IISFCON_RX_COUNT(IISFCON) <= 1) {
  }
  *ch0 = static_cast<int16>(IISFIF & 0xFFFF);
  *ch1 = static_cast<int16>(IISFIF & 0xFFFF);
}

void iis_play(int16* buffer, uint32 length, uint8 loop) {
  if (iomode == IIS_DMA) {
    // The channel has no meaning for a count of 0: nothing to play, leave the state as it is.
    if (length == 0) return;
    while (flag != 0) {
    }
    BDISRC0 = BDISRC_DST_HALFWORD | BDMA_DAL_INC | reinterpret_cast<uint32>(buffer);
    BDIDES0 = BDIDES_TDM_M2IO | BDMA_DAL_FIXED | reinterpret_cast<uint32>(&IISFIF);
    BDCON0 = 0;
    // Paced by the interface; a loop reloads at the end, a single playback interrupts.
    BDICNT0 = length | BDICNT_QSC_IIS | BDICNT_HANDSHAKE | BDICNT_EN |
              (loop ? BDICNT_AUTO_RELOAD : BDICNT_INT_TC);
    IISMOD = (IISMOD & ~(IISMOD_TX | IISMOD_RX)) | IISMOD_TX;
    IISFCON = IISFCON_TX_DMA | IISFCON_TX_FIFO;
    IISCON = IISCON_TX_DMA | IISCON_PRESCALER | IISCON_ENABLE;
    flag = 1;
  } else if (iomode == IIS_POLLING) {
    // Whole frames only: a length ending in half a frame must not read past it.
    for (uint32 i = 0; i + 1 < length / 2; i += 2) iis_putSample(buffer[i], buffer[i + 1]);
  }
}

void iis_rec(int16* buffer, uint32 length) {
  if (iomode == IIS_DMA) {
    if (length == 0) return;
    while (flag != 0) {
    }
    BDISRC0 = BDISRC_DST_HALFWORD | BDMA_DAL_FIXED | reinterpret_cast<uint32>(&IISFIF);
    BDIDES0 = BDIDES_TDM_IO2M | BDMA_DAL_INC | reinterpret_cast<uint32>(buffer);
    BDCON0 = 0;
    BDICNT0 = length | BDICNT_QSC_IIS | BDICNT_HANDSHAKE | BDICNT_EN | BDICNT_INT_TC;
    IISMOD = (IISMOD & ~(IISMOD_TX | IISMOD_RX)) | IISMOD_RX;
    IISFCON = IISFCON_RX_DMA | IISFCON_RX_FIFO;
    IISCON = IISCON_RX_DMA | IISCON_PRESCALER | IISCON_ENABLE;
    flag = 1;
  } else if (iomode == IIS_POLLING) {
    // Whole frames only: a length ending in half a frame must not write past it.
    for (uint32 i = 0; i + 1 < length / 2; i += 2) {
      int16 ch0, ch1;
      iis_getSample(&ch0, &ch1);
      buffer[i] = ch0;
      buffer[i + 1] = ch1;
    }
  }
}

void iis_pause(void) {
  IISCON &= ~IISCON_ENABLE;
  flag = 0;
}

void iis_continue(void) {
  IISCON |= IISCON_ENABLE;
  flag = 1;
}

uint8 iis_status(void) { return flag; }

static uint32 le32(const uint8* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32>(p[3]) << 24);
}

void iis_playwawFile(uint8* fileAddr) {
  // A RIFF file is 8 bytes of header plus its RIFF size; the search stays inside it, and inside
  // the first MiB whatever that size claims, so a file without a data chunk cannot send the
  // search through the rest of memory.
  const uint32 kMaxSearch = 1U << 20;
  uint32 riff = le32(fileAddr + 4);
  uint32 limit = riff < kMaxSearch - 8 ? riff + 8 : kMaxSearch;

  for (uint32 pos = 0; pos + 8 <= limit; pos++) {
    uint8* p = fileAddr + pos;
    if (p[0] == 'd' && p[1] == 'a' && p[2] == 't' && p[3] == 'a') {
      uint32 size = le32(p + 4);
      iis_play(reinterpret_cast<int16*>(p + 8), size, 0);
      return;
    }
  }
}

}  // extern "C"
