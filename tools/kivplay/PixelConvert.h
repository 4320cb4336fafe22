// Portable conversions for the sources that have no libswscale (the test pattern, the y4m
// reader, the Windows build). All pictures are tightly packed; chroma planes are
// (w+1)/2 x (h+1)/2. YUV is BT.601 limited range, which is what the renderer's surfaces show.
#ifndef KIVPLAY_PIXELCONVERT_H
#define KIVPLAY_PIXELCONVERT_H

#include "Render.h"

#include <cstdint>
#include <vector>

namespace kivplay {

struct Rgb {
    std::uint8_t r, g, b;
};

// One BT.601 limited-range sample triple per colour; exact inverse up to rounding.
void rgbToYuv(Rgb c, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v);
Rgb yuvToRgb(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// B,G,R bytes (rows 3*w) to I420; chroma is the mean of each 2x2 block.
void bgrToI420(const std::uint8_t* bgr, int width, int height, std::uint8_t* i420);

// From an I420 picture to the layout of any code (a plain copy for I420).
void i420To(enuPixFmt format, const std::uint8_t* i420, int width, int height, std::uint8_t* out);

// Planar YUV with chroma planes of cw x ch (4:4:4, 4:2:2, 4:2:0) to I420, sampling each
// I420 chroma sample from the matching source samples (mean of the covered ones).
void planarToI420(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width,
                  int height, int cw, int ch, std::uint8_t* i420);

} // namespace kivplay

#endif
