// SPDX-License-Identifier: MIT
#include "Picture.h"
#include "PixelConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>

using namespace kivplay;

TEST(PixelConvert, LimitedRangeAnchors)
{
    const struct {
        Rgb rgb;
        int y, u, v;
    } cases[] = {
        {{0, 0, 0}, 16, 128, 128},
        {{255, 255, 255}, 235, 128, 128},
        {{255, 0, 0}, 82, 90, 240},
        {{0, 0, 255}, 41, 240, 110},
    };
    for (const auto& c : cases) {
        std::uint8_t y, u, v;
        rgbToYuv(c.rgb, y, u, v);
        EXPECT_NEAR(y, c.y, 1);
        EXPECT_NEAR(u, c.u, 1);
        EXPECT_NEAR(v, c.v, 1);
        Rgb back = yuvToRgb(y, u, v);
        EXPECT_NEAR(back.r, c.rgb.r, 2);
        EXPECT_NEAR(back.g, c.rgb.g, 2);
        EXPECT_NEAR(back.b, c.rgb.b, 2);
    }
}

// A 3x3 picture: odd in both directions, so the last chroma column and row cover one pixel.
class OddI420 : public ::testing::Test {
protected:
    static constexpr int w = 3, h = 3;
    std::vector<std::uint8_t> i420 = std::vector<std::uint8_t>(9 + 4 + 4);
    void SetUp() override
    {
        std::iota(i420.begin(), i420.begin() + 9, 10);          // Y 10..18
        std::iota(i420.begin() + 9, i420.begin() + 13, 100);    // U 100..103
        std::iota(i420.begin() + 13, i420.end(), 200);          // V 200..203
    }
};

TEST_F(OddI420, Yv12PutsVBeforeU)
{
    std::vector<std::uint8_t> out(pictureBytes(PIXFMT_YV12, w, h));
    i420ToPlain(PIXFMT_YV12, packedI420(i420.data(), w, h), w, h, out.data());
    const std::vector<std::uint8_t> expected = {10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                200, 201, 202, 203, 100, 101, 102, 103};
    EXPECT_EQ(out, expected);
}

TEST_F(OddI420, Yuy2PacksPairsAndRepeatsTheLastPixelOfAnOddRow)
{
    std::vector<std::uint8_t> out(pictureBytes(PIXFMT_YUY2, w, h));
    ASSERT_EQ(out.size(), 3u * 8);
    i420ToPlain(PIXFMT_YUY2, packedI420(i420.data(), w, h), w, h, out.data());
    const std::vector<std::uint8_t> expected = {
        10, 100, 11, 200, 12, 101, 12, 201, // row 0, chroma row 0
        13, 100, 14, 200, 15, 101, 15, 201, // row 1 shares chroma row 0
        16, 102, 17, 202, 18, 103, 18, 203, // row 2, chroma row 1
    };
    EXPECT_EQ(out, expected);
}

TEST_F(OddI420, RgbIsBgrOrderedAndUsesEachPixelsChroma)
{
    std::vector<std::uint8_t> out(pictureBytes(PIXFMT_RGB, w, h));
    i420ToPlain(PIXFMT_RGB, packedI420(i420.data(), w, h), w, h, out.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (y / 2) * 2 + x / 2;
            Rgb want = yuvToRgb(i420[y * w + x], i420[9 + c], i420[13 + c]);
            const std::uint8_t* p = &out[(y * w + x) * 3];
            EXPECT_EQ(p[0], want.b);
            EXPECT_EQ(p[1], want.g);
            EXPECT_EQ(p[2], want.r);
        }
}

