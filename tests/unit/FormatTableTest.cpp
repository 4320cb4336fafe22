// The format table: the surface each code asks for, the staging layout and one picture's size,
// and the order in which planes reach the copy routine.
#include "PixelFormats.h"
#include "PlaneTable.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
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

// Sizes FFmpeg refuses to lay out are what Init turns away before any surface is made.
TEST(StagingLayout, RefusesSizesThatCannotBeLaidOut)
{
    const struct {
        int width, height;
    } refused[] = {{0, 4}, {4, 0}, {-1, 4}, {4, -1}, {65536, 65536}, {0x7FFFFFFF, 1},
                   {1, 0x7FFFFFFF}};
    for (unsigned code = 0; code < kPixelFormatCount; ++code)
        for (const auto& size : refused)
            EXPECT_LT(av_image_get_buffer_size(kPixelFormats[code].stagingLayout, size.width,
                                               size.height, 1),
                      0)
                << "code " << code << " " << size.width << "x" << size.height;
}

} // namespace
