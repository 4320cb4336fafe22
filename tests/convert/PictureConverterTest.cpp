// SPDX-License-Identifier: MIT
// The blit's conversion of scaled YUV against whole-image libyuv calls: each plane (a YUY2
// image as one plane of bytes) scaled to the destination's height with ScalePlane, converted to
// ARGB at the source's width, scaled across with ARGBScale and turned into the window's layout
// must give the same bytes, on one lane and on several, and write nothing past a row's end.
#include "PictureConverter.h"
#include "WorkPool.h"


#include <libyuv.h>

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <sstream>
#include <vector>

namespace {

using kivplat::CSourceFormat;
using kivplat::CTargetLayout;
using kivplat::Half;

constexpr std::uint8_t kSentinel = 0x5A;

struct CConvertCase {
    CSourceFormat format;
    bool lastCrMissing; // YUY2 of odd width whose last pair has no Cr
    int sourceWidth, sourceHeight, width, height;
    CTargetLayout layout;
    const char* what;
};

const CConvertCase kCases[] = {
    {CSourceFormat::kYV12, false, 192, 108, 128, 72, CTargetLayout::kArgb, "down, 1080p to 720p"},
    {CSourceFormat::kYV12, false, 33, 17, 70, 41, CTargetLayout::kArgb, "up, odd"},
    {CSourceFormat::kYV12, false, 301, 157, 97, 53, CTargetLayout::kRgb24, "down, odd, RGB24"},
    {CSourceFormat::kYV12, false, 64, 32, 40, 32, CTargetLayout::kArgb, "across only"},
    {CSourceFormat::kYV12, false, 64, 32, 64, 50, CTargetLayout::kBgra, "rows only, BGRA"},
    {CSourceFormat::kYV12, false, 90, 60, 30, 20, CTargetLayout::kArgb, "a third each way"},
    {CSourceFormat::kYV12, false, 640, 480, 480, 360, CTargetLayout::kRgb565, "three quarters"},
    {CSourceFormat::kYUY2, false, 192, 108, 128, 72, CTargetLayout::kArgb, "down"},
    {CSourceFormat::kYUY2, false, 50, 21, 121, 64, CTargetLayout::kAbgr, "up, ABGR"},
    {CSourceFormat::kYUY2, false, 63, 20, 40, 31, CTargetLayout::kArgb, "odd width, whole pairs"},
    {CSourceFormat::kYUY2, true, 63, 20, 40, 31, CTargetLayout::kArgb, "odd width, no last Cr"},
    {CSourceFormat::kYUY2, true, 41, 30, 41, 17, CTargetLayout::kRaw, "no last Cr, rows only"},
};

std::string Describe(const CConvertCase& c) {
    std::ostringstream text;
    text << (c.format == CSourceFormat::kYV12 ? "YV12 " : "YUY2 ") << c.sourceWidth << "x"
         << c.sourceHeight << " -> " << c.width << "x" << c.height << " (" << c.what << ")";
    return text.str();
}

void PrintTo(const CConvertCase& c, std::ostream* out) { *out << Describe(c); }

int BytesPerPixel(CTargetLayout layout) {
    switch (layout) {
    case CTargetLayout::kRgb24:
    case CTargetLayout::kRaw:
        return 3;
    case CTargetLayout::kRgb565:
        return 2;
    default:
        return 4;
    }
}

// The layout conversion the window is to get, written out here rather than taken from the
// converter, so that a wrong pairing of layout and libyuv call shows.
void ToLayoutReference(CTargetLayout layout, const std::uint8_t* argb, int argbStride,
                       std::uint8_t* to, int toStride, int width, int height) {
    switch (layout) {
    case CTargetLayout::kArgb:
        libyuv::ARGBCopy(argb, argbStride, to, toStride, width, height);
        break;
    case CTargetLayout::kAbgr:
        libyuv::ARGBToABGR(argb, argbStride, to, toStride, width, height);
        break;
    case CTargetLayout::kBgra:
        libyuv::ARGBToBGRA(argb, argbStride, to, toStride, width, height);
        break;
    case CTargetLayout::kRgb24:
        libyuv::ARGBToRGB24(argb, argbStride, to, toStride, width, height);
        break;
    case CTargetLayout::kRaw:
        libyuv::ARGBToRAW(argb, argbStride, to, toStride, width, height);
        break;
    case CTargetLayout::kRgb565:
        libyuv::ARGBToRGB565(argb, argbStride, to, toStride, width, height);
        break;
    }
}

// The source as the converter reads it, with strides wider than its rows.
struct CSource {
    std::vector<std::uint8_t> planes[3];
    kivplat::CSourcePicture picture{};
};

CSource MakeSource(const CConvertCase& c, std::mt19937& random) {
    CSource s;
    kivplat::CSourcePicture& p = s.picture;
    p.format = c.format;
    p.width = c.sourceWidth;
    p.height = c.sourceHeight;
    if (c.format == CSourceFormat::kYV12) {
        const int strides[3] = {c.sourceWidth + 13, Half(c.sourceWidth) + 7, Half(c.sourceWidth) + 7};
        const int rows[3] = {c.sourceHeight, Half(c.sourceHeight), Half(c.sourceHeight)};
        for (int i = 0; i < 3; ++i) {
            s.planes[i].resize(std::size_t(strides[i]) * rows[i]);
            for (auto& byte : s.planes[i])
                byte = std::uint8_t(random());
            p.plane[i] = s.planes[i].data();
            p.stride[i] = strides[i];
        }
        p.chromaColumns = Half(c.sourceWidth);
        p.chromaRows = Half(c.sourceHeight);
    } else if (c.format == CSourceFormat::kArgb || c.format == CSourceFormat::kAbgr) {
        const int stride = 4 * c.sourceWidth + 12;
        s.planes[0].resize(std::size_t(stride) * c.sourceHeight);
        for (auto& byte : s.planes[0])
            byte = std::uint8_t(random());
        p.plane[0] = s.planes[0].data();
        p.stride[0] = stride;
    } else {
        const int stride = 4 * Half(c.sourceWidth) + 12;
        s.planes[0].resize(std::size_t(stride) * c.sourceHeight);
        for (auto& byte : s.planes[0])
            byte = std::uint8_t(random());
        p.plane[0] = s.planes[0].data();
        p.stride[0] = stride;
        p.lastCrMissing = c.lastCrMissing;
    }
    return s;
}

// What the converter is to write, from whole-image libyuv calls.
std::vector<std::uint8_t> Expected(const CConvertCase& c, const CSource& s, int stride) {
    const int w = c.sourceWidth, h = c.height, cw = Half(w);
    std::vector<std::uint8_t> wide(std::size_t(w) * 4 * h);
    const kivplat::CSourcePicture& p = s.picture;
    if (c.format == CSourceFormat::kYUY2 && !c.lastCrMissing) {
        const int rowBytes = 4 * cw;
        std::vector<std::uint8_t> rows(std::size_t(rowBytes) * h);
        libyuv::ScalePlane(p.plane[0], p.stride[0], rowBytes, c.sourceHeight, rows.data(),
                           rowBytes, rowBytes, h, libyuv::kFilterBilinear);
        libyuv::YUY2ToARGB(rows.data(), rowBytes, wide.data(), w * 4, w, h);
    } else {
        // Planes: I420's as they are, odd YUY2 split into 4:2:2 with its last Cr repeated.
        std::vector<std::uint8_t> split[3];
        const std::uint8_t* plane[3] = {p.plane[0], p.plane[1], p.plane[2]};
        int planeStride[3] = {p.stride[0], p.stride[1], p.stride[2]};
        int planeRows[3] = {c.sourceHeight, Half(c.sourceHeight), Half(c.sourceHeight)};
        if (c.format == CSourceFormat::kYUY2) {
            split[0].resize(std::size_t(w) * c.sourceHeight);
            split[1].resize(std::size_t(cw) * c.sourceHeight);
            split[2].resize(std::size_t(cw) * c.sourceHeight);
            libyuv::YUY2ToI422(p.plane[0], p.stride[0], split[0].data(), w, split[1].data(), cw,
                               split[2].data(), cw, w, c.sourceHeight);
            for (int row = 0; row < c.sourceHeight; ++row) {
                std::uint8_t* cr = split[2].data() + std::size_t(row) * cw;
                cr[cw - 1] = cw > 1 ? cr[cw - 2] : 128;
            }
            for (int i = 0; i < 3; ++i) {
                plane[i] = split[i].data();
                planeStride[i] = i == 0 ? w : cw;
                planeRows[i] = c.sourceHeight;
            }
        }
        std::vector<std::uint8_t> scaled[3];
        for (int i = 0; i < 3; ++i) {
            const int columns = i == 0 ? w : cw;
            scaled[i].resize(std::size_t(columns) * h);
            libyuv::ScalePlane(plane[i], planeStride[i], columns, planeRows[i], scaled[i].data(),
                               columns, columns, h, libyuv::kFilterBilinear);
        }
        libyuv::I422ToARGB(scaled[0].data(), w, scaled[1].data(), cw, scaled[2].data(), cw,
                           wide.data(), w * 4, w, h);
    }
    std::vector<std::uint8_t> argb(std::size_t(c.width) * 4 * h);
    libyuv::ARGBScale(wide.data(), w * 4, w, h, argb.data(), c.width * 4, c.width, h,
                      libyuv::kFilterBilinear);
    std::vector<std::uint8_t> expected(std::size_t(stride) * h, kSentinel);
    ToLayoutReference(c.layout, argb.data(), c.width * 4, expected.data(), stride, c.width, h);
    return expected;
}

class CPictureConverterTest : public ::testing::TestWithParam<CConvertCase> {
protected:
    // A user of the pool, as a DirectDraw object is, so that the lanes are threads.
    void SetUp() override { kivplat::CWorkPool::Shared().AddUser(); }
    void TearDown() override {
        kivplat::CWorkPool::Shared().SetLanes(0);
        kivplat::CWorkPool::Shared().DropUser();
    }
};

TEST_P(CPictureConverterTest, ScaledYuvGivesTheBytesOfWholeLibyuvCalls) {
    const CConvertCase& c = GetParam();
    std::mt19937 random(std::uint32_t(c.sourceWidth * 31 + c.height));
    const CSource source = MakeSource(c, random);
    const int stride = c.width * BytesPerPixel(c.layout) + 20;
    const std::vector<std::uint8_t> expected = Expected(c, source, stride);
    for (int lanes : {1, 4}) {
        kivplat::CWorkPool::Shared().SetLanes(lanes);
        kivplat::CPictureConverter converter;
        std::vector<std::uint8_t> got(expected.size(), kSentinel);
        ASSERT_TRUE(converter.Convert(source.picture, c.width, c.height, c.layout, got.data(),
                                      stride));
        for (int row = 0; row < c.height; ++row) {
            const auto at = std::size_t(row) * stride;
            const auto mismatch =
                std::mismatch(got.begin() + at, got.begin() + at + stride, expected.begin() + at);
            ASSERT_TRUE(mismatch.first == got.begin() + at + stride)
                << Describe(c) << ", " << lanes << " lanes: row " << row << " differs at byte "
                << (mismatch.first - got.begin() - at);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CPictureConverterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CConvertCase>& info) {
                             return std::string(info.param.format == CSourceFormat::kYV12
                                                    ? "Yv12"
                                                    : "Yuy2") +
                                    std::to_string(info.index);
                         });


// The other shapes of the conversion: unscaled YUV converted as it is, and RGB sources scaled
// (or not) as ARGB; each against whole-image libyuv calls.
const CConvertCase kOtherCases[] = {
    {CSourceFormat::kYV12, false, 192, 108, 192, 108, CTargetLayout::kArgb, "unscaled"},
    {CSourceFormat::kYV12, false, 33, 17, 33, 17, CTargetLayout::kRgb565, "unscaled, odd"},
    {CSourceFormat::kYUY2, false, 64, 31, 64, 31, CTargetLayout::kBgra, "unscaled"},
    {CSourceFormat::kYUY2, true, 41, 30, 41, 30, CTargetLayout::kArgb, "unscaled, no last Cr"},
    {CSourceFormat::kArgb, false, 192, 108, 128, 72, CTargetLayout::kArgb, "down"},
    {CSourceFormat::kArgb, false, 33, 17, 70, 41, CTargetLayout::kRgb24, "up, odd"},
    {CSourceFormat::kArgb, false, 64, 48, 64, 48, CTargetLayout::kArgb, "unscaled"},
    {CSourceFormat::kArgb, false, 64, 48, 64, 48, CTargetLayout::kRaw, "unscaled, RAW"},
    {CSourceFormat::kAbgr, false, 301, 157, 97, 53, CTargetLayout::kAbgr, "down, odd"},
    {CSourceFormat::kAbgr, false, 65, 33, 65, 33, CTargetLayout::kArgb, "unscaled"},
};

std::vector<std::uint8_t> ExpectedOther(const CConvertCase& c, const CSource& s, int stride) {
    const kivplat::CSourcePicture& p = s.picture;
    const int w = c.sourceWidth, h = c.sourceHeight, cw = Half(w);
    std::vector<std::uint8_t> argb(std::size_t(w) * 4 * h);
    switch (c.format) {
    case CSourceFormat::kYV12:
        libyuv::I420ToARGB(p.plane[0], p.stride[0], p.plane[1], p.stride[1], p.plane[2],
                           p.stride[2], argb.data(), w * 4, w, h);
        break;
    case CSourceFormat::kYUY2:
        if (!c.lastCrMissing) {
            libyuv::YUY2ToARGB(p.plane[0], p.stride[0], argb.data(), w * 4, w, h);
        } else {
            std::vector<std::uint8_t> y(std::size_t(w) * h), u(std::size_t(cw) * h),
                v(std::size_t(cw) * h);
            libyuv::YUY2ToI422(p.plane[0], p.stride[0], y.data(), w, u.data(), cw, v.data(), cw,
                               w, h);
            for (int row = 0; row < h; ++row) {
                std::uint8_t* cr = v.data() + std::size_t(row) * cw;
                cr[cw - 1] = cw > 1 ? cr[cw - 2] : 128;
            }
            libyuv::I422ToARGB(y.data(), w, u.data(), cw, v.data(), cw, argb.data(), w * 4, w, h);
        }
        break;
    case CSourceFormat::kArgb:
        libyuv::ARGBCopy(p.plane[0], p.stride[0], argb.data(), w * 4, w, h);
        break;
    case CSourceFormat::kAbgr:
        libyuv::ABGRToARGB(p.plane[0], p.stride[0], argb.data(), w * 4, w, h);
        break;
    }
    std::vector<std::uint8_t> scaled(std::size_t(c.width) * 4 * c.height);
    libyuv::ARGBScale(argb.data(), w * 4, w, h, scaled.data(), c.width * 4, c.width, c.height,
                      libyuv::kFilterBilinear);
    std::vector<std::uint8_t> expected(std::size_t(stride) * c.height, kSentinel);
    ToLayoutReference(c.layout, scaled.data(), c.width * 4, expected.data(), stride, c.width,
                      c.height);
    return expected;
}

std::string DescribeOther(const CConvertCase& c) {
    static const char* const names[] = {"YV12", "YUY2", "ARGB", "ABGR"};
    std::ostringstream text;
    text << names[int(c.format)] << " " << c.sourceWidth << "x" << c.sourceHeight << " -> "
         << c.width << "x" << c.height << " (" << c.what << ")";
    return text.str();
}

std::string OtherName(const ::testing::TestParamInfo<CConvertCase>& info) {
    static const char* const names[] = {"Yv12", "Yuy2", "Argb", "Abgr"};
    return std::string(names[int(info.param.format)]) + std::to_string(info.index);
}

class CPictureConverterOtherTest : public CPictureConverterTest {};

// Also: each band is told to the sink once, on whichever lane, and only once its rows are final
// (a copy taken at that moment already holds the whole conversion's bytes).
TEST_P(CPictureConverterOtherTest, GivesTheBytesOfWholeLibyuvCallsAndTellsFinishedBands) {
    const CConvertCase& c = GetParam();
    std::mt19937 random(std::uint32_t(c.sourceWidth * 17 + c.height));
    const CSource source = MakeSource(c, random);
    const int stride = c.width * BytesPerPixel(c.layout) + 20;
    const std::vector<std::uint8_t> expected = ExpectedOther(c, source, stride);
    for (int lanes : {1, 4}) {
        kivplat::CWorkPool::Shared().SetLanes(lanes);
        kivplat::CPictureConverter converter;
        std::vector<std::uint8_t> got(expected.size(), kSentinel);
        struct CSeen {
            std::mutex lock;
            const std::vector<std::uint8_t>* got;
            std::vector<std::uint8_t> atTelling;
            std::vector<int> told;
            int stride;
        } seen;
        seen.got = &got;
        seen.atTelling.assign(expected.size(), kSentinel);
        seen.told.assign(std::size_t(c.height), 0);
        seen.stride = stride;
        const kivplat::CBandSink sink{
            [](void* context, int first, int end) {
                auto& s = *static_cast<CSeen*>(context);
                std::lock_guard<std::mutex> hold(s.lock);
                const std::size_t from = std::size_t(first) * s.stride;
                const std::size_t to = std::size_t(end) * s.stride;
                std::copy(s.got->begin() + std::ptrdiff_t(from),
                          s.got->begin() + std::ptrdiff_t(to),
                          s.atTelling.begin() + std::ptrdiff_t(from));
                for (int row = first; row < end; ++row)
                    ++s.told[std::size_t(row)];
            },
            &seen};
        ASSERT_TRUE(converter.Convert(source.picture, c.width, c.height, c.layout, got.data(),
                                      stride, &sink));
        for (int row = 0; row < c.height; ++row) {
            ASSERT_EQ(1, seen.told[std::size_t(row)])
                << DescribeOther(c) << ", " << lanes << " lanes: row " << row << " told";
            const auto at = std::size_t(row) * stride;
            for (const std::vector<std::uint8_t>* bytes : {&got, &seen.atTelling}) {
                const auto mismatch = std::mismatch(
                    bytes->begin() + at, bytes->begin() + at + stride, expected.begin() + at);
                ASSERT_TRUE(mismatch.first == bytes->begin() + at + stride)
                    << DescribeOther(c) << ", " << lanes << " lanes: row " << row
                    << (bytes == &got ? "" : " as told") << " differs at byte "
                    << (mismatch.first - bytes->begin() - at);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CPictureConverterOtherTest, ::testing::ValuesIn(kOtherCases),
                         OtherName);

} // namespace
