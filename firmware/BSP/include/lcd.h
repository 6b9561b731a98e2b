// LCD controller of the S3C44B0X driving the board's 320 x 240 panel in 16 grey levels, the
// frame buffer it reads, and drawing into that buffer: pixels, lines, boxes, text in the 8 x 16
// font (normal and doubled size) and full-screen 4-bit BMP wallpapers.
//
// Grey levels measure darkness: 0 is white, 15 black. Pixel (x, y), x from the left and y from
// the top, lives in byte y * 160 + x / 2 of lcd_buffer, even x in the high nibble. Drawing is
// allowed at any time (the buffer is ordinary memory); pixels outside the screen are ignored.
#ifndef LCD_H
#define LCD_H

#include "common_types.h"

#define LCD_WIDTH       320
#define LCD_HEIGHT      240
#define LCD_BUFFER_SIZE (LCD_WIDTH * LCD_HEIGHT / 2)

#define WHITE     0x0
#define LIGHTGRAY 0x5
#define DARKGRAY  0xa
#define BLACK     0xf

#ifdef __cplusplus
extern "C" {
#endif

extern uint8 lcd_buffer[LCD_BUFFER_SIZE];

void lcd_init(void);
void lcd_on(void);
void lcd_off(void);
uint8 lcd_status(void);

void lcd_clear(void);
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, char* s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, char* s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

// Copies a 320 x 240, 4 bits per pixel, bottom-up BMP file (palette index 0 black .. 15 white)
// at `bmp`, which may be at any byte address, over the whole screen.
void lcd_putWallpaper(uint8* bmp);

#ifdef __cplusplus
}
#endif

#endif
