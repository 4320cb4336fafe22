// SPDX-License-Identifier: MIT
// The layer's pure tables, without a display: which window visuals the converter can write and
// how their pixels are named, what a request can carry of a rectangle, and where an off-screen
// surface's planes lie. Expected values are worked out by hand from the formats' definitions.
#include "OffscreenMemory.h"
#include "WindowFormat.h"
#include "XCoordinates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kivplat::CSourceFormat;
using kivplat::CSurfaceLayout;
using kivplat::CTargetLayout;
using kivplat::CVisualFormat;

CVisualFormat Visual(int bitsPerPixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                     bool lsbFirst, int scanlinePad = 32) {
    CVisualFormat visual;
    visual.depth = std::uint8_t(bitsPerPixel == 32 ? 24 : bitsPerPixel);
    visual.bitsPerPixel = std::uint8_t(bitsPerPixel);
    visual.scanlinePad = std::uint8_t(scanlinePad);
    visual.visualClass = XCB_VISUAL_CLASS_TRUE_COLOR;
    visual.redMask = red;
    visual.greenMask = green;
    visual.blueMask = blue;
    visual.lsbFirst = lsbFirst;
    return visual;
}

struct CLayoutCase {
    int bitsPerPixel;
    std::uint32_t red, green, blue;
    bool lsbFirst;
    bool writable;
    CTargetLayout layout;
    const char* what;
};

const CLayoutCase kLayoutCases[] = {
    {32, 0xFF0000, 0xFF00, 0xFF, true, true, CTargetLayout::kArgb, "x8r8g8b8, LSB first"},
    {32, 0xFF0000, 0xFF00, 0xFF, false, true, CTargetLayout::kBgra, "x8r8g8b8, MSB first"},
    {32, 0xFF, 0xFF00, 0xFF0000, true, true, CTargetLayout::kAbgr, "x8b8g8r8, LSB first"},
    {32, 0xFF, 0xFF00, 0xFF0000, false, false, CTargetLayout::kArgb, "x8b8g8r8, MSB first"},
    {24, 0xFF0000, 0xFF00, 0xFF, true, true, CTargetLayout::kRgb24, "r8g8b8 packed"},
    {24, 0xFF, 0xFF00, 0xFF0000, true, true, CTargetLayout::kRaw, "b8g8r8 packed"},
    {24, 0xFF0000, 0xFF00, 0xFF, false, false, CTargetLayout::kArgb, "r8g8b8, MSB first"},
    {16, 0xF800, 0x7E0, 0x1F, true, true, CTargetLayout::kRgb565, "r5g6b5"},
    {16, 0xF800, 0x7E0, 0x1F, false, false, CTargetLayout::kArgb, "r5g6b5, MSB first"},
    {16, 0x7C00, 0x3E0, 0x1F, true, false, CTargetLayout::kArgb, "x1r5g5b5"},
    {32, 0x3FF00000, 0xFFC00, 0x3FF, true, false, CTargetLayout::kArgb, "x2r10g10b10"},
};

TEST(CWindowFormatTest, VisualsTheConverterWritesAndTheirByteOrder) {
    for (const CLayoutCase& c : kLayoutCases) {
        const CVisualFormat visual = Visual(c.bitsPerPixel, c.red, c.green, c.blue, c.lsbFirst);
        CTargetLayout layout = CTargetLayout::kArgb;
        EXPECT_EQ(c.writable, kivplat::TargetLayoutOf(visual, &layout)) << c.what;
        if (c.writable) {
            EXPECT_EQ(c.layout, layout) << c.what;
        }
    }
}

TEST(CWindowFormatTest, OnlyTrueAndDirectColorHaveMaskedPixels) {
    const struct {
        std::uint8_t visualClass;
        bool masked;
    } cases[] = {
        {XCB_VISUAL_CLASS_TRUE_COLOR, true},   {XCB_VISUAL_CLASS_DIRECT_COLOR, true},
        {XCB_VISUAL_CLASS_PSEUDO_COLOR, false}, {XCB_VISUAL_CLASS_STATIC_COLOR, false},
        {XCB_VISUAL_CLASS_GRAY_SCALE, false},   {XCB_VISUAL_CLASS_STATIC_GRAY, false},
    };
    for (const auto& c : cases) {
        CVisualFormat visual = Visual(32, 0xFF0000, 0xFF00, 0xFF, true);
        visual.visualClass = c.visualClass;
        EXPECT_EQ(c.masked, kivplat::HasMaskedPixels(visual)) << int(c.visualClass);
    }
}

