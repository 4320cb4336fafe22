// SPDX-License-Identifier: MIT
// The format table: the surface each code asks for, the staging layout and one picture's size,
// and the order in which planes reach the copy routine.
#include "PixelFormats.h"
#include "PlaneTable.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace {

constexpr DWORD kYV12 = 0x32315659;
constexpr DWORD kYUY2 = 0x32595559;

struct DescriptionCase {
    enuPixFmt code;
    DWORD pixelFlags;
    DWORD fourCC;
    DWORD bitCount;
    DWORD masks[4]; // R or Y, G or U, B or V, alpha
    CopyRoutine copy;
};

const DescriptionCase kDescriptionCases[] = {
    {PIXFMT_I420, 0x204, kYV12, 8, {0, 0, 0, 0}, CopyYV12},
    {PIXFMT_YV12, 0x204, kYV12, 8, {0, 0, 0, 0}, CopyYV12},
    {PIXFMT_RGB, 0x40, 0, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, ExpandRGB24ToRGB32},
    {PIXFMT_YUY2, 0x204, kYUY2, 8, {0, 0, 0, 0}, CopyYUY2},
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << "code " << c.code; }

class SurfaceDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(SurfaceDescriptionTest, AsksForOneOffscreenVideoSurface)
{
    const DescriptionCase& c = GetParam();
    const PixelFormatRow& row = kPixelFormats[c.code];
    DDSURFACEDESC2 d;
    std::memset(&d, 0xA5, sizeof(d)); // the builder must overwrite everything

    row.buildDescription(&d, 320, 241);

    EXPECT_EQ(row.copy, c.copy);
    DDSURFACEDESC2 expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.dwSize = sizeof(DDSURFACEDESC2);
    expected.dwFlags = 0x1007;
    expected.dwHeight = 241;
    expected.dwWidth = 320;
    expected.ddsCaps.dwCaps = 0x4040;
    expected.ddpfPixelFormat.dwSize = 32;
    expected.ddpfPixelFormat.dwFlags = c.pixelFlags;
    expected.ddpfPixelFormat.dwFourCC = c.fourCC;
    expected.ddpfPixelFormat.dwRGBBitCount = c.bitCount;
    expected.ddpfPixelFormat.dwRBitMask = c.masks[0];
    expected.ddpfPixelFormat.dwGBitMask = c.masks[1];
    expected.ddpfPixelFormat.dwBBitMask = c.masks[2];
    expected.ddpfPixelFormat.dwRGBAlphaBitMask = c.masks[3];
    EXPECT_EQ(std::memcmp(&d, &expected, sizeof(d)), 0);
    EXPECT_EQ(sizeof(DDPIXELFORMAT), 32u);
}

INSTANTIATE_TEST_SUITE_P(Codes, SurfaceDescriptionTest, ::testing::ValuesIn(kDescriptionCases));

struct LayoutCase {
    enuPixFmt code;
    int width;
    int height;
    int bufferSize;
    int strides[3];
    int planeOffsets[3]; // -1: the format has no such plane
};

const LayoutCase kLayoutCases[] = {
    {PIXFMT_I420, 6, 4, 36, {6, 3, 3}, {0, 24, 30}},
    {PIXFMT_YV12, 6, 4, 36, {6, 3, 3}, {0, 24, 30}},
    {PIXFMT_I420, 5, 3, 27, {5, 3, 3}, {0, 15, 21}},
    {PIXFMT_YV12, 5, 3, 27, {5, 3, 3}, {0, 15, 21}},
    {PIXFMT_RGB, 6, 4, 72, {18, 0, 0}, {0, -1, -1}},
    {PIXFMT_RGB, 5, 3, 45, {15, 0, 0}, {0, -1, -1}},
    {PIXFMT_YUY2, 6, 4, 48, {12, 0, 0}, {0, -1, -1}},
    {PIXFMT_YUY2, 5, 3, 36, {12, 0, 0}, {0, -1, -1}},
    {PIXFMT_I420, 1, 1, 3, {1, 1, 1}, {0, 1, 2}},
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << "code " << c.code << " " << c.width << "x" << c.height;
}

class StagingLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StagingLayoutTest, PacksPlanesBackToBack)
{
    const LayoutCase& c = GetParam();
    const AVPixelFormat layout = kPixelFormats[c.code].stagingLayout;
    EXPECT_EQ(av_image_get_buffer_size(layout, c.width, c.height, 1), c.bufferSize);

