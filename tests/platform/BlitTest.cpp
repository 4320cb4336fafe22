// SPDX-License-Identifier: MIT
// Blits of the X11 layer into real windows, read back from the server.
#include "PlatformTest.h"

#include <sstream>
#include <tuple>

using namespace kivtest;

namespace {

// Magenta: no quadrant colour, so that a pixel the blit should not touch shows as such.
constexpr std::uint32_t kBackground = 0xFF00FF;

struct CBlitCase {
    CTestFormat format;
    bool sharedMemory;
    bool memoryFiles = true; // with shared memory: memory files, or System V segments
};

std::string CaseName(const ::testing::TestParamInfo<CBlitCase>& info) {
    return std::string(Name(info.param.format)) +
           (!info.param.sharedMemory ? "_Plain" : info.param.memoryFiles ? "_Shm" : "_ShmSysV");
}

class CBlitTest : public CDirectDrawTest, public ::testing::WithParamInterface<CBlitCase> {
protected:
    void SetUp() override {
        CDirectDrawTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        kivplat::AllowSharedMemory(GetParam().sharedMemory);
        kivplat::AllowMemoryFiles(GetParam().memoryFiles);
    }
    void TearDown() override {
        kivplat::AllowMemoryFiles(true);
        CDirectDrawTest::TearDown();
    }
    // Binds the primary surface to `window` and fills a new off-screen surface of the case's
    // format with the quadrant picture.
    void PrepareQuadrants(const CX11TestWindow& window, DWORD width, DWORD height) {
        ASSERT_TRUE(window.Valid());
        BindTo(window.Handle());
        offscreen = CreateOffscreen(GetParam().format, width, height);
        ASSERT_NE(nullptr, offscreen);
        ASSERT_EQ(DD_OK, WriteQuadrants(offscreen, GetParam().format, kQuadrants));
    }
};

TEST_P(CBlitTest, PictureFillsTheWindowStretched) {
    // Odd window sizes against an even picture: scaling in each direction independently.
    CX11TestWindow window(40, 30, 301, 157, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 64, 32));
    RECT destination = WindowRect(window.Handle());
    RECT source{0, 0, 64, 32};
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, &source, DDBLT_WAIT, nullptr));
    ExpectQuadrants(window, 0, 0, 301, 157, kQuadrants, "whole window");
    // The corners belong to the picture too, not to the background.
    EXPECT_FALSE(Near(window.PixelAt(0, 0), 255, 0, 255, 40));
    EXPECT_FALSE(Near(window.PixelAt(300, 156), 255, 0, 255, 40));
}

TEST_P(CBlitTest, PictureOfTheWindowsSizeIsShownAsItIs) {
    // No scaling: the layer converts straight from the surface, honouring its pitch. Quadrant
    // edges at even positions, so that no chroma sample straddles two quadrants.
    CX11TestWindow window(70, 20, 68, 36, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 68, 36));
    RECT destination = WindowRect(window.Handle());
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(window, 0, 0, 68, 36, kQuadrants, "one to one");
    // Right at the edges, where a sheared or shifted picture shows first.
    const struct {
        int x, y;
        const CTestColour& colour;
    } edges[] = {{33, 0, kRed}, {34, 0, kBlue}, {0, 17, kRed}, {0, 18, kGreen},
                 {67, 17, kBlue}, {67, 18, kWhite}, {67, 35, kWhite}, {33, 35, kGreen}};
    for (const auto& e : edges)
        EXPECT_TRUE(Near(window.PixelAt(e.x, e.y), e.colour.r, e.colour.g, e.colour.b, 6))
            << "(" << e.x << ", " << e.y << ") shows " << ToString(window.PixelAt(e.x, e.y));
}

TEST_P(CBlitTest, DestinationIsPlacedInRootCoordinates) {
    CX11TestWindow window(100, 50, 200, 120, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 32, 16));
    // 120 x 60 at (20, 10) inside the window.
    RECT destination{100 + 20, 50 + 10, 100 + 140, 50 + 70};
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(window, 20, 10, 120, 60, kQuadrants, "placed");
    for (auto [x, y] : {std::pair{10, 5}, {19, 40}, {145, 40}, {60, 75}, {199, 119}})
        EXPECT_TRUE(Near(window.PixelAt(x, y), 255, 0, 255, 0))
            << "(" << x << ", " << y << ") outside the destination shows "
            << ToString(window.PixelAt(x, y));
}

