// SPDX-License-Identifier: MIT
#include "OffscreenMemory.h"

#include <cstdlib>
#include <cstring>

namespace kivplat {
namespace {

int PitchFor(int rowBytes) { return (rowBytes + 63) / 64 * 64 + 64; }

} // namespace

HRESULT MakeOffscreenMemory(const DDSURFACEDESC2& description, CSourceFormat* format, int* pitch,
                            std::uint8_t** memory) {
    const DWORD needed = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    if ((description.dwFlags & needed) != needed)
        return DDERR_INVALIDPARAMS;
    if (description.dwWidth == 0 || description.dwHeight == 0 ||
        description.dwWidth > DWORD(kMaxSurfaceSide) || description.dwHeight > DWORD(kMaxSurfaceSide))
        return DDERR_INVALIDPARAMS;
    const DDPIXELFORMAT& pf = description.ddpfPixelFormat;
    if (pf.dwSize != sizeof(DDPIXELFORMAT))
        return DDERR_INVALIDPARAMS;

    const int width = int(description.dwWidth);
    const int height = int(description.dwHeight);
    std::size_t bytes;
    if (pf.dwFlags & DDPF_FOURCC) {
        if (pf.dwFourCC == MAKEFOURCC('Y', 'V', '1', '2')) {
            *format = CSourceFormat::kYV12;
            *pitch = PitchFor(width);
            // Y, then h / 2 rows of V and h / 2 of U at half the pitch: an odd last chroma row
            // has no place, as in the display's own YV12 surfaces.
            bytes = std::size_t(*pitch) * height + std::size_t(*pitch / 2) * (height / 2) * 2;
        } else if (pf.dwFourCC == MAKEFOURCC('Y', 'U', 'Y', '2')) {
            *format = CSourceFormat::kYUY2;
            *pitch = PitchFor(4 * ((width + 1) / 2));
            bytes = std::size_t(*pitch) * height;
        } else {
            return DDERR_INVALIDPIXELFORMAT;
        }
    } else if (pf.dwFlags & DDPF_RGB) {
        if (pf.dwRGBBitCount != 32)
            return DDERR_INVALIDPIXELFORMAT;
        if (pf.dwRBitMask == 0xFF0000 && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF)
            *format = CSourceFormat::kArgb;
        else if (pf.dwRBitMask == 0xFF && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF0000)
            *format = CSourceFormat::kAbgr;
        else
            return DDERR_INVALIDPIXELFORMAT; // all-zero masks among them, as DirectDraw does
        *pitch = PitchFor(4 * width);
        bytes = std::size_t(*pitch) * height;
    } else {
        return DDERR_INVALIDPIXELFORMAT;
    }

    void* block = nullptr;
    if (posix_memalign(&block, 64, bytes) != 0)
        return DDERR_OUTOFMEMORY;
    auto* start = static_cast<std::uint8_t*>(block);
    // Black, so that a blit before the first picture shows nothing surprising.
    switch (*format) {
    case CSourceFormat::kYV12: {
        const std::size_t luma = std::size_t(*pitch) * height;
        std::memset(start, 16, luma);
        std::memset(start + luma, 128, bytes - luma);
        break;
    }
    case CSourceFormat::kYUY2:
        for (std::size_t i = 0; i < bytes; i += 2) {
            start[i] = 16;
            start[i + 1] = 128;
        }
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        std::memset(start, 0, bytes);
        break;
    }
    *memory = start;
    return DD_OK;
}

} // namespace kivplat
