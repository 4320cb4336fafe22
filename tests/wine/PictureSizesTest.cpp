// SPDX-License-Identifier: MIT
// YV12 and I420 pictures of many sizes through the real DLL, read back from the screen: widths
// 1-40 and 64-136, heights 1-20 and 40-52, a flat picture and a gradient, each shown at its own
// size and stretched to three times it. Many windows share one batch, each with its own
// renderer, so a batch costs one round of pictures and one screen read.
//
// Wine's OpenGL renderer lays the surface's chroma rows out by the surface's height, and reads
// a surface whose height is not a multiple of 4, or is 4, with its chroma rows in the wrong
// places (docs/windows.md, "Pictures and memory under Wine"). For those heights only the luma
// of every pixel is checked; for the others the whole colour is.
#include "Render.h"
#include "WineScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kivtest;

namespace {

struct PictureSize {
    int width, height;
};

// Flat RGB(40, 200, 200) in BT.601 full range, the colour the fault was first seen in.
constexpr int kFlatY = 152, kFlatCb = 155, kFlatCr = 48;

struct Sample {
    int y, cb, cr;
};

// The gradient's luma runs along both axes, its chroma only down the picture: Wine takes every
// odd chroma row from half the surface's width instead of half its pitch, so with a pitch wider
// than the picture that row is shifted sideways by up to 3 samples, which the renderer cannot
// mend (docs/windows.md). Ranges stay well inside what converts to RGB without clipping. The
// chroma changes little from one row to the next, as in pictures a display interpolates.
Sample GradientAt(int x, int y, PictureSize s)
{
    const int ch = (s.height + 1) / 2;
    const int k = y / 2;
    const int luma = 60 + 130 * (x + y) / std::max(1, s.width + s.height - 2);
    // At most 6 a chroma row: a display may interpolate chroma between its sample rows.
    const int chroma = ch > 1 ? std::min(56 * k / (ch - 1), 6 * k) : 0;
    return Sample{luma, 100 + chroma, 156 - chroma};
}

Sample SampleAt(bool gradient, int x, int y, PictureSize s)
{
    return gradient ? GradientAt(x, y, s) : Sample{kFlatY, kFlatCb, kFlatCr};
}

std::vector<std::uint8_t> MakePlanar(enuPixFmt code, PictureSize s, bool gradient)
{
    const int w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> bytes(static_cast<size_t>(w) * h + 2u * cw * ch);
    std::uint8_t* luma = bytes.data();
    std::uint8_t* first = luma + static_cast<size_t>(w) * h;
    std::uint8_t* second = first + static_cast<size_t>(cw) * ch;
    std::uint8_t* cb = code == PIXFMT_I420 ? first : second;
    std::uint8_t* cr = code == PIXFMT_I420 ? second : first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            luma[y * w + x] = static_cast<std::uint8_t>(SampleAt(gradient, x, y, s).y);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const Sample c = SampleAt(gradient, 2 * x, std::min(2 * y, h - 1), s);
            cb[y * cw + x] = static_cast<std::uint8_t>(c.cb);
            cr[y * cw + x] = static_cast<std::uint8_t>(c.cr);
        }
    return bytes;
}

