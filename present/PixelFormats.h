// Per-format behaviour, chosen once at Init from one table row: the off-screen surface
// description, the routine that writes a picture into the locked surface, and the FFmpeg
// layout of the staging buffer.
//
// The copy routines trust their caller: every plane holds the rows the staging layout says,
// and the surface holds the rows that its pitch and height imply. They write only the
// picture's bytes of each surface row (never the padding up to the pitch), write the surface
// sequentially, never read it, keep no state and make no platform call.
#ifndef KIVRENDER_PIXEL_FORMATS_H
#define KIVRENDER_PIXEL_FORMATS_H

#include "PlatformApi.h"

#include <cstdint>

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

// Indexed by the enuPixFmt code; kPixelFormatCount rows.
constexpr unsigned kPixelFormatCount = 4;
extern const PixelFormatRow kPixelFormats[kPixelFormatCount];

#endif
