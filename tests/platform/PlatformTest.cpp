// SPDX-License-Identifier: MIT
#include "PlatformTest.h"

#include <cstring>

namespace kivtest {

const CTestColour kRed{81, 90, 240, 255, 0, 0};
const CTestColour kGreen{145, 54, 34, 0, 255, 0};
const CTestColour kBlue{41, 240, 110, 0, 0, 255};
// Limited range: 235 is full white and 16 is black; full range would show them as 235 and 16.
const CTestColour kWhite{235, 128, 128, 255, 255, 255};
const CTestColour kBlack{16, 128, 128, 0, 0, 0};
const CQuadrants kQuadrants{{kRed, kBlue, kGreen, kWhite}};

const char* Name(CTestFormat format) {
    switch (format) {
    case CTestFormat::kYV12:
        return "YV12";
    case CTestFormat::kYUY2:
        return "YUY2";
    case CTestFormat::kRgbMasks:
        return "RGB32";
    case CTestFormat::kBgrMasks:
        return "BGR32";
    }
    return "?";
}

DDSURFACEDESC2 OffscreenDescription(CTestFormat format, DWORD width, DWORD height) {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    switch (format) {
    case CTestFormat::kYV12:
    case CTestFormat::kYUY2:
        d.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
        d.ddpfPixelFormat.dwFourCC = format == CTestFormat::kYV12 ? kFourccYV12 : kFourccYUY2;
        d.ddpfPixelFormat.dwYUVBitCount = 8;
        break;
    case CTestFormat::kRgbMasks:
    case CTestFormat::kBgrMasks:
        d.ddpfPixelFormat.dwFlags = DDPF_RGB;
        d.ddpfPixelFormat.dwRGBBitCount = 32;
        d.ddpfPixelFormat.dwRBitMask = format == CTestFormat::kRgbMasks ? 0xFF0000 : 0xFF;
        d.ddpfPixelFormat.dwGBitMask = 0xFF00;
        d.ddpfPixelFormat.dwBBitMask = format == CTestFormat::kRgbMasks ? 0xFF : 0xFF0000;
        break;
    }
    return d;
}

DDSURFACEDESC2 PrimaryDescription() {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    return d;
}

namespace {
const CTestColour& At(const CQuadrants& q, DWORD x, DWORD y, DWORD w, DWORD h) {
    return q.colour[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
}
} // namespace

HRESULT WriteQuadrants(IDirectDrawSurface7* surface, CTestFormat format, const CQuadrants& q) {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    const HRESULT locked = surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (FAILED(locked))
        return locked;
    auto* base = static_cast<std::uint8_t*>(d.lpSurface);
    const DWORD w = d.dwWidth, h = d.dwHeight;
    const LONG pitch = d.lPitch;
    switch (format) {
    case CTestFormat::kYV12: {
        const LONG chromaPitch = pitch / 2;
        std::memset(base, 0xEB, std::size_t(pitch) * h + std::size_t(chromaPitch) * h);
        std::uint8_t* v = base + std::size_t(pitch) * h;
        std::uint8_t* u = v + std::size_t(chromaPitch) * (h / 2);
        for (DWORD y = 0; y < h; ++y)
            for (DWORD x = 0; x < w; ++x)
                base[y * pitch + x] = At(q, x, y, w, h).y;
        for (DWORD y = 0; y < h / 2; ++y)
            for (DWORD x = 0; x < w / 2; ++x) {
                v[y * chromaPitch + x] = At(q, 2 * x, 2 * y, w, h).v;
                u[y * chromaPitch + x] = At(q, 2 * x, 2 * y, w, h).u;
            }
        break;
    }
    case CTestFormat::kYUY2:
        std::memset(base, 0xEB, std::size_t(pitch) * h);
        for (DWORD y = 0; y < h; ++y)
            for (DWORD x = 0; x + 1 < w; x += 2) {
                std::uint8_t* p = base + y * pitch + 2 * x;
                const CTestColour& c = At(q, x, y, w, h);
                p[0] = c.y;
                p[1] = c.u;
                p[2] = At(q, x + 1, y, w, h).y;
                p[3] = c.v;
            }
        break;
    case CTestFormat::kRgbMasks:
    case CTestFormat::kBgrMasks:
        std::memset(base, 0xEE, std::size_t(pitch) * h);
        for (DWORD y = 0; y < h; ++y)
            for (DWORD x = 0; x < w; ++x) {
                std::uint8_t* p = base + y * pitch + 4 * x;
                const CTestColour& c = At(q, x, y, w, h);
                const bool rgb = format == CTestFormat::kRgbMasks;
                p[0] = rgb ? c.b : c.r;
                p[1] = c.g;
                p[2] = rgb ? c.r : c.b;
                p[3] = 0;
            }
        break;
    }
    return surface->Unlock(nullptr);
}

void ExpectQuadrants(const CX11TestWindow& window, int x, int y, int w, int h,
                     const CQuadrants& q, const std::string& what) {
    const int tolerance = 6;
    for (int i = 0; i < 4; ++i) {
        const int px = x + (i % 2 ? 3 * w / 4 : w / 4);
        const int py = y + (i / 2 ? 3 * h / 4 : h / 4);
        const CRgb seen = window.PixelAt(px, py);
        const CTestColour& c = q.colour[i];
        EXPECT_TRUE(Near(seen, c.r, c.g, c.b, tolerance))
            << what << ": quadrant " << i << " at (" << px << ", " << py << ") shows "
            << ToString(seen) << ", expected (" << int(c.r) << ", " << int(c.g) << ", "
            << int(c.b) << ")";
    }
}

} // namespace kivtest