int ToChannel(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

Rgb ToRgb(Sample s)
{
    return Rgb{ToChannel(s.y + 1.402 * (s.cr - 128)),
               ToChannel(s.y - 0.344136 * (s.cb - 128) - 0.714136 * (s.cr - 128)),
               ToChannel(s.y + 1.772 * (s.cb - 128))};
}

int Luma(Rgb c) { return ToChannel(0.299 * c.r + 0.587 * c.g + 0.114 * c.b); }

// A channel at its limit hides how far the colour went past it, and with it the luma: where
// Wine reads chroma from the wrong place the gradient's darkest corner clips.
bool Clipped(Rgb c)
{
    return c.r <= 0 || c.g <= 0 || c.b <= 0 || c.r >= 255 || c.g >= 255 || c.b >= 255;
}

// Heights whose chroma Wine's renderer reads where DirectDraw puts it (found by reading a
// surface written directly, without the renderer: tests/wine/Yv12LayoutProbe.cpp).
bool WineReadsChromaRight(int height) { return height % 4 == 0 && height >= 8; }

struct Shown {
    PictureSize size;
    int scale;
    HWND window;
    RECT place;
    std::unique_ptr<CRender> render;
    std::vector<std::uint8_t> pictures[2]; // flat, gradient
};

// Places windows left to right, top to bottom, on the screen; false when the next does not fit.
class Shelf {
public:
    bool Place(int width, int height, RECT* place)
    {
        const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
        const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
        if (x + width + kGap > screenWidth) {
            x = kGap;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        if (y + height + kGap > screenHeight || width + 2 * kGap > screenWidth)
            return false;
        *place = RECT{x, y, x + width, y + height};
        x += width + kGap;
        rowHeight = std::max(rowHeight, height);
        return true;
    }

private:
    static constexpr int kGap = 6;
    int x = kGap, y = kGap, rowHeight = 0;
};

struct Case {
    PictureSize size;
    int scale;
};

// What one shown picture got wrong, at most a few lines of it.
struct Faults {
    int count = 0;
    std::string first;
    void Add(const std::string& what)
    {
        if (count++ < 3)
            first += "\n  " + what;
    }
};

// About 24 positions from 0 to n - 1, the first and the last always among them.
std::vector<int> Positions(int n)
{
    std::vector<int> at;
    const int step = std::max(1, n / 24);
    for (int i = 0; i < n - 1; i += step)
        at.push_back(i);
    at.push_back(n - 1);
    return at;
}

void Check(const Shown& s, const ScreenShot& shot, bool gradient, Faults* faults)
{
    const PictureSize p = s.size;
    const bool colour = WineReadsChromaRight(p.height);
    for (int y : Positions(p.height)) {
        for (int x : Positions(p.width)) {
            // The centre of the source pixel on the screen: exact at scale 1 and 3.
            const int sx = s.place.left + x * s.scale + s.scale / 2;
            const int sy = s.place.top + y * s.scale + s.scale / 2;
            const Sample expected = SampleAt(gradient, x, y, p);
            const Rgb seen = shot.At(sx, sy);
            const Rgb want = ToRgb(expected);
            // Stretched, the filtering blends the chroma rows next to each other, and at the
            // picture's top and bottom rows those of the opposite edge (Wine wraps there).
            const bool edgeRow = s.scale > 1 && (y < 2 || y >= p.height - 2);
            char text[200];
            if (colour && !edgeRow && !Near(seen, want, 16)) {
                std::snprintf(text, sizeof text, "pixel (%d, %d): saw %s, expected %s", x, y,
                              Describe(seen).c_str(), Describe(want).c_str());
                faults->Add(text);
            } else if (!Clipped(seen) && std::abs(Luma(seen) - expected.y) > 8) {
                std::snprintf(text, sizeof text, "pixel (%d, %d): saw %s, luma %d, expected %d",
                              x, y, Describe(seen).c_str(), Luma(seen), expected.y);
                faults->Add(text);
            }
        }
    }
}

// Shows every case as `code`, in as few batches as fit on the screen: the flat picture, read
// back, then the gradient, read back, through the same renderer.
void ShowAndCheck(enuPixFmt code, const std::vector<Case>& cases)
{
    constexpr size_t kBatch = 32; // renderers alive at once
    size_t next = 0;
    while (next < cases.size()) {
        std::vector<Shown> batch;
        Shelf shelf;
        while (next < cases.size() && batch.size() < kBatch) {
            const Case& c = cases[next];
            RECT place;
            if (!shelf.Place(c.size.width * c.scale, c.size.height * c.scale, &place))
                break;
            Shown s;
            s.size = c.size;
            s.scale = c.scale;
            s.place = place;
            s.window = CreateTopWindow(place.left, place.top, place.right - place.left,
                                       place.bottom - place.top);
            s.render.reset(new CRender);
            s.pictures[0] = MakePlanar(code, c.size, false);
            s.pictures[1] = MakePlanar(code, c.size, true);
            batch.push_back(std::move(s));
            ++next;
        }
        ASSERT_FALSE(batch.empty()) << "a case does not fit on the screen";
        PumpMessages(50);
        for (Shown& s : batch)
            ASSERT_EQ(s.render->Init(s.window, s.size.width, s.size.height, code), 0)
                << s.size.width << "x" << s.size.height;
        for (int gradient = 0; gradient < 2; ++gradient) {
            for (int round = 0; round < 6; ++round) {
                for (Shown& s : batch)
                    s.render->InputData(s.pictures[gradient].data(),
                                        static_cast<unsigned>(s.pictures[gradient].size()),
                                        nullptr);
                PumpMessages(30);
            }
            const ScreenShot shot(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN),
                                       GetSystemMetrics(SM_CYSCREEN)});
            ASSERT_TRUE(shot.Valid()) << "the screen could not be read back";
            for (const Shown& s : batch) {
                Faults faults;
                Check(s, shot, gradient != 0, &faults);
                EXPECT_EQ(faults.count, 0)
                    << (gradient != 0 ? "gradient " : "flat ") << s.size.width << "x"
                    << s.size.height << " at scale " << s.scale
                    << (WineReadsChromaRight(s.size.height) ? "" : " (luma only)")
                    << faults.first;
            }
        }
        for (Shown& s : batch) {
            s.render.reset();
            DestroyWindow(s.window);
        }
        PumpMessages(30);
    }
}

std::vector<Case> Cases()
{
    // Every width at a height Wine reads right; every height at a width equal to Wine's pitch
    // (64) and at one 2 narrower than it (30, pitch 32). Stretched: the narrow widths and every
    // height at width 30.
    std::vector<Case> cases;
    for (int w = 1; w <= 136; w = w == 40 ? 64 : w + 1) {
        cases.push_back({{w, 48}, 1});
        if (w <= 40)
            cases.push_back({{w, 48}, 3});
    }
    for (int h = 1; h <= 52; h = h == 20 ? 40 : h + 1) {
        cases.push_back({{64, h}, 1});
        cases.push_back({{30, h}, 1});
        cases.push_back({{30, h}, 3});
    }
    return cases;
}

class PictureSizes : public ::testing::TestWithParam<enuPixFmt> {
protected:
    void SetUp() override { ShowBackdrop(); }
};

} // namespace

TEST_P(PictureSizes, EverySizeShowsItsColours)
{
    ShowAndCheck(GetParam(), Cases());
}

INSTANTIATE_TEST_SUITE_P(Planar, PictureSizes, ::testing::Values(PIXFMT_I420, PIXFMT_YV12),
                         [](const ::testing::TestParamInfo<enuPixFmt>& info) {
                             return std::string(info.param == PIXFMT_I420 ? "I420" : "YV12");
                         });
