// USER, GDI and kernel calls of the X11 layer against real windows.
#include "PlatformTest.h"

#include <chrono>
#include <cstdint>

using namespace kivtest;

namespace {

HWND NoWindow() { return reinterpret_cast<HWND>(std::uintptr_t(0x7FFFFFF0)); }

class CWindowCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureDisplay())
            KIVTEST_SKIP_OR_FAIL("no X display can be opened");
        kivplat::ClearFaults();
    }
    void TearDown() override { kivplat::ClearFaults(); }
};

TEST_F(CWindowCallsTest, RectanglesOfAWindowWithBorder) {
    CX11TestWindow window(30, 40, 100, 50, 0x000000, true, nullptr, 3);
    ASSERT_TRUE(window.Valid());
    RECT outer{}, client{};
    ASSERT_TRUE(GetWindowRect(window.Handle(), &outer));
    EXPECT_EQ(30, outer.left);
    EXPECT_EQ(40, outer.top);
    EXPECT_EQ(30 + 100 + 6, outer.right);
    EXPECT_EQ(40 + 50 + 6, outer.bottom);
    ASSERT_TRUE(GetClientRect(window.Handle(), &client));
    EXPECT_EQ(0, client.left);
    EXPECT_EQ(0, client.top);
    EXPECT_EQ(100, client.right);
    EXPECT_EQ(50, client.bottom);
}

TEST_F(CWindowCallsTest, HandlesThatNameNoWindowFail) {
    RECT rect;
    for (HWND handle : {HWND(nullptr), NoWindow(), reinterpret_cast<HWND>(~std::uintptr_t(0))}) {
        EXPECT_FALSE(IsWindow(handle));
        EXPECT_FALSE(GetWindowRect(handle, &rect));
        EXPECT_FALSE(GetClientRect(handle, &rect));
        EXPECT_EQ(nullptr, GetDC(handle));
        EXPECT_FALSE(InvalidateRect(handle, nullptr, TRUE));
    }
    CX11TestWindow window(0, 0, 10, 10);
    ASSERT_TRUE(window.Valid());
    EXPECT_TRUE(IsWindow(window.Handle()));
    EXPECT_FALSE(GetWindowRect(window.Handle(), nullptr));
}

TEST_F(CWindowCallsTest, FillRectPaintsTheBrushColourExactly) {
    CX11TestWindow window(50, 50, 80, 40, 0x0000FF);
    ASSERT_TRUE(window.Valid());
    HDC dc = GetDC(window.Handle());
    ASSERT_NE(nullptr, dc);
    HBRUSH brush = CreateSolidBrush(RGB(41, 44, 49));
    ASSERT_NE(nullptr, brush);
    RECT part{10, 5, 50, 30};
    EXPECT_NE(0, FillRect(dc, &part, brush));
    EXPECT_TRUE(Near(window.PixelAt(10, 5), 41, 44, 49, 0)) << ToString(window.PixelAt(10, 5));
    EXPECT_TRUE(Near(window.PixelAt(49, 29), 41, 44, 49, 0));
    EXPECT_TRUE(Near(window.PixelAt(50, 29), 0, 0, 255, 0)) << "right of the rectangle";
    EXPECT_TRUE(Near(window.PixelAt(10, 30), 0, 0, 255, 0)) << "below the rectangle";
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush)) << "a brush is deleted once";
    EXPECT_EQ(0, FillRect(dc, &part, brush)) << "a deleted brush paints nothing";
    EXPECT_EQ(0, ReleaseDC(NoWindow(), dc)) << "a device context belongs to its window";
    EXPECT_EQ(1, ReleaseDC(window.Handle(), dc));
    EXPECT_EQ(0, ReleaseDC(window.Handle(), dc)) << "and is given back once";
}

TEST_F(CWindowCallsTest, InvalidateRectErasesAndExposes) {
    CX11TestWindow window(60, 60, 40, 40, 0x00FF00);
    ASSERT_TRUE(window.Valid());
    HDC dc = GetDC(window.Handle());
    ASSERT_NE(nullptr, dc);
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 40, 40};
    ASSERT_NE(0, FillRect(dc, &all, brush));
    window.DrainEvents();

    RECT left{0, 0, 20, 40};
    EXPECT_TRUE(InvalidateRect(window.Handle(), &left, FALSE));
    EXPECT_TRUE(window.WaitForExpose(2000));
    EXPECT_TRUE(Near(window.PixelAt(5, 5), 255, 0, 0, 0)) << "without erase nothing is painted";

    EXPECT_TRUE(InvalidateRect(window.Handle(), &left, TRUE));
    EXPECT_TRUE(window.WaitForExpose(2000));
    EXPECT_TRUE(Near(window.PixelAt(5, 5), 0, 255, 0, 0)) << ToString(window.PixelAt(5, 5));
    EXPECT_TRUE(Near(window.PixelAt(30, 5), 255, 0, 0, 0)) << "outside the rectangle";

    EXPECT_TRUE(InvalidateRect(window.Handle(), nullptr, TRUE));
    EXPECT_TRUE(Near(window.PixelAt(30, 5), 0, 255, 0, 0)) << "null erases the whole area";
    DeleteObject(brush);
    ReleaseDC(window.Handle(), dc);
}

TEST_F(CWindowCallsTest, SleepWaitsAtLeastTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(20);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    Sleep(0); // gives up the processor and returns
}

} // namespace
