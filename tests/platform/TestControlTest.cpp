// SPDX-License-Identifier: MIT
// The journal and the fault plan of the X11 layer.
#include "PlatformTest.h"

#include <gmock/gmock.h>

#include <thread>

using namespace kivtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

class CTestControlTest : public CDirectDrawTest {
protected:
    HRESULT LockOnce() {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        const HRESULT result = offscreen->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
        if (SUCCEEDED(result))
            offscreen->Unlock(nullptr);
        return result;
    }
};

TEST_F(CTestControlTest, JournalRecordsTheRenderersSequence) {
    CX11TestWindow window(10, 20, 320, 240);
    ASSERT_TRUE(window.Valid());
    const HWND handle = window.Handle();
    char windowText[16];
    std::snprintf(windowText, sizeof windowText, "0x%x", unsigned(window.Id()));
    kivplat::JournalClear();

    directDraw->Release();
    directDraw = nullptr;
    void* object = nullptr;
    ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr));
    directDraw = static_cast<IDirectDraw7*>(object);
    BindTo(handle);
    offscreen = CreateOffscreen(CTestFormat::kYV12, 320, 240);
    ASSERT_NE(nullptr, offscreen);
    DDSURFACEDESC2 rgb = OffscreenDescription(CTestFormat::kRgbMasks, 8, 4);
    rgb.ddpfPixelFormat.dwRBitMask = rgb.ddpfPixelFormat.dwGBitMask = rgb.ddpfPixelFormat.dwBBitMask = 0;
    IDirectDrawSurface7* refused = nullptr;
    EXPECT_EQ(DDERR_INVALIDPIXELFORMAT, directDraw->CreateSurface(&rgb, &refused, nullptr));
    ASSERT_EQ(DD_OK, LockOnce());
    RECT destination = WindowRect(handle);
    RECT source{0, 0, 320, 240};
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, &source, DDBLT_WAIT, nullptr));
    primary->Restore();
    offscreen->Restore();
    RECT client;
    GetClientRect(handle, &client);
    InvalidateRect(handle, &client, TRUE);
    HDC dc = GetDC(handle);
    HBRUSH brush = CreateSolidBrush(RGB(41, 44, 49));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(handle, dc);
    Sleep(1);
    primary->SetClipper(nullptr);
    clipper->Release();
    clipper = nullptr;

    const std::string w = windowText;
    const std::vector<std::string> expected{
                    "Release object=directdraw",
                    "DirectDrawCreateEx",
                    "SetCooperativeLevel flags=0x8",
                    "CreateSurface caps=0x200",
                    "CreateClipper flags=0x0",
                    "SetHWnd flags=0x0 window=" + w,
                    "SetClipper clipper=set",
                    "CreateSurface caps=0x4040 fourcc=0x32315659 w=320 h=240",
                    "CreateSurface caps=0x4040 rgb=32 w=8 h=4",
                    "Lock flags=0x21",
                    "Unlock",
                    "GetWindowRect window=" + w,
                    "Blt dst=10,20,330,260 src=0,0,320,240 flags=0x1000000",
                    "Restore surface=primary",
                    "Restore surface=offscreen",
                    "GetClientRect window=" + w,
                    "InvalidateRect window=" + w + " rect=0,0,320,240 erase=1",
                    "GetDC window=" + w,
                    "CreateSolidBrush colour=0x312c29",
                    "FillRect rect=0,0,320,240",
                    "DeleteObject",
                    "ReleaseDC window=" + w,
                    "Sleep ms=1",
                    "SetClipper clipper=null",
                    "Release object=clipper",
                };
    EXPECT_THAT(kivplat::JournalLines(), ElementsAreArray(expected));
    EXPECT_EQ("CreateSurface", kivplat::JournalCalls()[3]);
}

TEST_F(CTestControlTest, FaultHitsTheNthCallsOnly) {
    offscreen = CreateOffscreen(CTestFormat::kYUY2, 16, 16);
    ASSERT_NE(nullptr, offscreen);
    kivplat::FailCall("Lock", DDERR_GENERIC, 2, 2);
    kivplat::JournalClear();
    EXPECT_EQ(DD_OK, LockOnce());
    EXPECT_EQ(DDERR_GENERIC, LockOnce());
    EXPECT_EQ(DDERR_GENERIC, LockOnce());
    EXPECT_EQ(DD_OK, LockOnce());
    EXPECT_EQ(DD_OK, LockOnce());
    EXPECT_THAT(kivplat::JournalCalls(),
                ElementsAre("Lock", "Unlock", "Lock", "Lock", "Lock", "Unlock", "Lock", "Unlock"))
        << "a faulted call is recorded and does nothing else";
}

