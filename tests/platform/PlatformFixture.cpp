// SPDX-License-Identifier: MIT
// The fixture of the layer's tests: a DirectDraw object per test, with the fault plan cleared
// before and after. Needs the test build of the layer (kivplatform_testing).
#include "PlatformTest.h"

namespace kivtest {

void CDirectDrawTest::SetUp() {
    if (!EnsureDisplay())
        KIVTEST_SKIP_OR_FAIL("no X display can be opened");
    kivplat::ClearFaults();
    kivplat::AllowSharedMemory(true);
    void* object = nullptr;
    ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr));
    directDraw = static_cast<IDirectDraw7*>(object);
}

void CDirectDrawTest::TearDown() {
    kivplat::ClearFaults();
    kivplat::AllowSharedMemory(true);
    if (offscreen)
        offscreen->Release();
    if (primary)
        primary->Release();
    if (clipper)
        clipper->Release();
    if (directDraw)
        directDraw->Release();
}

void CDirectDrawTest::BindTo(HWND window) {
    ASSERT_EQ(DD_OK, directDraw->SetCooperativeLevel(window, DDSCL_NORMAL));
    DDSURFACEDESC2 d = PrimaryDescription();
    ASSERT_EQ(DD_OK, directDraw->CreateSurface(&d, &primary, nullptr));
    ASSERT_EQ(DD_OK, directDraw->CreateClipper(0, &clipper, nullptr));
    ASSERT_EQ(DD_OK, clipper->SetHWnd(0, window));
    ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
}

IDirectDrawSurface7* CDirectDrawTest::CreateOffscreen(CTestFormat format, DWORD width,
                                                      DWORD height) {
    DDSURFACEDESC2 d = OffscreenDescription(format, width, height);
    IDirectDrawSurface7* surface = nullptr;
    EXPECT_EQ(DD_OK, directDraw->CreateSurface(&d, &surface, nullptr)) << Name(format);
    return surface;
}

RECT CDirectDrawTest::WindowRect(HWND window) {
    RECT r{0, 0, 0, 0};
    EXPECT_TRUE(GetWindowRect(window, &r));
    return r;
}

} // namespace kivtest
