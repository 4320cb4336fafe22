// SPDX-License-Identifier: MIT
#include "FrameSource.h"
#include "Picture.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kivplay;

namespace {

// The colour of one pixel of a packed picture, decoded independently of the converters'
// layout code.
Rgb pixelAt(enuPixFmt format, const std::vector<std::uint8_t>& pic, int w, int h, int x, int y)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
    case PIXFMT_RGB: {
        const std::uint8_t* p = &pic[(y * w + x) * 3];
        return Rgb{p[2], p[1], p[0]};
    }
    case PIXFMT_YUY2: {
        const std::uint8_t* pair = &pic[y * 4 * cw + (x / 2) * 4];
        return yuvToRgb(pair[(x % 2) * 2], pair[1], pair[3]);
    }
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        const std::size_t chroma = static_cast<std::size_t>(w) * h, c = (y / 2) * cw + x / 2;
        const std::size_t uAt = format == PIXFMT_I420 ? chroma : chroma + cw * ch;
        const std::size_t vAt = format == PIXFMT_I420 ? chroma + cw * ch : chroma;
        return yuvToRgb(pic[y * w + x], pic[uAt + c], pic[vAt + c]);
    }
    }
    return Rgb{0, 0, 0};
}

bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

} // namespace

class PatternInEachFormat : public ::testing::TestWithParam<enuPixFmt> {};

TEST_P(PatternInEachFormat, PatchesCarryTheirColourAcrossTheirWholeArea)
{
    const enuPixFmt format = GetParam();
    const int w = 322, h = 182; // not multiples of 8 or 6
    CTestPattern pattern(w, h, format);
    std::vector<std::uint8_t> pic(pictureBytes(format, w, h));
    pattern.render(7, pic.data());
    for (const PatternPatch& patch : patternPatches()) {
        // Centre and the corners of the inner 80%: the patch is solid, not just its centre.
        for (double fx : {-0.8, 0.0, 0.8})
            for (double fy : {-0.8, 0.0, 0.8}) {
                const int x = static_cast<int>((patch.centreX + fx * patch.halfWidth) * w);
                const int y = static_cast<int>((patch.centreY + fy * patch.halfHeight) * h);
                const Rgb got = pixelAt(format, pic, w, h, x, y);
                EXPECT_TRUE(near(got, patch.colour, 3))
                    << formatName(format) << " at " << x << "," << y << ": " << int(got.r) << ","
                    << int(got.g) << "," << int(got.b);
            }
    }
}

TEST_P(PatternInEachFormat, BarsScrollAndCounterChangesButPatchesStay)
{
    const enuPixFmt format = GetParam();
    const int w = 320, h = 180;
    CTestPattern pattern(w, h, format);
    std::vector<std::uint8_t> a(pictureBytes(format, w, h)), b(a.size());
    pattern.render(1, a.data());
    pattern.render(2, b.data());
    int barsChanged = 0, counterChanged = 0, restChanged = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb pa = pixelAt(format, a, w, h, x, y), pb = pixelAt(format, b, w, h, x, y);
            const bool changed = !near(pa, pb, 0);
            if (y < h * 0.42)
                barsChanged += changed;
            else if (y < h * 0.58)
                counterChanged += changed;
            else
                restChanged += changed;
        }
    EXPECT_GT(barsChanged, 0);
    EXPECT_GT(counterChanged, 0);
    EXPECT_EQ(restChanged, 0);

    // Rendering is a function of the frame number alone.
    std::vector<std::uint8_t> again(a.size());
    pattern.render(1, again.data());
    EXPECT_EQ(again, a);
}

INSTANTIATE_TEST_SUITE_P(, PatternInEachFormat,
                         ::testing::Values(PIXFMT_I420, PIXFMT_YV12, PIXFMT_YUY2, PIXFMT_RGB),
                         [](const ::testing::TestParamInfo<enuPixFmt>& info) {
                             return std::string(formatName(info.param));
                         });

TEST(PatternSource, TinyAndOddSizesFillExactlyOnePicture)
{
    for (auto size : {std::pair<int, int>{1, 1}, {3, 5}, {17, 9}, {64, 2}}) {
        for (enuPixFmt format : {PIXFMT_I420, PIXFMT_YV12, PIXFMT_YUY2, PIXFMT_RGB}) {
            auto source = openPatternSource(size.first, size.second);
            source->setFormat(format);
            Picture picture;
            std::string error;
            ASSERT_EQ(source->next(picture, error), ReadResult::Picture);
            EXPECT_EQ(picture.bytes.size(), pictureBytes(format, size.first, size.second));
        }
    }
}

TEST(PatternSource, TenSecondsAt25FpsThenRewinds)
{
    auto source = openPatternSource(64, 36);
    source->setFormat(PIXFMT_I420);
    Picture picture;
    std::string error;
    long long count = 0;
    std::uint32_t last = 0;
    while (source->next(picture, error) == ReadResult::Picture) {
        EXPECT_EQ(picture.timestampMs, count * 40);
        last = picture.timestampMs;
        ++count;
    }
    EXPECT_EQ(count, 250);
    EXPECT_EQ(last, 9960u);
    ASSERT_TRUE(source->rewind(error));
    ASSERT_EQ(source->next(picture, error), ReadResult::Picture);
    EXPECT_EQ(picture.timestampMs, 0u);
    EXPECT_DOUBLE_EQ(source->info().framesPerSecond, 25.0);
}
