// SPDX-License-Identifier: MIT
// Per-format behaviour, chosen once at Init from one table row: the off-screen surface
// description, the routine that writes a picture into the locked surface, and the FFmpeg
// layout of the staging buffer.
//
// The copy routines trust their caller: every plane holds the rows the staging layout says,
// and the surface holds the rows that its pitch and height imply. They write only the
// picture's bytes of each surface row (never the padding up to the pitch), with one exception:
// CopyYV12 also fills the padding behind each even chroma row with the samples a display
// reading the surface as Wine does looks for there (see PixelFormats.cpp). They write nothing
// outside the surface's planes, write the surface sequentially, never read it, keep no state
// and make no platform call.
#ifndef KIVRENDER_PIXEL_FORMATS_H
#define KIVRENDER_PIXEL_FORMATS_H

#include "PlatformApi.h"

#include <climits>
#include <cstdint>
#include <iterator>

extern "C" {
#include <libavutil/pixfmt.h>
}

// One picture's planes. Entries a format lacks are null and 0; entry 3 is always unused.
// For both planar codes plane[1] is Cb (U) and plane[2] is Cr (V).
struct PlaneSet {
    const std::uint8_t* plane[4];
    std::int32_t stride[4];
};

typedef void (*CopyRoutine)(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
                            std::uint32_t height, std::int32_t pitch);

typedef void (*SurfaceDescBuilder)(DDSURFACEDESC2* description, int width, int height);

void MakeYV12SurfaceDesc(DDSURFACEDESC2* description, int width, int height);
void MakeYUY2SurfaceDesc(DDSURFACEDESC2* description, int width, int height);
void MakeRGB32SurfaceDesc(DDSURFACEDESC2* description, int width, int height);

void CopyYV12(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
              std::uint32_t height, std::int32_t pitch);
void CopyYUY2(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
              std::uint32_t height, std::int32_t pitch);
void ExpandRGB24ToRGB32(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
                        std::uint32_t height, std::int32_t pitch);

struct PixelFormatRow {
    SurfaceDescBuilder buildDescription;
    CopyRoutine copy;
    AVPixelFormat stagingLayout;
    bool chromaSwapped; // the picture holds Cr before Cb: exchange PlaneSet entries 1 and 2
};

// Indexed by the enuPixFmt code. Adding a format is adding a row: the number of codes comes
// from here and nowhere else.
inline constexpr PixelFormatRow kPixelFormats[] = {
    /* PIXFMT_I420 */ {MakeYV12SurfaceDesc, CopyYV12, AV_PIX_FMT_YUV420P, false},
    /* PIXFMT_YV12 */ {MakeYV12SurfaceDesc, CopyYV12, AV_PIX_FMT_YUV420P, true},
    /* PIXFMT_RGB  */ {MakeRGB32SurfaceDesc, ExpandRGB24ToRGB32, AV_PIX_FMT_BGR24, false},
    /* PIXFMT_YUY2 */ {MakeYUY2SurfaceDesc, CopyYUY2, AV_PIX_FMT_YUYV422, false},
};

// The row of a format code; null for a code that names no format, negative codes (read as
// unsigned) among them. No row is read for such a code.
constexpr const PixelFormatRow* FormatRow(std::uint32_t code)
{
    return code < std::size(kPixelFormats) ? &kPixelFormats[code] : nullptr;
}

// Whether FFmpeg lays out a picture of width x height: the check its size function makes
// first, and the only one of its checks that prints (on stderr, "Picture size ... is
// invalid"). Asked before FFmpeg sees a size, so that a size it would refuse is refused
// silently. Past it, no layout of the table's formats can overflow, so it is the whole rule.
constexpr bool PictureSizeFits(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    const std::int64_t rowBound = 8 * std::int64_t(width) + 1024;
    return rowBound < INT_MAX && rowBound * (std::int64_t(height) + 128) < INT_MAX;
}

#endif
