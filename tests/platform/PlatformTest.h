// SPDX-License-Identifier: MIT
// Shared pieces of the X11 layer's tests: a DirectDraw object with a primary surface and a
// clipper, off-screen descriptions as the renderer builds them, and pictures of four coloured
// quadrants written through the locked pitch.
#ifndef KIVTEST_PLATFORM_TEST_H
#define KIVTEST_PLATFORM_TEST_H

#include "X11TestWindow.h"
#include "kivplat/DDraw7.h"
#include "kivplat/TestControl.h"
#include "kivplat/Win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kivtest {

constexpr DWORD kFourccYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kFourccYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

enum class CTestFormat { kYV12, kYUY2, kRgbMasks, kBgrMasks };
const char* Name(CTestFormat format);

DDSURFACEDESC2 OffscreenDescription(CTestFormat format, DWORD width, DWORD height);
DDSURFACEDESC2 PrimaryDescription();

// A colour as the test writes it: BT.601 limited-range YUV and the RGB it must show as.
struct CTestColour {
    std::uint8_t y, u, v;
    std::uint8_t r, g, b;
};
extern const CTestColour kRed, kGreen, kBlue, kWhite, kBlack;

// Quadrants: top left, top right, bottom left, bottom right.
struct CQuadrants {
    CTestColour colour[4];
};
extern const CQuadrants kQuadrants;

// Locks `surface`, fills every byte up to the pitch with a bright filler first (so that a
// blit that steps by the row width instead of the pitch shows a sheared picture), writes the
// quadrants and unlocks. Returns Lock's result.
HRESULT WriteQuadrants(IDirectDrawSurface7* surface, CTestFormat format, const CQuadrants& q);

// Expect the window area (x, y, w, h) to show the quadrants, sampled at the centre of each
// quarter with a tolerance for the conversion.
void ExpectQuadrants(const CX11TestWindow& window, int x, int y, int w, int h,
                     const CQuadrants& q, const std::string& what);

class CDirectDrawTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The renderer's own sequence: cooperative level, primary surface, clipper bound to the
    // window, clipper on the primary.
    void BindTo(HWND window);
    IDirectDrawSurface7* CreateOffscreen(CTestFormat format, DWORD width, DWORD height);
    RECT WindowRect(HWND window);

    IDirectDraw7* directDraw = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    IDirectDrawSurface7* offscreen = nullptr;
};

} // namespace kivtest

#endif
