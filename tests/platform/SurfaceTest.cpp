// SPDX-License-Identifier: MIT
// Surface creation, refusals and locking of the X11 layer.
#include "PlatformTest.h"

#include <cstring>
#include <functional>

using namespace kivtest;

namespace {

struct CRefusal {
    const char* what;
    std::function<void(DDSURFACEDESC2&)> spoil;
    HRESULT expected;
};

class CSurfaceTest : public CDirectDrawTest {};

TEST_F(CSurfaceTest, RefusesWhatDirectDrawRefuses) {
    const CRefusal cases[] = {
        {"dwSize one short", [](DDSURFACEDESC2& d) { d.dwSize -= 1; }, DDERR_INVALIDPARAMS},
        {"dwSize 0", [](DDSURFACEDESC2& d) { d.dwSize = 0; }, DDERR_INVALIDPARAMS},
        {"pixel format dwSize 0", [](DDSURFACEDESC2& d) { d.ddpfPixelFormat.dwSize = 0; },
         DDERR_INVALIDPARAMS},
        {"width 0", [](DDSURFACEDESC2& d) { d.dwWidth = 0; }, DDERR_INVALIDPARAMS},
        {"height 0", [](DDSURFACEDESC2& d) { d.dwHeight = 0; }, DDERR_INVALIDPARAMS},
        {"no DDSD_WIDTH", [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_WIDTH; },
         DDERR_INVALIDPARAMS},
        {"no DDSD_PIXELFORMAT", [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_PIXELFORMAT; },
         DDERR_INVALIDPARAMS},
        {"unknown fourcc UYVY",
         [](DDSURFACEDESC2& d) { d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('U', 'Y', 'V', 'Y'); },
         DDERR_INVALIDPIXELFORMAT},
        {"neither fourcc nor RGB", [](DDSURFACEDESC2& d) { d.ddpfPixelFormat.dwFlags = DDPF_YUV; },
         DDERR_INVALIDPIXELFORMAT},
        {"RGB without masks",
         [](DDSURFACEDESC2& d) {
             d.ddpfPixelFormat = DDPIXELFORMAT{};
             d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
             d.ddpfPixelFormat.dwFlags = DDPF_RGB;
             d.ddpfPixelFormat.dwRGBBitCount = 32;
         },
         DDERR_INVALIDPIXELFORMAT},
        {"RGB 24 bits",
         [](DDSURFACEDESC2& d) {
             d = OffscreenDescription(CTestFormat::kRgbMasks, 32, 16);
             d.ddpfPixelFormat.dwRGBBitCount = 24;
         },
         DDERR_INVALIDPIXELFORMAT},
        {"primary and off-screen caps",
         [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps |= DDSCAPS_PRIMARYSURFACE; },
         DDERR_INVALIDCAPS},
        {"video and system memory",
         [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY; }, DDERR_INVALIDCAPS},
    };
    for (const CRefusal& c : cases) {
        DDSURFACEDESC2 d = OffscreenDescription(CTestFormat::kYV12, 32, 16);
        c.spoil(d);
        IDirectDrawSurface7* surface = reinterpret_cast<IDirectDrawSurface7*>(0x1);
        EXPECT_EQ(c.expected, directDraw->CreateSurface(&d, &surface, nullptr)) << c.what;
        EXPECT_EQ(reinterpret_cast<IDirectDrawSurface7*>(0x1), surface)
            << c.what << ": a refused surface must not be handed out";
    }
}

TEST_F(CSurfaceTest, PrimaryTakesNoSizeOrFormat) {
    DDSURFACEDESC2 d = PrimaryDescription();
    d.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = 640;
    d.dwHeight = 480;
    IDirectDrawSurface7* surface = nullptr;
    EXPECT_EQ(DDERR_INVALIDPARAMS, directDraw->CreateSurface(&d, &surface, nullptr));
    EXPECT_EQ(nullptr, surface);
}

TEST_F(CSurfaceTest, OnlyTheNormalCooperativeLevel) {
    EXPECT_EQ(DD_OK, directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
    EXPECT_EQ(DDERR_INVALIDPARAMS, directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL | 0x1));
    EXPECT_EQ(DDERR_INVALIDPARAMS, directDraw->SetCooperativeLevel(nullptr, 0x11));
}

TEST_F(CSurfaceTest, CreateExRefusesOtherArguments) {
    void* object = reinterpret_cast<void*>(0x1);
    GUID other = IID_IDirectDraw7;
    other.data1 ^= 1;
    EXPECT_EQ(DDERR_INVALIDPARAMS, DirectDrawCreateEx(nullptr, &object, other, nullptr));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(DDERR_INVALIDPARAMS, DirectDrawCreateEx(&other, &object, IID_IDirectDraw7, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, DirectDrawCreateEx(nullptr, nullptr, IID_IDirectDraw7, nullptr));
}

struct CLockCase {
    CTestFormat format;
    DWORD width;
    DWORD height;
    DWORD rowBytes;
};

TEST_F(CSurfaceTest, LockHandsOutPitchWiderThanTheRow) {
    const CLockCase cases[] = {
        {CTestFormat::kYV12, 320, 240, 320},  {CTestFormat::kYV12, 63, 17, 63},
        {CTestFormat::kYUY2, 320, 240, 640},  {CTestFormat::kYUY2, 5, 3, 12},
        {CTestFormat::kRgbMasks, 64, 2, 256}, {CTestFormat::kBgrMasks, 1, 1, 4},
    };
    for (const CLockCase& c : cases) {
        IDirectDrawSurface7* surface = CreateOffscreen(c.format, c.width, c.height);
        ASSERT_NE(nullptr, surface);
        DDSURFACEDESC2 d;
        std::memset(&d, 0xCD, sizeof d); // Lock must fill every field it reports
        d.dwSize = sizeof d;
        ASSERT_EQ(DD_OK, surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr))
            << Name(c.format);
        const DDSURFACEDESC2 asked = OffscreenDescription(c.format, c.width, c.height);
        EXPECT_EQ(c.width, d.dwWidth) << Name(c.format);
        EXPECT_EQ(c.height, d.dwHeight) << Name(c.format);
        EXPECT_GT(d.lPitch, LONG(c.rowBytes)) << Name(c.format) << " " << c.width;
        EXPECT_EQ(0, d.lPitch % 4) << Name(c.format);
        EXPECT_NE(nullptr, d.lpSurface);
        EXPECT_EQ(DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT,
                  d.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_LPSURFACE |
                               DDSD_PIXELFORMAT));
        EXPECT_EQ(0, std::memcmp(&asked.ddpfPixelFormat, &d.ddpfPixelFormat,
                                 sizeof(DDPIXELFORMAT)))
            << Name(c.format);
        // The whole block the layout promises is writable (ASan reports a short one).
        const std::size_t planes = c.format == CTestFormat::kYV12
                                       ? std::size_t(d.lPitch) * c.height +
                                             std::size_t(d.lPitch / 2) * (c.height / 2) * 2
                                       : std::size_t(d.lPitch) * c.height;
        std::memset(d.lpSurface, 0x5A, planes);
        EXPECT_EQ(DD_OK, surface->Unlock(nullptr));
        surface->Release();
    }
}

