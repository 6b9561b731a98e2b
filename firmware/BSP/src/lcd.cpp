// LCD controller set-up and drawing into the frame buffer. See lcd.h for the pixel layout.
#include "lcd.h"

#include "power.h"
#include "s3c44b0x.h"

extern "C" const uint8 font[4096];

// The frame buffer. The controller's DMA reads it continuously; it takes address bits 27..22
// from the start address alone, so the buffer must not cross a 4 MiB boundary (the linker
// script keeps its section small and early in SDRAM).
__attribute__((section(".lcdbuffer"), aligned(4))) uint8 lcd_buffer[LCD_BUFFER_SIZE];

static uint8 state;  // 1 while the video output is enabled

// Writes the nibble of pixel (x, y) and keeps the other pixel of its byte. A pixel outside the
// screen is dropped, so a wrong coordinate can never reach memory beyond the buffer. The colour
// is used as given.
static inline void put_pixel(unsigned x, unsigned y, uint8 c) {
  if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return;
  uint8& b = lcd_buffer[x / 2 + y * (LCD_WIDTH / 2)];
  b = static_cast<uint8>((b & ~(0xF0 >> ((x % 2) * 4))) | (c << ((1 - x % 2) * 4)));
}
#define LCD_PUTPIXEL(x, y, c) put_pixel((x), (y), (c))

extern "C" {

void lcd_init(void) {
  power_on(LCD);

  // Port D: VD0..VD3, VCLK, VLINE, VM, VFRAME, without pull-ups.
  PCOND = PCON_FIELDS(0, 7, PCON_FUNC1);
  PUPD = PORT_PINS(0, 7);

  // Dithering of the 16 grey levels: the mode and the pattern of each duty cycle.
  DITHMODE = 0x12210;
  DP1_2 = 0xA5A5;
  DP4_7 = 0xBA5DA65;
  DP3_5 = 0xA5A5F;
  DP2_3 = 0xD6B;
  DP5_7 = 0xEB7B5ED;
  DP3_4 = 0x7DBE;
  DP4_5 = 0x7EBDF;
  DP6_7 = 0x7FDFBFE;

  REDLUT = 0;
  GREENLUT = 0;
  BLUELUT = 0;

  // 240 lines of 320 / 4 bus words (4-bit bus), no line blank.
  LCDCON2 =
      LCDCON2_LINEVAL(LCD_HEIGHT - 1) | LCDCON2_HOZVAL(LCD_WIDTH / 4 - 1) | LCDCON2_LINEBLANK(0);
  LCDCON3 = 0;  // no self-refresh

  // 16 grey levels (MODESEL 2); the buffer's start (address bits 27..1) and its end (bits
  // 21..1: the controller takes the bank from the start); bytes swapped so the controller shows
  // them in ascending address order.
  uint32 start = reinterpret_cast<uint32>(lcd_buffer);
  LCDSADDR1 = LCDSADDR1_MODESEL(2) | (start >> 1);
  LCDSADDR2 = LCDSADDR2_BSWP | (((start + LCD_BUFFER_SIZE) & 0x3FFFFF) >> 1);
  // 320 pixels x 4 bits / 16 = 80 half-words per line, no gap.
  LCDSADDR3 = LCDSADDR3_PAGEWIDTH(LCD_WIDTH * 4 / 16) | LCDSADDR3_OFFSIZE(0);

  // VCLK = 64 MHz / (2 x 28); a 4-bit single-scan panel; video off.
  LCDCON1 = LCDCON1_CLKVAL(28) | LCDCON1_DISMODE(1);
  lcd_off();
}

void lcd_on(void) {
  LCDCON1 |= LCDCON1_ENVID;
  state = 1;
}

void lcd_off(void) {
  LCDCON1 &= ~LCDCON1_ENVID;
  state = 0;
}

uint8 lcd_status(void) { return state; }

void lcd_clear(void) {
  // Byte stores through a volatile pointer: the loop must not be turned into a library call.
  volatile uint8* p = lcd_buffer;
  for (uint32 i = 0; i < LCD_BUFFER_SIZE; i++) p[i] = 0;
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c) { LCD_PUTPIXEL(x, y, c); }

uint8 lcd_getpixel(uint16 x, uint16 y) {
  if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return WHITE;
  uint16 i = static_cast<uint16>(x / 2 + y * (LCD_WIDTH / 2));
  uint8 shift = (x & 1) ? 0 : 4;
  return (lcd_buffer[i] >> shift) & 0xF;
}

// Both line loops stop at the screen edge: besides dropping pixels outside it, this keeps an end
// coordinate of 0xFFFF from making the 16-bit loop counter wrap forever.
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width) {
  unsigned last = xright < LCD_WIDTH ? xright : LCD_WIDTH - 1;
  unsigned row = y;
  while (width--) {
    for (unsigned x = xleft; x <= last; x++) LCD_PUTPIXEL(x, row, color);
    row++;
  }
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width) {
  unsigned last = ydown < LCD_HEIGHT ? ydown : LCD_HEIGHT - 1;
  unsigned col = x;
  while (width--) {
    for (unsigned y = yup; y <= last; y++) LCD_PUTPIXEL(col, y, color);
    col++;
  }
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color,
                  uint16 width) {
  while (width--) {
    lcd_draw_hline(xleft, xright, yup, color, 1);
    lcd_draw_hline(xleft, xright, ydown, color, 1);
    lcd_draw_vline(yup, ydown, xleft, color, 1);
    lcd_draw_vline(yup, ydown, xright, color, 1);
    xleft++;
    yup++;
    xright--;
    ydown--;
  }
}