TEST(CWindowFormatTest, ColoursScaleToEachMasksWidth) {
    const CVisualFormat rgb888 = Visual(32, 0xFF0000, 0xFF00, 0xFF, true);
    const CVisualFormat bgr888 = Visual(32, 0xFF, 0xFF00, 0xFF0000, true);
    const CVisualFormat rgb565 = Visual(16, 0xF800, 0x7E0, 0x1F, true);
    const struct {
        const CVisualFormat* visual;
        unsigned red, green, blue;
        std::uint32_t pixel;
    } cases[] = {
        {&rgb888, 0x12, 0x34, 0x56, 0x123456},
        {&bgr888, 0x12, 0x34, 0x56, 0x563412},
        {&rgb565, 255, 255, 255, 0xFFFF},
        {&rgb565, 255, 0, 0, 0xF800},
        {&rgb565, 0, 255, 0, 0x07E0},
        // 128 of 255 is 15.06 of 31 and 31.12 of 63, rounded to the nearest step.
        {&rgb565, 128, 128, 128, (16u << 11) | (32u << 5) | 16u},
        {&rgb565, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pixel, kivplat::MaskedPixel(*c.visual, c.red, c.green, c.blue))
            << std::hex << c.pixel;
}

TEST(CWindowFormatTest, RowsArePaddedAsTheServerReadsThem) {
    const struct {
        int bitsPerPixel, scanlinePad, width, rowBytes;
    } cases[] = {
        {32, 32, 3, 12}, {24, 32, 3, 12}, {24, 8, 3, 9}, {16, 32, 3, 8},
        {16, 16, 3, 6},  {16, 8, 3, 6},   {16, 0, 3, 6}, {24, 64, 5, 16},
    };
    for (const auto& c : cases) {
        const CVisualFormat visual = Visual(c.bitsPerPixel, 0, 0, 0, true, c.scanlinePad);
        EXPECT_EQ(c.rowBytes, kivplat::PaddedRowBytes(c.width, visual))
            << c.bitsPerPixel << " bpp, pad " << c.scanlinePad << ", width " << c.width;
    }
}

TEST(CXCoordinatesTest, RectanglesAreCutToWhatARequestCarries) {
    const struct {
        long left, top, right, bottom;
        bool kept;
        xcb_rectangle_t cut;
        const char* what;
    } cases[] = {
        {10, 20, 110, 70, true, {10, 20, 100, 50}, "inside"},
        {-5, -7, 3, 4, true, {-5, -7, 8, 11}, "negative corner"},
        {-40000, 0, 10, 10, true, {-32768, 0, 32778, 10}, "left beyond the range"},
        {0, -70000, 10, 40000, true, {0, -32768, 10, 65535}, "both edges beyond the range"},
        {32000, 0, 90000, 1, true, {32000, 0, 767, 1}, "right beyond the range"},
        {40000, 0, 50000, 10, false, {}, "wholly beyond the right end"},
        {0, -50000, 10, -40000, false, {}, "wholly above the top end"},
        {5, 5, 5, 10, false, {}, "empty"},
        {5, 10, 9, 3, false, {}, "upside down"},
    };
    for (const auto& c : cases) {
        xcb_rectangle_t cut{1, 2, 3, 4};
        ASSERT_EQ(c.kept, kivplat::ToXRectangle(c.left, c.top, c.right, c.bottom, &cut))
            << c.what;
        if (!c.kept)
            continue;
        EXPECT_EQ(c.cut.x, cut.x) << c.what;
        EXPECT_EQ(c.cut.y, cut.y) << c.what;
        EXPECT_EQ(c.cut.width, cut.width) << c.what;
        EXPECT_EQ(c.cut.height, cut.height) << c.what;
    }
}

struct CSurfaceCase {
    CSourceFormat format;
    int width, height;
    CSurfaceLayout expected;
    const char* what;
};

CSurfaceLayout Planes(CSourceFormat format, int planes, std::initializer_list<int> pitch,
                      std::initializer_list<std::size_t> offset, std::initializer_list<int> rows,
                      std::initializer_list<int> columns, std::size_t bytes) {
    CSurfaceLayout layout;
    layout.format = format;
    layout.planes = planes;
    std::copy(pitch.begin(), pitch.end(), layout.pitch);
    std::copy(offset.begin(), offset.end(), layout.offset);
    std::copy(rows.begin(), rows.end(), layout.rows);
    std::copy(columns.begin(), columns.end(), layout.columns);
    layout.bytes = bytes;
    return layout;
}

// Rows are padded to 64 bytes and 64 more; YV12's chroma planes are V then U at half the
// pitch, height / 2 rows of width / 2 samples.
const CSurfaceCase kSurfaceCases[] = {
    {CSourceFormat::kYV12, 7, 5,
     Planes(CSourceFormat::kYV12, 3, {128, 64, 64}, {0, 640, 768}, {5, 2, 2}, {7, 3, 3}, 896),
     "YV12, odd sizes"},
    {CSourceFormat::kYV12, 64, 1,
     Planes(CSourceFormat::kYV12, 3, {128, 64, 64}, {0, 128, 128}, {1, 0, 0}, {64, 32, 32}, 128),
     "YV12, one row: no chroma row has a place"},
    {CSourceFormat::kYV12, 130, 4,
     Planes(CSourceFormat::kYV12, 3, {256, 128, 128}, {0, 1024, 1280}, {4, 2, 2}, {130, 65, 65},
            1536),
     "YV12, row past a boundary"},
    {CSourceFormat::kYUY2, 3, 2, Planes(CSourceFormat::kYUY2, 1, {128}, {0}, {2}, {3}, 256),
     "YUY2, odd width takes a whole pair"},
    {CSourceFormat::kYUY2, 32, 1, Planes(CSourceFormat::kYUY2, 1, {128}, {0}, {1}, {32}, 128),
     "YUY2, row on a boundary"},
    {CSourceFormat::kArgb, 17, 3, Planes(CSourceFormat::kArgb, 1, {192}, {0}, {3}, {17}, 576),
     "ARGB"},
    {CSourceFormat::kAbgr, 1, 1, Planes(CSourceFormat::kAbgr, 1, {128}, {0}, {1}, {1}, 128),
     "ABGR, one pixel"},
};

TEST(CSurfaceLayoutTest, PlanesPitchesAndOffsets) {
    for (const CSurfaceCase& c : kSurfaceCases) {
        const CSurfaceLayout got = kivplat::SurfaceLayoutOf(c.format, c.width, c.height);
        const CSurfaceLayout& want = c.expected;
        EXPECT_EQ(want.format, got.format) << c.what;
        ASSERT_EQ(want.planes, got.planes) << c.what;
        for (int p = 0; p < want.planes; ++p) {
            EXPECT_EQ(want.pitch[p], got.pitch[p]) << c.what << ", plane " << p;
            EXPECT_EQ(want.offset[p], got.offset[p]) << c.what << ", plane " << p;
            EXPECT_EQ(want.rows[p], got.rows[p]) << c.what << ", plane " << p;
            EXPECT_EQ(want.columns[p], got.columns[p]) << c.what << ", plane " << p;
        }
        EXPECT_EQ(want.bytes, got.bytes) << c.what;
    }
}

TEST(CSurfaceLayoutTest, BytesOfAFirstPlanePixel) {
    EXPECT_EQ(1, kivplat::BytesPerPixel(CSourceFormat::kYV12));
    EXPECT_EQ(2, kivplat::BytesPerPixel(CSourceFormat::kYUY2));
    EXPECT_EQ(4, kivplat::BytesPerPixel(CSourceFormat::kArgb));
    EXPECT_EQ(4, kivplat::BytesPerPixel(CSourceFormat::kAbgr));
}

// Black is written over the whole block and nowhere past it: Y 16 and chroma 128 for the YUV
// formats, zero for RGB.
TEST(CSurfaceLayoutTest, BlackFillsTheBlockAndStopsAtItsEnd) {
    constexpr std::uint8_t kSentinel = 0x5A;
    constexpr std::size_t kTail = 64;
    for (const CSurfaceCase& c : kSurfaceCases) {
        const CSurfaceLayout layout = kivplat::SurfaceLayoutOf(c.format, c.width, c.height);
        std::vector<std::uint8_t> block(layout.bytes + kTail, kSentinel);
        kivplat::FillBlack(layout, block.data());
        for (std::size_t i = 0; i < layout.bytes; ++i) {
            std::uint8_t black = 0;
            if (c.format == CSourceFormat::kYV12)
                black = i < layout.offset[1] ? 16 : 128;
            else if (c.format == CSourceFormat::kYUY2)
                black = i % 2 == 0 ? 16 : 128;
            ASSERT_EQ(black, block[i]) << c.what << ", byte " << i;
        }
        for (std::size_t i = layout.bytes; i < block.size(); ++i)
            ASSERT_EQ(kSentinel, block[i]) << c.what << ", byte " << i << " past the block";
    }
}

} // namespace
