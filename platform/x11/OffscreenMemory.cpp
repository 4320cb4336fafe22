// SPDX-License-Identifier: MIT
#include "OffscreenMemory.h"

#include <cstdlib>
#include <cstring>

namespace kivplat {
namespace {

// Per format, in CSourceFormat's order: bytes of a first-plane pixel, and how many pixels of a
// row share their chroma (a packed pair takes whole pairs only).
struct CFormatRow {
    CSourceFormat format;
    int bytesPerPixel;
    int pixelsPerGroup;
};
constexpr CFormatRow kFormats[] = {
    {CSourceFormat::kYV12, 1, 1},
    {CSourceFormat::kYUY2, 2, 2},
    {CSourceFormat::kArgb, 4, 1},
    {CSourceFormat::kAbgr, 4, 1},
};
constexpr bool RowsInOrder() {
    for (int i = 0; i < int(sizeof kFormats / sizeof kFormats[0]); ++i)
        if (int(kFormats[i].format) != i)
            return false;
    return true;
}
static_assert(RowsInOrder(), "kFormats is indexed by CSourceFormat");

int PitchFor(int rowBytes) { return (rowBytes + 63) / 64 * 64 + 64; }

} // namespace

void FillBlack(const CSurfaceLayout& layout, std::uint8_t* start) {
    switch (layout.format) {
    case CSourceFormat::kYV12:
        std::memset(start, 16, layout.offset[1]);
        std::memset(start + layout.offset[1], 128, layout.bytes - layout.offset[1]);
        break;
    case CSourceFormat::kYUY2:
        for (std::size_t i = 0; i < layout.bytes; i += 2) {
            start[i] = 16;
            start[i + 1] = 128;
        }
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        std::memset(start, 0, layout.bytes);
        break;
    }
}

int BytesPerPixel(CSourceFormat format) { return kFormats[int(format)].bytesPerPixel; }

CSurfaceLayout SurfaceLayoutOf(CSourceFormat format, int width, int height) {
    const CFormatRow& row = kFormats[int(format)];
    const int groups = (width + row.pixelsPerGroup - 1) / row.pixelsPerGroup;
    CSurfaceLayout layout;
    layout.format = format;
    layout.pitch[0] = PitchFor(groups * row.pixelsPerGroup * row.bytesPerPixel);
    layout.rows[0] = height;
    layout.columns[0] = width;
    layout.bytes = std::size_t(layout.pitch[0]) * height;
    if (format == CSourceFormat::kYV12) {
        // Y, then h / 2 rows of V and h / 2 of U at half the pitch: an odd last chroma row
        // has no place, as in the display's own YV12 surfaces.
        layout.planes = 3;
        for (int plane = 1; plane < 3; ++plane) {
            layout.pitch[plane] = layout.pitch[0] / 2;
            layout.rows[plane] = height / 2;
            layout.columns[plane] = width / 2;
            layout.offset[plane] = layout.bytes;
            layout.bytes += std::size_t(layout.pitch[plane]) * layout.rows[plane];
        }
    }
    return layout;
}

HRESULT MakeOffscreenMemory(const DDSURFACEDESC2& description, CSurfaceLayout* layout,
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

    CSourceFormat format;
    if (pf.dwFlags & DDPF_FOURCC) {
        if (pf.dwFourCC == MAKEFOURCC('Y', 'V', '1', '2'))
            format = CSourceFormat::kYV12;
        else if (pf.dwFourCC == MAKEFOURCC('Y', 'U', 'Y', '2'))
            format = CSourceFormat::kYUY2;
        else
            return DDERR_INVALIDPIXELFORMAT;
    } else if (pf.dwFlags & DDPF_RGB) {
        if (pf.dwRGBBitCount != 32)
            return DDERR_INVALIDPIXELFORMAT;
        if (pf.dwRBitMask == 0xFF0000 && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF)
            format = CSourceFormat::kArgb;
        else if (pf.dwRBitMask == 0xFF && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF0000)
            format = CSourceFormat::kAbgr;
        else
            return DDERR_INVALIDPIXELFORMAT; // all-zero masks among them, as DirectDraw does
    } else {
        return DDERR_INVALIDPIXELFORMAT;
    }

    const CSurfaceLayout made =
        SurfaceLayoutOf(format, int(description.dwWidth), int(description.dwHeight));
    void* block = nullptr;
    if (posix_memalign(&block, 64, made.bytes) != 0)
        return DDERR_OUTOFMEMORY;
    FillBlack(made, static_cast<std::uint8_t*>(block));
    *layout = made;
    *memory = static_cast<std::uint8_t*>(block);
    return DD_OK;
}

} // namespace kivplat