// ---- Text ----

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) {
  const uint8* glyph = &font[static_cast<uint8>(ch) * 16];
  for (unsigned line = 0; line < 16; line++)
    for (unsigned row = 0; row < 8; row++)
      LCD_PUTPIXEL(x + row, y + line, (glyph[line] & (0x80 >> row)) ? color : WHITE);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) {
  const uint8* glyph = &font[static_cast<uint8>(ch) * 16];
  for (unsigned line = 0; line < 32; line++)
    for (unsigned row = 0; row < 16; row++)
      LCD_PUTPIXEL(x + row, y + line, (glyph[line / 2] & (0x80 >> (row / 2))) ? color : WHITE);
}

void lcd_puts(uint16 x, uint16 y, uint8 color, char* s) {
  for (; *s; s++, x += 8) lcd_putchar(x, y, color, *s);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, char* s) {
  for (; *s; s++, x += 16) lcd_putchar_x2(x, y, color, *s);
}

// The number's text lives on the caller's stack, so a call from an interrupt handler cannot
// overwrite the text of one in progress.
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i) {
  char buf[12];
  lcd_puts(x, y, color, format_dec(buf, i));
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i) {
  char buf[12];
  lcd_puts_x2(x, y, color, format_dec(buf, i));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i) {
  char buf[9];
  lcd_puts(x, y, color, format_hex(buf, i));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i) {
  char buf[9];
  lcd_puts_x2(x, y, color, format_hex(buf, i));
}

// ---- Wallpaper ----

void lcd_putWallpaper(uint8* bmp) {
  // Offset of the pixel data, little-endian, byte by byte: the file may sit at any address.
  uint32 headerSize =
      bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (static_cast<uint32>(bmp[13]) << 24);
  const uint8* pixels = bmp + headerSize;

  // Rows are stored bottom-up; palette index k is brightness k/15 while the buffer stores
  // darkness, so every byte is complemented (each nibble k becomes 15 - k).
  for (uint16 ySrc = 0, yDst = LCD_HEIGHT - 1; ySrc < LCD_HEIGHT; ySrc++, yDst--) {
    uint16 offsetDst = static_cast<uint16>(yDst * (LCD_WIDTH / 2));
    uint16 offsetSrc = static_cast<uint16>(ySrc * (LCD_WIDTH / 2));
    for (uint16 x = 0; x < LCD_WIDTH / 2; x++)
      lcd_buffer[offsetDst + x] = static_cast<uint8>(~pixels[offsetSrc + x]);
  }
}

}  // extern "C"