    std::uint8_t* data[4];
    int linesize[4];
    alignas(16) static std::uint8_t base[256];
    ASSERT_GE(av_image_fill_arrays(data, linesize, base, layout, c.width, c.height, 1), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(linesize[i], c.strides[i]) << "plane " << i;
        if (c.planeOffsets[i] < 0)
            EXPECT_EQ(data[i], nullptr) << "plane " << i;
        else
            EXPECT_EQ(data[i] - base, c.planeOffsets[i]) << "plane " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, StagingLayoutTest, ::testing::ValuesIn(kLayoutCases));

// The same bytes as code 0 and as code 1 reach the routine with Cb and Cr exchanged: a
// code-1 picture holds Cr second.
TEST(PlaneSet, SecondPlanarCodeSwapsChromaEntries)
{
    AVFrame table = {};
    std::uint8_t picture[36] = {};
    ASSERT_GE(av_image_fill_arrays(table.data, table.linesize, picture,
                                   kPixelFormats[PIXFMT_I420].stagingLayout, 6, 4, 1),
              0);

    const PlaneSet i420 = MakePlaneSet(table, kPixelFormats[PIXFMT_I420].chromaSwapped);
    const PlaneSet yv12 = MakePlaneSet(table, kPixelFormats[PIXFMT_YV12].chromaSwapped);

    EXPECT_EQ(i420.plane[0], picture);
    EXPECT_EQ(i420.plane[1], picture + 24);
    EXPECT_EQ(i420.plane[2], picture + 30);
    EXPECT_EQ(yv12.plane[0], picture);
    EXPECT_EQ(yv12.plane[1], picture + 30);
    EXPECT_EQ(yv12.plane[2], picture + 24);
    for (const PlaneSet* p : {&i420, &yv12}) {
        EXPECT_EQ(p->stride[0], 6);
        EXPECT_EQ(p->stride[1], 3);
        EXPECT_EQ(p->stride[2], 3);
        EXPECT_EQ(p->plane[3], nullptr);
        EXPECT_EQ(p->stride[3], 0);
    }
}

TEST(PlaneSet, PackedCodesHaveOnePlane)
{
    for (enuPixFmt code : {PIXFMT_RGB, PIXFMT_YUY2}) {
        AVFrame table = {};
        std::uint8_t picture[96] = {};
        ASSERT_GE(av_image_fill_arrays(table.data, table.linesize, picture,
                                       kPixelFormats[code].stagingLayout, 6, 4, 1),
                  0);
        const PlaneSet p = MakePlaneSet(table, kPixelFormats[code].chromaSwapped);
        EXPECT_EQ(p.plane[0], picture);
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(p.plane[i], nullptr) << "code " << code << " plane " << i;
            EXPECT_EQ(p.stride[i], 0) << "code " << code << " plane " << i;
        }
    }
}

// The number of codes is the table's: codes past it, negative ones read as unsigned among
// them, have no row, and asking for one reads none.
TEST(FormatRow, OnlyTheTablesCodesHaveRows)
{
    EXPECT_EQ(std::size(kPixelFormats), 4u) << "one row for each code of the interface";
    for (std::uint32_t code = 0; code < std::size(kPixelFormats); ++code)
        EXPECT_EQ(FormatRow(code), &kPixelFormats[code]) << "code " << code;
    for (std::uint32_t code : {4u, 5u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(FormatRow(code), nullptr) << "code " << code;
}

// FFmpeg complains on stderr about every size it refuses, and these tests ask it about such
// sizes on purpose.
class QuietFfmpeg {
public:
    QuietFfmpeg()
    {
        av_log_set_callback([](void*, int, const char*, va_list) {});
    }
    ~QuietFfmpeg() { av_log_set_callback(av_log_default_callback); }
};

bool FfmpegLaysOut(AVPixelFormat layout, int width, int height)
{
    return av_image_get_buffer_size(layout, width, height, 1) > 0;
}

// Sizes FFmpeg refuses to lay out are what Init turns away before any surface is made, and
// before FFmpeg itself sees them.
TEST(StagingLayout, RefusesSizesThatCannotBeLaidOut)
{
    QuietFfmpeg quiet;
    const struct {
        int width, height;
    } refused[] = {{0, 4}, {4, 0}, {-1, 4}, {4, -1}, {65536, 65536}, {0x7FFFFFFF, 1},
                   {1, 0x7FFFFFFF}, {INT_MIN, INT_MIN}};
    for (const auto& size : refused) {
        EXPECT_FALSE(PictureSizeFits(size.width, size.height))
            << size.width << "x" << size.height;
        for (const PixelFormatRow& row : kPixelFormats)
            EXPECT_FALSE(FfmpegLaysOut(row.stagingLayout, size.width, size.height))
                << "layout " << row.stagingLayout << " " << size.width << "x" << size.height;
    }
}

// Largest n in [1, INT_MAX] for which accepts(n) holds, accepts(1) given.
template <typename Accepts>
int LargestAccepted(Accepts accepts)
{
    int low = 1, high = INT_MAX;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (accepts(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// At the edge of what FFmpeg accepts, found by asking FFmpeg itself, the rule agrees on both
// sides: Init refuses exactly the sizes FFmpeg would.
TEST(StagingLayout, SizeRuleAgreesWithFfmpegAtItsEdges)
{
    QuietFfmpeg quiet;
    for (const PixelFormatRow& row : kPixelFormats) {
        const AVPixelFormat layout = row.stagingLayout;
        for (int other : {1, 2, 481, 1080, 4096, 65536, 1 << 20}) {
            ASSERT_TRUE(FfmpegLaysOut(layout, 1, other));
            const int width =
                LargestAccepted([&](int w) { return FfmpegLaysOut(layout, w, other); });
            EXPECT_TRUE(PictureSizeFits(width, other)) << width << "x" << other;
            EXPECT_FALSE(PictureSizeFits(width + 1, other)) << width + 1 << "x" << other;
            const int height =
                LargestAccepted([&](int h) { return FfmpegLaysOut(layout, other, h); });
            EXPECT_TRUE(PictureSizeFits(other, height)) << other << "x" << height;
            EXPECT_FALSE(PictureSizeFits(other, height + 1)) << other << "x" << height + 1;
        }
    }
}

} // namespace
