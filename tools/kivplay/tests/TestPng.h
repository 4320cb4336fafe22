// SPDX-License-Identifier: MIT
// Reads back the PNG files the player writes (8-bit RGB, filter type 0 on every row), so tests
// check pixels rather than bytes of one particular encoder.
#ifndef KIVPLAY_TESTPNG_H
#define KIVPLAY_TESTPNG_H

#include "PixelConvert.h"
#include "PngWriter.h"

#include <string>
#include <vector>

namespace kivplay {
namespace test {

bool decodePng(const std::vector<std::uint8_t>& file, RgbImage& image, std::string& error);
bool readPng(const std::string& path, RgbImage& image, std::string& error);

// Mean colour of a (2r+1) x (2r+1) block around (x, y).
Rgb meanAround(const RgbImage& image, int x, int y, int r);

// Not "near": windows.h defines that as a macro.
bool closeTo(Rgb a, Rgb b, int tolerance);
std::string describe(Rgb c);

// The test pattern's patches, read at their centres in a screenshot of the pattern at any
// window size: one line per patch off by more than `tolerance`, empty when all are right.
std::string patchMismatches(const RgbImage& image, int tolerance);

} // namespace test
} // namespace kivplay

#endif
