// SPDX-License-Identifier: MIT
// The memory of an off-screen surface: its format, pitch and layout, as the surface hands them
// out through Lock and reads them for a blit. The layout is written here once, for whatever
// memory holds a surface.
//
// - Rows are padded past the next 64-byte boundary, so that a caller writing with the row
//   width instead of the pitch shows up at once.
// - A YV12 surface is Y, then height / 2 rows of V and height / 2 of U at half the pitch; an
//   odd last chroma row or column has no place, as in a display's own YV12 surfaces.
// - The memory starts black in its format and is 64-byte aligned; std::free releases it.
#ifndef KIVPLAT_X11_OFFSCREEN_MEMORY_H
#define KIVPLAT_X11_OFFSCREEN_MEMORY_H

#include "PictureConverter.h"
#include "kivplat/DDraw7.h"

#include <cstddef>
#include <cstdint>

namespace kivplat {

constexpr int kMaxSurfaceSide = 16384;

// Where a surface's planes lie in its memory, in the order its FOURCC lays them (YV12: Y, V,
// U); packed formats have one plane. Plane 0's pitch is the one Lock reports.
struct CSurfaceLayout {
    CSourceFormat format = CSourceFormat::kArgb;
    int planes = 1;
    int pitch[3] = {};
    std::size_t offset[3] = {}; // from the surface's first byte
    int rows[3] = {};           // rows each plane holds
    int columns[3] = {};        // pixels (chroma samples) each row of the plane holds
    std::size_t bytes = 0;      // the whole block
};

// Bytes of one pixel in the first plane (in a YUY2 pair, half the pair).
int BytesPerPixel(CSourceFormat format);

// The layout of a surface of `format` at width x height.
CSurfaceLayout SurfaceLayoutOf(CSourceFormat format, int width, int height);

// Writes black in the layout's format over the whole block (padding included), so that a blit
// before the first picture shows nothing surprising.
void FillBlack(const CSurfaceLayout& layout, std::uint8_t* memory);

// Validates an off-screen description and makes its memory, black; DD_OK or the refusal.
HRESULT MakeOffscreenMemory(const DDSURFACEDESC2& description, CSurfaceLayout* layout,
                            std::uint8_t** memory);

} // namespace kivplat

#endif
