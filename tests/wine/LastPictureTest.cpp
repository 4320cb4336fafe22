// SPDX-License-Identifier: MIT
// UnInit right after the last picture, as a player stops: the window must end in the
// background colour. Wine blits on its Direct3D command thread and a GDI paint does not wait
// for it, so without the renderer waiting for its last blit the picture could land on top.
#include "Pictures.h"
#include "Render.h"
#include "WineScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivtest;

namespace {

constexpr int kWidth = 64, kHeight = 48;

// Points spread over the window, its corners among them.
std::vector<POINT> Points(const RECT& r)
{
    std::vector<POINT> points;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            points.push_back(POINT{r.left + (r.right - r.left - 1) * i / 4,
                                   r.top + (r.bottom - r.top - 1) * j / 4});
    return points;
}

} // namespace

TEST(LastPicture, UnInitWithin30MsOfItLeavesTheBackground)
{
    ShowBackdrop();
    HWND window = CreateTopWindow(200, 150, 160, 120);
    ASSERT_NE(window, nullptr);
    PumpMessages(50);
    RECT r{};
    GetWindowRect(window, &r);
    const enuPixFmt codes[] = {PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2};
    std::vector<std::vector<std::uint8_t>> pictures;
    for (enuPixFmt code : codes)
        pictures.push_back(MakePicture(code, kWidth, kHeight, kPictureA));

    constexpr int kTries = 200;
    int covered = 0;
    std::string first;
    for (int i = 0; i < kTries; ++i) {
        const int format = i % 4;
        CRender render;
        ASSERT_EQ(render.Init(window, kWidth, kHeight, codes[format]), 0);
        const std::vector<std::uint8_t>& picture = pictures[format];
        for (int shown = 0; shown < 3; ++shown) {
            render.InputData(picture.data(), static_cast<unsigned>(picture.size()), nullptr);
            PumpMessages(10);
        }
        render.InputData(picture.data(), static_cast<unsigned>(picture.size()), nullptr);
        // 0 to 30 ms after the last picture, a different delay each try.
        const DWORD delay = static_cast<DWORD>((i * 7) % 31);
        if (delay > 0)
            Sleep(delay);
        render.UnInit();
        PumpMessages(120);

        const ScreenShot shot(r);
        ASSERT_TRUE(shot.Valid()) << "the screen could not be read back";
        for (POINT p : Points(r)) {
            const Rgb seen = shot.At(p.x, p.y);
            if (!Near(seen, kClearColour, 0)) {
                if (covered == 0)
                    first = "try " + std::to_string(i) + " (format " + std::to_string(format) +
                            ", " + std::to_string(delay) + " ms): " + Describe(seen) + " at (" +
                            std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
                ++covered;
                break;
            }
        }
    }
    EXPECT_EQ(covered, 0) << "of " << kTries << " tries left something over the background; first "
                          << first;
    DestroyWindow(window);
}