// The converter the player runs (libyuv where built with it) against the plain loops: on odd
// and even sizes, from planes with row strides wider than their rows (as a decoder's frames
// have), into a buffer with sentinel bytes behind the picture.
TEST(PixelConvert, FastPathMatchesThePlainLoops)
{
    const struct {
        enuPixFmt format;
        int tolerance; // libyuv's YUV-to-RGB rounds its own way; the rest is copying
    } formats[] = {{PIXFMT_I420, 0}, {PIXFMT_YV12, 0}, {PIXFMT_YUY2, 0}, {PIXFMT_RGB, 3}};
    const struct {
        int width, height;
    } sizes[] = {{64, 8}, {67, 5}, {1, 1}, {33, 2}};
    constexpr std::uint8_t sentinel = 0xA5;
    for (const auto& size : sizes) {
        const int w = size.width, h = size.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int strides[3] = {w + 19, cw + 7, cw + 13};
        std::vector<std::uint8_t> planes[3];
        const int rows[3] = {h, ch, ch};
        std::mt19937 random(static_cast<unsigned>(w * 31 + h));
        for (int p = 0; p < 3; ++p) {
            planes[p].resize(static_cast<std::size_t>(strides[p]) * rows[p]);
            for (std::uint8_t& b : planes[p])
                b = static_cast<std::uint8_t>(random());
        }
        const I420View view{{planes[0].data(), planes[1].data(), planes[2].data()},
                            {strides[0], strides[1], strides[2]}};
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(formatName(f.format)) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            const std::size_t bytes = pictureBytes(f.format, w, h);
            std::vector<std::uint8_t> plain(bytes), fast(bytes + 16, sentinel);
            i420ToPlain(f.format, view, w, h, plain.data());
            i420To(f.format, view, w, h, fast.data());
            int worst = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                worst = std::max(worst, std::abs(plain[i] - fast[i]));
            EXPECT_LE(worst, f.tolerance);
            EXPECT_EQ(std::vector<std::uint8_t>(fast.begin() + bytes, fast.end()),
                      std::vector<std::uint8_t>(16, sentinel))
                << "written past the picture";
        }
    }
}

TEST(PixelConvert, BgrToI420AveragesOnlyPixelsInsideThePicture)
{
    // 3x1: the second chroma sample covers one pixel only and must be that pixel's chroma.
    const std::uint8_t bgr[] = {0, 0, 255, 255, 0, 0, 0, 255, 0}; // red, blue, green
    std::vector<std::uint8_t> out(pictureBytes(PIXFMT_I420, 3, 1));
    bgrToI420(bgr, 3, 1, out.data());
    std::uint8_t y[3], u[3], v[3];
    rgbToYuv({255, 0, 0}, y[0], u[0], v[0]);
    rgbToYuv({0, 0, 255}, y[1], u[1], v[1]);
    rgbToYuv({0, 255, 0}, y[2], u[2], v[2]);
    EXPECT_EQ(out[0], y[0]);
    EXPECT_EQ(out[1], y[1]);
    EXPECT_EQ(out[2], y[2]);
    EXPECT_NEAR(out[3], (u[0] + u[1]) / 2, 1);
    EXPECT_EQ(out[4], u[2]);
    EXPECT_NEAR(out[5], (v[0] + v[1]) / 2, 1);
    EXPECT_EQ(out[6], v[2]);
}

TEST(PixelConvert, PlanarChromaResampledToI420)
{
    // 4x2 luma; 4:4:4 chroma averages 2x2 blocks, 4:2:2 averages row pairs.
    const std::uint8_t u444[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const std::uint8_t v444[8] = {1, 1, 1, 1, 3, 3, 9, 9};
    std::vector<std::uint8_t> u(2), v(2);
    resampleChroma(u444, v444, 4, 2, 4, 2, u.data(), v.data());
    EXPECT_EQ(u, (std::vector<std::uint8_t>{35, 55}));
    EXPECT_EQ(v, (std::vector<std::uint8_t>{2, 5}));

    const std::uint8_t u422[4] = {10, 20, 30, 41};
    const std::uint8_t v422[4] = {100, 100, 200, 200};
    resampleChroma(u422, v422, 4, 2, 2, 2, u.data(), v.data());
    EXPECT_EQ(u, (std::vector<std::uint8_t>{20, 31}));
    EXPECT_EQ(v, (std::vector<std::uint8_t>{150, 150}));
}
