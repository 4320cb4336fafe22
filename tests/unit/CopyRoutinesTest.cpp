// SPDX-License-Identifier: MIT
// The copy routines byte for byte: every byte of the surface is checked, so a byte written
// into the padding behind a row (but where CopyYV12 fills it on purpose), or behind the last
// plane, shows as a changed sentinel.
#include "PixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint8_t kSentinel = 0xEE;

// A picture in the staging layout with a distinct value in every byte: the plane in the high
// bits, the offset in the low ones, so a byte copied from the wrong place cannot pass.
struct Picture {
    std::vector<std::uint8_t> bytes;
    PlaneSet planes = {};
};

Picture MakePlanarPicture(std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    Picture p;
    const std::size_t ySize = std::size_t(width) * height, cSize = std::size_t(cw) * ch;
    p.bytes.resize(ySize + 2 * cSize + 1);
    for (std::size_t i = 0; i < ySize; ++i)
        p.bytes[i] = static_cast<std::uint8_t>(0x00 + (i % 0x50));
    for (std::size_t i = 0; i < cSize; ++i) {
        p.bytes[ySize + i] = static_cast<std::uint8_t>(0x60 + i % 0x40);         // Cb
        p.bytes[ySize + cSize + i] = static_cast<std::uint8_t>(0xA0 + i % 0x40); // Cr
    }
    p.planes.plane[0] = p.bytes.data();
    p.planes.plane[1] = p.bytes.data() + ySize;
    p.planes.plane[2] = p.bytes.data() + ySize + cSize;
    p.planes.stride[0] = static_cast<std::int32_t>(width);
    p.planes.stride[1] = p.planes.stride[2] = static_cast<std::int32_t>(cw);
    return p;
}

Picture MakePackedPicture(std::uint32_t rowBytes, std::uint32_t height)
{
    Picture p;
    p.bytes.resize(std::size_t(rowBytes) * height + 1);
    for (std::size_t i = 0; i < p.bytes.size(); ++i)
        p.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    p.planes.plane[0] = p.bytes.data();
    p.planes.stride[0] = static_cast<std::int32_t>(rowBytes);
    return p;
}

// Expected surface, written the plain way from the surface format's definition.
std::vector<std::uint8_t> ExpectedYV12(const Picture& p, std::uint32_t w, std::uint32_t h,
                                       std::int32_t pitch, std::size_t surfaceBytes)
{
    std::vector<std::uint8_t> s(surfaceBytes, kSentinel);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            s[y * pitch + x] = p.planes.plane[0][y * p.planes.stride[0] + x];
    const std::uint32_t hc = h / 2, wc = w / 2;
    const std::int32_t pc = pitch / 2;
    const std::size_t cr = std::size_t(h) * pitch, cb = cr + std::size_t(hc) * pc;
    for (std::uint32_t y = 0; y < hc; ++y)
        for (std::uint32_t x = 0; x < wc; ++x) {
            s[cr + y * pc + x] = p.planes.plane[2][y * p.planes.stride[2] + x];
            s[cb + y * pc + x] = p.planes.plane[1][y * p.planes.stride[1] + x];
        }
    // Behind each even chroma row, up to half the pitch: the picture's next chroma row from its
    // start, its last sample repeated once it runs out; without a next row, the row's own last
    // sample. A reader taking the odd row from half the width finds its colours there.
    const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (std::uint32_t y = 0; cw > 0 && y < hc; y += 2)
        for (std::int32_t x = std::int32_t(wc); x < pc; ++x) {
            const std::uint32_t i = std::uint32_t(x) - wc;
            const bool next = y + 1 < ch;
            const std::uint32_t row = next ? y + 1 : y;
            const std::uint32_t column = next ? std::min(i, cw - 1) : cw - 1;
            s[cr + y * pc + x] = p.planes.plane[2][row * p.planes.stride[2] + column];
            s[cb + y * pc + x] = p.planes.plane[1][row * p.planes.stride[1] + column];
        }
    return s;
}

struct SurfaceCase {
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t pitch;
};

std::string CaseName(const SurfaceCase& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_pitch" +
           std::to_string(c.pitch);
}

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << CaseName(c); }

class CopyYV12Test : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(CopyYV12Test, WritesEveryPlaneAndNothingElse)
{
    const auto [w, h, pitch] = GetParam();
    const Picture picture = MakePlanarPicture(w, h);
    // Room for a whole surface and then some, to catch writes past the last chroma row.
    const std::size_t surfaceBytes = std::size_t(pitch) * (h + h / 2 + 2) + 64;
    std::vector<std::uint8_t> surface(surfaceBytes, kSentinel);

    CopyYV12(surface.data(), &picture.planes, w, h, pitch);

    EXPECT_EQ(surface, ExpectedYV12(picture, w, h, pitch, surfaceBytes));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyYV12Test,
                         ::testing::Values(SurfaceCase{6, 4, 6}, SurfaceCase{6, 4, 16},
                                           SurfaceCase{5, 3, 5}, SurfaceCase{5, 3, 12},
                                           SurfaceCase{7, 5, 9}, SurfaceCase{4, 1, 8},
                                           SurfaceCase{1, 2, 4}, SurfaceCase{0, 4, 8},
                                           SurfaceCase{6, 0, 8}, SurfaceCase{64, 8, 128},
                                           // pitches as Wine gives them: the width rounded up
                                           // to 8, padding shorter and longer than a chroma row
                                           SurfaceCase{2, 6, 8}, SurfaceCase{30, 10, 32},
                                           SurfaceCase{37, 7, 40}, SurfaceCase{6, 3, 8},
                                           SurfaceCase{1, 3, 8}),
                         [](const auto& info) { return CaseName(info.param); });

