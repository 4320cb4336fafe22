// SPDX-License-Identifier: MIT
// Off-screen surfaces on the XVideo path, through the layer itself: what Lock reports is what
// it reports in software, a picture written once is shown by every later blit, and a child of
// fork() never writes into the parent's image. Skipped on a display without a textured
// adaptor, unless KIV_EXPECT_XVIDEO is set (the test command sets it for its XVideo display).
// Its own program: its children use the layer after the fork, which ThreadSanitizer must be
// told to allow (it reads that from the program).
#include "PlatformTest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif
#if defined(__SANITIZE_ADDRESS__)
// A child's leak check at exit cannot see the parent's threads.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

namespace kivtest {
namespace {

class VideoSurfaceTest : public CDirectDrawTest {
protected:
    void SetUp() override {
        CDirectDrawTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A probe surface tells whether this display takes the path at all.
        IDirectDrawSurface7* probe = CreateOffscreen(CTestFormat::kYV12, 64, 48);
        const bool taken = kivplat::VideoPortsHeld() == 1;
        if (probe)
            probe->Release();
        if (taken)
            return;
        const char* expect = std::getenv("KIV_EXPECT_XVIDEO");
        if (expect && *expect)
            FAIL() << "the display has no textured XVideo adaptor for YV12, and one is expected";
        GTEST_SKIP() << "the display has no textured XVideo adaptor for YV12";
    }
    void TearDown() override {
        kivplat::AllowVideo(true);
        CDirectDrawTest::TearDown();
    }
    HRESULT BlitWhole(IDirectDrawSurface7* from, HWND window) {
        RECT target = WindowRect(window);
        return primary->Blt(&target, from, nullptr, DDBLT_WAIT, nullptr);
    }
};

// The host sees the same surface on either path: size, pitch and format as Lock reports them,
// for even and odd sizes (which take different paths) and both YUV codes.
TEST_F(VideoSurfaceTest, LockReportsWhatTheSoftwarePathReports) {
    const struct {
        CTestFormat format;
        DWORD width, height;
    } cases[] = {{CTestFormat::kYV12, 320, 240}, {CTestFormat::kYV12, 321, 241},
                 {CTestFormat::kYV12, 1920, 1080}, {CTestFormat::kYUY2, 320, 240}};
    for (const auto& c : cases) {
        DDSURFACEDESC2 seen[2];
        for (bool video : {true, false}) {
            kivplat::AllowVideo(video);
            IDirectDrawSurface7* surface = CreateOffscreen(c.format, c.width, c.height);
            ASSERT_NE(surface, nullptr);
            DDSURFACEDESC2& d = seen[video];
            std::memset(&d, 0, sizeof d);
            d.dwSize = sizeof d;
            ASSERT_EQ(DD_OK, surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
            ASSERT_EQ(DD_OK, surface->Unlock(nullptr));
            surface->Release();
        }
        const std::string what = std::string(Name(c.format)) + " " + std::to_string(c.width) +
                                 "x" + std::to_string(c.height);
        EXPECT_EQ(seen[1].dwFlags, seen[0].dwFlags) << what;
        EXPECT_EQ(seen[1].dwWidth, seen[0].dwWidth) << what;
        EXPECT_EQ(seen[1].dwHeight, seen[0].dwHeight) << what;
        EXPECT_EQ(seen[1].lPitch, seen[0].lPitch) << what;
        EXPECT_EQ(0, std::memcmp(&seen[1].ddpfPixelFormat, &seen[0].ddpfPixelFormat,
                                 sizeof(DDPIXELFORMAT)))
            << what;
    }
}

// A picture written once is the surface's until it is written again: a second blit without a
// Lock in between shows it as the first did, on the shared image (even size) and on the copied
// one (a width the shared layout cannot take is in software; a height of 2 at a width above
// what fits the pitch in the adaptor's maximum is copied).
TEST_F(VideoSurfaceTest, EveryBlitShowsThePictureLastWritten) {
    CX11TestWindow window(20, 20, 160, 120);
    BindTo(window.Handle());
    for (DWORD width : {64u, 2000u}) {
        IDirectDrawSurface7* surface = CreateOffscreen(CTestFormat::kYV12, width, 48);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(kivplat::VideoPortsHeld(), 1) << width;
        ASSERT_EQ(DD_OK, WriteQuadrants(surface, CTestFormat::kYV12, kQuadrants));
        const int puts = kivplat::VideoPuts();
        for (int blit = 0; blit < 2; ++blit) {
            ASSERT_EQ(DD_OK, BlitWhole(surface, window.Handle()));
            ExpectQuadrants(window, 0, 0, 160, 120, kQuadrants,
                            "blit " + std::to_string(blit) + " of width " + std::to_string(width));
        }
        EXPECT_EQ(kivplat::VideoPuts(), puts + 2) << width;
        surface->Release();
    }
}

// The child of a process whose surface is on the XVideo path: its connection is the parent's
// and its surface's image is memory the parent shares with the server. Once it has a
// connection of its own, what it writes through Lock goes into memory of its own; the parent's
// next blit, without a Lock of its own, still shows the parent's picture, and the parent's
// port is still its own.
TEST_F(VideoSurfaceTest, ChildOfForkNeverWritesIntoTheParentsImage) {
    CX11TestWindow window(20, 20, 160, 120);
    BindTo(window.Handle());
    offscreen = CreateOffscreen(CTestFormat::kYV12, 64, 48);
    ASSERT_NE(offscreen, nullptr);
    ASSERT_EQ(kivplat::VideoPortsHeld(), 1);
    ASSERT_EQ(DD_OK, WriteQuadrants(offscreen, CTestFormat::kYV12, kQuadrants));
    ASSERT_EQ(DD_OK, BlitWhole(offscreen, window.Handle()));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's connection is abandoned: lost until restored on a connection of ours.
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        if (offscreen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DDERR_SURFACELOST)
            _exit(1);
        if (primary->Restore() != DD_OK)
            _exit(2);
        if (offscreen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK)
            _exit(3);
        std::memset(d.lpSurface, 0xFF, std::size_t(d.lPitch) * d.dwHeight);
        offscreen->Unlock(nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's Lock calls";

    const int puts = kivplat::VideoPuts();
    ASSERT_EQ(DD_OK, BlitWhole(offscreen, window.Handle()));
    EXPECT_EQ(kivplat::VideoPuts(), puts + 1) << "the parent's port is its own still";
    ExpectQuadrants(window, 0, 0, 160, 120, kQuadrants, "the parent's picture after the child");
}

} // namespace
} // namespace kivtest
