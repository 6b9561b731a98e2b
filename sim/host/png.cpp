/*
 * Writes and reads 8-bit grey images through libpng, and names LCD captures by simulated time. The
 * two writers share encode_png(), which sends its output to a file or to a vector. libpng's errors
 * come back by longjmp to the setjmp in the function that made the png struct, where everything is
 * freed and the kept message becomes the reason for the failure.
 */
#include "host/png.h"

#include <png.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace ev40 {
namespace {

// libpng reports errors through a longjmp; the message is kept so the caller gets one line.
struct PngError {
  std::string text;
};

// libpng does not allow an error handler to return, so this one jumps. The text is copied first,
// into the PngError that the caller handed over when it created the struct.
void on_png_error(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  if (e) e->text = msg;
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

namespace {

// Encodes `pixels` through libpng into `f` (a file) or, with `f` null, into `*mem`. On failure
// returns false with the reason in `*why`.
bool encode_png(FILE* f, std::vector<uint8_t>* mem, int w, int h, const uint8_t* pixels, std::string* why) {
  PngError perr;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &perr, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    // Info is null in both cases here, so at most the png struct needs freeing.
    png_destroy_write_struct(&png, nullptr);
    *why = "out of memory for the PNG writer";
    return false;
  }
  // Reached a second time, with 1, when any libpng call below fails. Those calls need no checks of
  // their own.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *why = "PNG write failed: " + perr.text;
    return false;
  }
  if (f) {
    // libpng does not close the stream; the caller does, on success and on failure.
    png_init_io(png, f);
  } else {
    png_set_write_fn(
        png, mem,
        [](png_structp p, png_bytep data, png_size_t n) {
          // Called repeatedly as output becomes ready, so each block goes after the earlier ones.
          auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          out->insert(out->end(), data, data + n);
        },
        nullptr);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed, w bytes each with no padding: with w = 320, row 2 starts at byte 640.
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * w));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png_grey8(const std::string& path, int w, int h, const uint8_t* pixels,
                     std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  std::string why;
  if (!encode_png(f, nullptr, w, h, pixels, &why)) {
    std::fclose(f);
    if (error) *error = path + ": " + why;
    return false;
  }
  // Buffered bytes may reach the disk only now, so a write error can first show up here.
  if (std::fclose(f) != 0) {
    if (error) *error = path + ": write failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<uint8_t> encode_png_grey8(int w, int h, const uint8_t* pixels) {
  std::vector<uint8_t> out;
  std::string why;
  // A partial stream is dropped, so an empty result means failure.
  if (!encode_png(nullptr, &out, w, h, pixels, &why)) out.clear();
  return out;
}

bool read_png_grey8(const std::string& path, int* w, int* h, std::vector<uint8_t>* pixels,
                    std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  unsigned char sig[8];
  if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    std::fclose(f);
    if (error) *error = path + ": not a PNG file";
    return false;
  }
  PngError perr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &perr, on_png_error,
                                           on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::fclose(f);
    if (error) *error = path + ": out of memory for the PNG reader";
    return false;
  }
  // Declared before setjmp, so the jump does not skip its destructor.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    if (error) *error = path + ": bad PNG: " + perr.text;
    return false;
  }
  png_init_io(png, f);
  // The signature check has already consumed these 8 bytes; without this call libpng would look
  // for them again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_byte type = png_get_color_type(png, info);
  png_byte depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // The palette type carries the colour bit too, so palette images also pass through here. The 1
  // converts silently, and the negative weights select libpng's defaults.
  if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  // Brings info up to date with the transforms requested above; it has to come before the rows are
  // read.
  png_read_update_info(png, info);
  *w = static_cast<int>(png_get_image_width(png, info));
  *h = static_cast<int>(png_get_image_height(png, info));
  // From here on a failure leaves *w, *h and *pixels already changed, so callers go by the return
  // value.
  pixels->assign(static_cast<size_t>(*w) * *h, 0);
  rows.resize(*h);
  // The row pointers lead into the one pixel block, which must not be resized until the image is
  // read.
  for (int y = 0; y < *h; ++y) rows[y] = pixels->data() + static_cast<size_t>(y) * *w;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

std::string lcd_png_name(Picos t) {
  // 12,345,678,900,000 ps gives 12,345,678 µs and so "lcd-000012.345678.png". The fraction is cut
  // off, so two times within one microsecond share a name; the zero padding keeps names in time
  // order up to 999,999 s.
  uint64_t us = t / 1'000'000;  // whole microseconds
  char name[48];
  std::snprintf(name, sizeof name, "lcd-%06" PRIu64 ".%06" PRIu64 ".png", us / 1'000'000,
                us % 1'000'000);
  return name;
}

}  // namespace ev40