// The odd-size case worked by hand: only the first 2 of 3 chroma columns and the first of 2
// chroma rows reach the surface as its chroma, and Cb starts one chroma row after Cr. The
// 2 bytes of padding behind the one (even) chroma row, up to half the pitch, hold the start
// of the picture's second chroma row.
TEST(CopyYV12, OddPictureLosesLastChromaColumnAndRow)
{
    const Picture picture = MakePlanarPicture(5, 3); // Cb 0x60.., Cr 0xA0.., 3x2 each
    std::vector<std::uint8_t> surface(8 * 3 + 2 * 4 + 8, kSentinel);

    CopyYV12(surface.data(), &picture.planes, 5, 3, 8);

    const std::uint8_t* cr = surface.data() + 3 * 8;
    EXPECT_EQ(cr[0], 0xA0);
    EXPECT_EQ(cr[1], 0xA1);
    EXPECT_EQ(cr[2], 0xA3); // padding: the second row's first two samples
    EXPECT_EQ(cr[3], 0xA4);
    const std::uint8_t* cb = cr + 4; // one chroma row, half the pitch
    EXPECT_EQ(cb[0], 0x60);
    EXPECT_EQ(cb[1], 0x61);
    EXPECT_EQ(cb[2], 0x63);
    EXPECT_EQ(cb[3], 0x64);
    EXPECT_EQ(cb[4], kSentinel); // no second chroma row
}

TEST(CopyYV12, HeightOneWritesOneLumaRowAndNoChroma)
{
    const Picture picture = MakePlanarPicture(4, 1);
    std::vector<std::uint8_t> surface(64, kSentinel);

    CopyYV12(surface.data(), &picture.planes, 4, 1, 8);

    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(surface[x], picture.bytes[x]);
    for (std::size_t i = 4; i < surface.size(); ++i)
        ASSERT_EQ(surface[i], kSentinel) << "byte " << i;
}

class CopyYUY2Test : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(CopyYUY2Test, CopiesTwoBytesAPixelOfEachRow)
{
    const auto [w, h, pitch] = GetParam();
    const std::uint32_t stride = 4 * ((w + 1) / 2);
    const Picture picture = MakePackedPicture(stride, h);
    std::vector<std::uint8_t> surface(std::size_t(pitch) * (h + 1) + 16, kSentinel);

    CopyYUY2(surface.data(), &picture.planes, w, h, pitch);

    std::vector<std::uint8_t> expected(surface.size(), kSentinel);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < 2 * w; ++x)
            expected[y * pitch + x] = picture.bytes[y * stride + x];
    EXPECT_EQ(surface, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyYUY2Test,
                         ::testing::Values(SurfaceCase{6, 4, 12}, SurfaceCase{6, 4, 20},
                                           SurfaceCase{5, 3, 10}, SurfaceCase{5, 3, 16},
                                           SurfaceCase{1, 1, 4}, SurfaceCase{0, 3, 8},
                                           SurfaceCase{4, 0, 8}),
                         [](const auto& info) { return CaseName(info.param); });

class ExpandRGBTest : public ::testing::TestWithParam<SurfaceCase> {};

// Widths around the four- and sixteen-pixel steps, so every fast part and every tail shows.
TEST_P(ExpandRGBTest, WidensEachPixelWithAZeroTopByte)
{
    const auto [w, h, pitch] = GetParam();
    const Picture picture = MakePackedPicture(3 * w, h);
    const std::int32_t rowStep = pitch & ~3;
    std::vector<std::uint8_t> surface(std::size_t(pitch) * (h + 1) + 16, kSentinel);

    ExpandRGB24ToRGB32(surface.data(), &picture.planes, w, h, pitch);

    std::vector<std::uint8_t> expected(surface.size(), kSentinel);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = &picture.bytes[y * 3 * w + 3 * x];
            std::uint8_t* d = &expected[y * rowStep + 4 * x];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0;
        }
    EXPECT_EQ(surface, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExpandRGBTest,
                         ::testing::Values(SurfaceCase{1, 2, 4}, SurfaceCase{3, 2, 12},
                                           SurfaceCase{3, 3, 14}, SurfaceCase{4, 2, 16},
                                           SurfaceCase{5, 3, 24}, SurfaceCase{8, 2, 35},
                                           SurfaceCase{9, 2, 36}, SurfaceCase{16, 2, 64},
                                           SurfaceCase{17, 3, 70}, SurfaceCase{32, 2, 128},
                                           SurfaceCase{33, 2, 160}, SurfaceCase{47, 2, 190},
                                           SurfaceCase{0, 2, 8}, SurfaceCase{4, 0, 16}),
                         [](const auto& info) { return CaseName(info.param); });

TEST(ExpandRGB24ToRGB32, BytesKeepTheirOrderAndGainAZero)
{
    const std::uint8_t row[] = {0x10, 0x20, 0x30};
    PlaneSet planes = {};
    planes.plane[0] = row;
    planes.stride[0] = 3;
    std::uint8_t surface[8];
    std::fill(std::begin(surface), std::end(surface), kSentinel);

    ExpandRGB24ToRGB32(surface, &planes, 1, 1, 8);

    const std::uint8_t expected[8] = {0x10, 0x20, 0x30, 0x00, kSentinel, kSentinel, kSentinel,
                                      kSentinel};
    EXPECT_TRUE(std::equal(std::begin(surface), std::end(surface), expected));
}

} // namespace
