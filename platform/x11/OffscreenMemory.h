// SPDX-License-Identifier: MIT
// The memory of an off-screen surface: its format, pitch and layout, as the surface hands them
// out through Lock and reads them for a blit.
//
// - Rows are padded past the next 64-byte boundary (PitchFor), so that a caller writing with
//   the row width instead of the pitch shows up at once.
// - A YV12 surface is Y, then height / 2 rows of V and height / 2 of U at half the pitch; an
//   odd last chroma row has no place, as in a display's own YV12 surfaces.
// - The memory starts black in its format and is 64-byte aligned; std::free releases it.
#ifndef KIVPLAT_X11_OFFSCREEN_MEMORY_H
#define KIVPLAT_X11_OFFSCREEN_MEMORY_H

#include "PictureConverter.h"
#include "kivplat/DDraw7.h"

#include <cstdint>

namespace kivplat {

constexpr int kMaxSurfaceSide = 16384;

// Validates an off-screen description and makes its memory; DD_OK or the refusal.
HRESULT MakeOffscreenMemory(const DDSURFACEDESC2& description, CSourceFormat* format, int* pitch,
                            std::uint8_t** memory);

} // namespace kivplat

#endif