TEST_F(CTestControlTest, FaultsOfCallsWithoutHresult) {
    CX11TestWindow window(0, 0, 20, 20);
    ASSERT_TRUE(window.Valid());
    kivplat::FailCall("IsWindow", E_FAIL);
    kivplat::FailCall("GetDC", E_FAIL);
    kivplat::FailCall("GetWindowRect", E_FAIL);
    kivplat::FailCall("CreateSolidBrush", E_FAIL);
    RECT rect;
    EXPECT_FALSE(IsWindow(window.Handle()));
    EXPECT_TRUE(IsWindow(window.Handle()));
    EXPECT_EQ(nullptr, GetDC(window.Handle()));
    EXPECT_FALSE(GetWindowRect(window.Handle(), &rect));
    EXPECT_TRUE(GetWindowRect(window.Handle(), &rect));
    EXPECT_EQ(nullptr, CreateSolidBrush(0));
    HDC dc = GetDC(window.Handle());
    EXPECT_NE(nullptr, dc);
    ReleaseDC(window.Handle(), dc);
}

TEST_F(CTestControlTest, FaultOfSetupCalls) {
    const struct {
        const char* call;
        HRESULT result;
    } cases[] = {{"SetCooperativeLevel", DDERR_INVALIDPARAMS},
                 {"CreateSurface", DDERR_NODIRECTDRAWHW},
                 {"CreateClipper", DDERR_OUTOFMEMORY},
                 {"DirectDrawCreateEx", DDERR_NODIRECTDRAWHW}};
    for (const auto& c : cases) {
        kivplat::FailCall(c.call, c.result);
        HRESULT seen = DD_OK;
        IDirectDrawSurface7* surface = nullptr;
        IDirectDrawClipper* made = nullptr;
        void* object = nullptr;
        DDSURFACEDESC2 d = PrimaryDescription();
        if (std::string(c.call) == "SetCooperativeLevel")
            seen = directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        else if (std::string(c.call) == "CreateSurface")
            seen = directDraw->CreateSurface(&d, &surface, nullptr);
        else if (std::string(c.call) == "CreateClipper")
            seen = directDraw->CreateClipper(0, &made, nullptr);
        else
            seen = DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr);
        EXPECT_EQ(c.result, seen) << c.call;
        EXPECT_EQ(nullptr, surface);
        EXPECT_EQ(nullptr, made);
        EXPECT_EQ(nullptr, object);
    }
}

TEST_F(CTestControlTest, SurfacesLostUntilThePrimaryIsRestored) {
    CX11TestWindow window(0, 0, 32, 32);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    offscreen = CreateOffscreen(CTestFormat::kYV12, 16, 16);
    ASSERT_NE(nullptr, offscreen);
    RECT destination = WindowRect(window.Handle());
    kivplat::ReportSurfacesLost();
    EXPECT_EQ(DDERR_SURFACELOST, LockOnce());
    EXPECT_EQ(DDERR_SURFACELOST, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_EQ(DD_OK, offscreen->Restore());
    EXPECT_EQ(DDERR_SURFACELOST, LockOnce()) << "restoring the off-screen surface is not enough";
    EXPECT_EQ(DD_OK, primary->Restore());
    EXPECT_EQ(DD_OK, LockOnce());
    EXPECT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
}

TEST_F(CTestControlTest, BusyBlitsDrawNothingUntilTheBlitterIsFree) {
    CX11TestWindow window(0, 0, 32, 32, 0xFF00FF);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    offscreen = CreateOffscreen(CTestFormat::kYUY2, 16, 16);
    ASSERT_NE(nullptr, offscreen);
    const CQuadrants green{{kGreen, kGreen, kGreen, kGreen}};
    ASSERT_EQ(DD_OK, WriteQuadrants(offscreen, CTestFormat::kYUY2, green));
    RECT destination = WindowRect(window.Handle());
    kivplat::BltBusy(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(DDERR_WASSTILLDRAWING,
                  primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
        EXPECT_TRUE(Near(window.PixelAt(16, 16), 255, 0, 255, 0)) << "busy blit " << i << " drew";
    }
    EXPECT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_TRUE(Near(window.PixelAt(16, 16), 0, 255, 0, 6)) << ToString(window.PixelAt(16, 16));
}

TEST_F(CTestControlTest, ClearFaultsForgetsEveryPlan) {
    offscreen = CreateOffscreen(CTestFormat::kYUY2, 16, 16);
    ASSERT_NE(nullptr, offscreen);
    kivplat::FailCall("Lock", DDERR_GENERIC);
    kivplat::ReportSurfacesLost();
    kivplat::BltBusy(3);
    kivplat::ClearFaults();
    EXPECT_EQ(DD_OK, LockOnce());
}

TEST_F(CTestControlTest, JournalIsSharedByThreads) {
    kivplat::JournalClear();
    std::thread other([] {
        for (int i = 0; i < 500; ++i)
            Sleep(0);
    });
    for (int i = 0; i < 500; ++i)
        IsWindow(nullptr);
    other.join();
    const std::vector<std::string> lines = kivplat::JournalLines();
    ASSERT_EQ(1000u, lines.size());
    int sleeps = 0;
    for (const std::string& line : lines) {
        ASSERT_TRUE(line == "Sleep ms=0" || line == "IsWindow window=0x0") << line;
        sleeps += line == "Sleep ms=0";
    }
    EXPECT_EQ(500, sleeps);
}

} // namespace
