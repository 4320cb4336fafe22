// SPDX-License-Identifier: MIT
// Conversions for the sources (the test pattern, the y4m reader, decoded files). Packed
// pictures are tightly packed; chroma planes are (w+1)/2 x (h+1)/2. YUV is BT.601 limited range,
// which is what the renderer's surfaces show.
//
// The plain loops are the reference: obviously right, portable, and what builds without libyuv
// (Windows) convert with. Where libyuv is available, i420To runs its SIMD kernels instead; those
// agree with the loops to within 3 steps on RGB and exactly on the other layouts.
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

// An I420 picture whose planes may have row strides of their own (a decoder's frame).
struct I420View {
    const std::uint8_t* plane[3]; // Y, U (Cb), V (Cr)
    int stride[3];
};

// The planes of a tightly packed I420 picture.
I420View packedI420(const std::uint8_t* i420, int width, int height);

// From an I420 picture to the tightly packed layout of any code (a plain copy for I420).
// An odd width's last YUY2 pair repeats its one pixel.
void i420ToPlain(enuPixFmt format, const I420View& from, int width, int height, std::uint8_t* out);
// The same through libyuv where the build has it, else through the plain loops.
void i420To(enuPixFmt format, const I420View& from, int width, int height, std::uint8_t* out);
void i420To(enuPixFmt format, const std::uint8_t* i420, int width, int height, std::uint8_t* out);

// Chroma planes of cw x ch (4:4:4, 4:2:2, 4:2:0) to I420's (w+1)/2 x (h+1)/2, each I420 sample
// the mean of the source samples it covers.
void resampleChroma(const std::uint8_t* u, const std::uint8_t* v, int width, int height, int cw,
                    int ch, std::uint8_t* outU, std::uint8_t* outV);

} // namespace kivplay

#endif
