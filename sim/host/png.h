// Greyscale PNG files (8 bits per pixel) through libpng: the LCD panel's pictures, and reading
// them back for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/time.h"

namespace ev40 {

// Writes `pixels` (w * h bytes, row by row from the top, 0 black .. 255 white). On failure
// returns false and sets `*error` to a one-line reason.
bool write_png_grey8(const std::string& path, int w, int h, const uint8_t* pixels,
                     std::string* error);

// The same PNG file in memory; empty only when libpng cannot allocate its writer.
std::vector<uint8_t> encode_png_grey8(int w, int h, const uint8_t* pixels);

// Reads an 8-bit greyscale PNG written by write_png_grey8 (or any PNG libpng can turn into
// 8-bit grey). Returns false with `*error` set when the file is missing or not a PNG.
bool read_png_grey8(const std::string& path, int* w, int* h, std::vector<uint8_t>* pixels,
                    std::string* error);

// File name of a panel picture taken at simulated time `t`: "lcd-000006.123456.png".
std::string lcd_png_name(Picos t);

}  // namespace ev40