TEST_P(CBlitTest, DestinationPartlyOutsideIsCutByTheWindow) {
    CX11TestWindow window(200, 100, 160, 100, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 32, 16));
    // 200 x 120 starting 100 left of and 40 above the window: the window shows the right part
    // of the top half (blue) and of the bottom half (white).
    RECT destination{100, 60, 300, 180};
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_TRUE(Near(window.PixelAt(50, 5), kBlue.r, kBlue.g, kBlue.b, 6))
        << ToString(window.PixelAt(50, 5));
    EXPECT_TRUE(Near(window.PixelAt(50, 60), kWhite.r, kWhite.g, kWhite.b, 6))
        << ToString(window.PixelAt(50, 60));
    EXPECT_TRUE(Near(window.PixelAt(150, 60), 255, 0, 255, 0)) << "right of the destination";
    // Entirely outside: nothing to draw, and not an error.
    RECT away{2000, 2000, 2100, 2100};
    EXPECT_EQ(DD_OK, primary->Blt(&away, offscreen, nullptr, DDBLT_WAIT, nullptr));
}

TEST_P(CBlitTest, SourceRectangleSelectsPartOfTheSurface) {
    CX11TestWindow window(10, 10, 80, 40, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 64, 32));
    RECT destination = WindowRect(window.Handle());
    RECT bottomRight{32, 16, 64, 32};
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, &bottomRight, DDBLT_WAIT, nullptr));
    for (auto [x, y] : {std::pair{10, 10}, {70, 30}, {40, 20}})
        EXPECT_TRUE(Near(window.PixelAt(x, y), kWhite.r, kWhite.g, kWhite.b, 6))
            << "(" << x << ", " << y << ") " << ToString(window.PixelAt(x, y));
}