TEST_F(CSurfaceTest, LockStateIsTracked) {
    offscreen = CreateOffscreen(CTestFormat::kYUY2, 16, 8);
    ASSERT_NE(nullptr, offscreen);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d - 4;
    EXPECT_EQ(DDERR_INVALIDPARAMS, offscreen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, offscreen->Lock(nullptr, nullptr, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(DDERR_NOTLOCKED, offscreen->Unlock(nullptr));
    d.dwSize = sizeof d;
    ASSERT_EQ(DD_OK, offscreen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    DDSURFACEDESC2 again{};
    again.dwSize = sizeof again;
    EXPECT_EQ(DDERR_SURFACEBUSY, offscreen->Lock(nullptr, &again, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(DD_OK, offscreen->Unlock(nullptr));
    EXPECT_EQ(DDERR_NOTLOCKED, offscreen->Unlock(nullptr));
}

TEST_F(CSurfaceTest, LockOfARectanglePointsInsideTheSurface) {
    offscreen = CreateOffscreen(CTestFormat::kRgbMasks, 16, 8);
    ASSERT_NE(nullptr, offscreen);
    DDSURFACEDESC2 whole{}, part{};
    whole.dwSize = part.dwSize = sizeof whole;
    ASSERT_EQ(DD_OK, offscreen->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr));
    ASSERT_EQ(DD_OK, offscreen->Unlock(nullptr));
    RECT rect{3, 2, 10, 8};
    ASSERT_EQ(DD_OK, offscreen->Lock(&rect, &part, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(static_cast<std::uint8_t*>(whole.lpSurface) + 2 * whole.lPitch + 3 * 4,
              part.lpSurface);
    ASSERT_EQ(DD_OK, offscreen->Unlock(nullptr));
    RECT outside{0, 0, 17, 8};
    EXPECT_EQ(DDERR_INVALIDPARAMS, offscreen->Lock(&outside, &part, DDLOCK_WAIT, nullptr));
}

TEST_F(CSurfaceTest, ClipperOutlivesItsReleaseWhileAttached) {
    DDSURFACEDESC2 d = PrimaryDescription();
    ASSERT_EQ(DD_OK, directDraw->CreateSurface(&d, &primary, nullptr));
    IDirectDrawClipper* attached = nullptr;
    ASSERT_EQ(DD_OK, directDraw->CreateClipper(0, &attached, nullptr));
    ASSERT_EQ(DD_OK, primary->SetClipper(attached));
    // The surface holds its own reference: this Release must leave the clipper alive.
    EXPECT_EQ(1u, attached->Release());
    EXPECT_EQ(DD_OK, primary->SetClipper(nullptr));
    // The DirectDraw object, too, lives on while a surface it made exists.
    EXPECT_GT(directDraw->Release(), 0u);
    directDraw = nullptr;
    offscreen = nullptr;
    EXPECT_EQ(0u, primary->Release());
    primary = nullptr;
}

TEST_F(CSurfaceTest, CreateClipperTakesOnlyFlagsZero) {
    IDirectDrawClipper* made = nullptr;
    EXPECT_EQ(DDERR_INVALIDPARAMS, directDraw->CreateClipper(1, &made, nullptr));
    EXPECT_EQ(nullptr, made);
    ASSERT_EQ(DD_OK, directDraw->CreateClipper(0, &clipper, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, clipper->SetHWnd(1, nullptr));
}

} // namespace