TEST_P(CBlitTest, FollowsAWindowThatMovedAndGrew) {
    CX11TestWindow window(30, 30, 100, 60, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 32, 16));
    RECT first = WindowRect(window.Handle());
    ASSERT_EQ(DD_OK, primary->Blt(&first, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ASSERT_TRUE(window.Move(300, 200));
    ASSERT_TRUE(window.Resize(240, 130));
    RECT second = WindowRect(window.Handle());
    EXPECT_EQ(300, second.left);
    ASSERT_EQ(DD_OK, primary->Blt(&second, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(window, 0, 0, 240, 130, kQuadrants, "after move and resize");
}

// The same root rectangle twice while the window moved in between: the second blit must place
// the picture by where the window is now, not where the first one found it.
TEST_P(CBlitTest, SameDestinationOnAMovedWindowIsPlacedByTheWindowNow) {
    CX11TestWindow window(100, 100, 200, 120, kBackground);
    ASSERT_NO_FATAL_FAILURE(PrepareQuadrants(window, 32, 16));
    RECT destination{100 + 20, 100 + 10, 100 + 140, 100 + 70}; // 120 x 60 at (20, 10)
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ASSERT_TRUE(window.Move(90, 95));
    ASSERT_TRUE(window.Fill(0, 0, 200, 120, kBackground));
    window.DrainEvents();
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    // Now (30, 15) inside the window.
    ExpectQuadrants(window, 30, 15, 120, 60, kQuadrants, "after the window moved");
    // A picture drawn where the window no longer was would leave a part of it behind: what the
    // blit cleared there must be the window's background, and the host told to paint it.
    for (auto [x, y] : {std::pair{25, 40}, {60, 12}, {155, 40}, {60, 79}})
        EXPECT_TRUE(Near(window.PixelAt(x, y), 255, 0, 255, 0))
            << "(" << x << ", " << y << ") outside the destination shows "
            << ToString(window.PixelAt(x, y));
    EXPECT_TRUE(window.WaitForExpose(1000)) << "no expose for what the blit cleared";
}

INSTANTIATE_TEST_SUITE_P(Formats, CBlitTest,
                         ::testing::Values(CBlitCase{CTestFormat::kYV12, true},
                                           CBlitCase{CTestFormat::kYUY2, true},
                                           CBlitCase{CTestFormat::kRgbMasks, true},
                                           CBlitCase{CTestFormat::kBgrMasks, true},
                                           CBlitCase{CTestFormat::kYV12, true, false},
                                           CBlitCase{CTestFormat::kRgbMasks, true, false},
                                           CBlitCase{CTestFormat::kYV12, false},
                                           CBlitCase{CTestFormat::kYUY2, false},
                                           CBlitCase{CTestFormat::kRgbMasks, false},
                                           CBlitCase{CTestFormat::kBgrMasks, false}),
                         CaseName);

class CBlitFailureTest : public CDirectDrawTest {};

TEST_F(CBlitFailureTest, LimitedRangeBlackAndWhite) {
    // Full-range conversion would show Y 16 as (16, 16, 16) and Y 235 as (235, 235, 235).
    CX11TestWindow window(0, 0, 64, 32, kBackground);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    offscreen = CreateOffscreen(CTestFormat::kYV12, 64, 32);
    ASSERT_NE(nullptr, offscreen);
    const CQuadrants blackWhite{{kBlack, kWhite, kWhite, kBlack}};
    ASSERT_EQ(DD_OK, WriteQuadrants(offscreen, CTestFormat::kYV12, blackWhite));
    RECT destination = WindowRect(window.Handle());
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_TRUE(Near(window.PixelAt(10, 5), 0, 0, 0, 2)) << ToString(window.PixelAt(10, 5));
    EXPECT_TRUE(Near(window.PixelAt(50, 5), 255, 255, 255, 2)) << ToString(window.PixelAt(50, 5));
}

TEST_F(CBlitFailureTest, DestroyedWindowFailsWithoutHarm) {
    auto window = std::make_unique<CX11TestWindow>(20, 20, 80, 60, kBackground);
    ASSERT_TRUE(window->Valid());
    const HWND handle = window->Handle();
    BindTo(handle);
    offscreen = CreateOffscreen(CTestFormat::kYV12, 32, 16);
    ASSERT_NE(nullptr, offscreen);
    RECT destination = WindowRect(handle);
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ASSERT_TRUE(window->Destroy());
    const HRESULT result = primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr);
    EXPECT_TRUE(FAILED(result));
    EXPECT_NE(DDERR_SURFACELOST, result) << "the connection is fine; only the window is gone";
    EXPECT_FALSE(IsWindow(handle));
    RECT rect;
    EXPECT_FALSE(GetWindowRect(handle, &rect));
    // The surfaces keep working for a window that exists.
    CX11TestWindow other(20, 20, 80, 60, kBackground);
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(DD_OK, clipper->SetHWnd(0, other.Handle()));
    ASSERT_EQ(DD_OK, WriteQuadrants(offscreen, CTestFormat::kYV12, kQuadrants));
    destination = WindowRect(other.Handle());
    EXPECT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(other, 0, 0, 80, 60, kQuadrants, "next window");
}

TEST_F(CBlitFailureTest, PrimaryWithoutClipperHasNoClipList) {
    DDSURFACEDESC2 d = PrimaryDescription();
    ASSERT_EQ(DD_OK, directDraw->CreateSurface(&d, &primary, nullptr));
    offscreen = CreateOffscreen(CTestFormat::kYUY2, 32, 16);
    ASSERT_NE(nullptr, offscreen);
    RECT destination{0, 0, 32, 16};
    EXPECT_EQ(DDERR_NOCLIPLIST, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    ASSERT_EQ(DD_OK, directDraw->CreateClipper(0, &clipper, nullptr));
    ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
    EXPECT_EQ(DDERR_NOCLIPLIST, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr))
        << "a clipper bound to no window clips everything away";
    ASSERT_EQ(DD_OK, primary->SetClipper(nullptr));
}

TEST_F(CBlitFailureTest, RefusesBadBlits) {
    CX11TestWindow window(0, 0, 40, 40, kBackground);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    offscreen = CreateOffscreen(CTestFormat::kRgbMasks, 16, 16);
    ASSERT_NE(nullptr, offscreen);
    RECT destination{0, 0, 40, 40};
    RECT tooLarge{0, 0, 17, 16};
    RECT inverted{10, 0, 5, 16};
    EXPECT_EQ(DDERR_INVALIDPARAMS, primary->Blt(&destination, offscreen, &tooLarge, DDBLT_WAIT, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, primary->Blt(&destination, offscreen, &inverted, DDBLT_WAIT, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, primary->Blt(&inverted, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, primary->Blt(&destination, nullptr, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_EQ(DDERR_UNSUPPORTED, offscreen->Blt(&destination, primary, nullptr, DDBLT_WAIT, nullptr));
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(DD_OK, offscreen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(DDERR_SURFACEBUSY, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr))
        << "a locked source is being written";
    ASSERT_EQ(DD_OK, offscreen->Unlock(nullptr));
    EXPECT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
}

TEST_F(CBlitFailureTest, CoveredPartsAreLeftToTheWindowOnTop) {
    CX11TestWindow below(400, 300, 200, 100, kBackground);
    ASSERT_TRUE(below.Valid());
    CX11TestWindow above(500, 300, 100, 100, 0x00FFFF);
    ASSERT_TRUE(above.Valid());
    ASSERT_TRUE(above.Raise());
    BindTo(below.Handle());
    offscreen = CreateOffscreen(CTestFormat::kYUY2, 32, 16);
    ASSERT_NE(nullptr, offscreen);
    const CQuadrants red{{kRed, kRed, kRed, kRed}};
    ASSERT_EQ(DD_OK, WriteQuadrants(offscreen, CTestFormat::kYUY2, red));
    RECT destination = WindowRect(below.Handle());
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    const std::vector<CRgb> screen = CX11TestWindow::ReadRoot(400, 350, 200, 1);
    ASSERT_EQ(200u, screen.size());
    EXPECT_TRUE(Near(screen[50], 255, 0, 0, 6)) << "visible part: " << ToString(screen[50]);
    EXPECT_TRUE(Near(screen[150], 0, 255, 255, 0)) << "covered part: " << ToString(screen[150]);
}

} // namespace
