// SPDX-License-Identifier: MIT
// The band-wise scaler against libyuv's own whole-image calls: for every method libyuv can pick
// for a bilinear scale of a plane or an ARGB image, bands of several sizes done in a shuffled
// order must give the bytes of one ScalePlane or ARGBScale call, and touch nothing outside the
// destination rows (sentinels in the row padding). The scaler repeats libyuv's private choice
// of row kernels, so each case runs with every set of CPU features libyuv may pick from on
// this machine (portable code only, up to SSSE3, all), against the libyuv installed here.
#include "BandScale.h"

#include <libyuv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kSentinel = 0xA5;

struct CScaleCase {
    int bytesPerPixel;
    int sourceWidth, sourceHeight, width, height;
    const char* what;
};

std::string Describe(const CScaleCase& c) {
    std::ostringstream text;
    text << (c.bytesPerPixel == 1 ? "plane " : "ARGB ") << c.sourceWidth << "x" << c.sourceHeight
         << " -> " << c.width << "x" << c.height << " (" << c.what << ")";
    return text.str();
}

// Every method of both dispatches, odd sizes and the edges where libyuv changes its filter.
const CScaleCase kCases[] = {
    {1, 1920, 1080, 1280, 720, "bilinear down"},
    {1, 960, 540, 640, 360, "bilinear down, chroma of 1080p to 720p"},
    {1, 301, 157, 64, 33, "bilinear down, odd"},
    {1, 64, 32, 301, 157, "bilinear up, odd"},
    {1, 320, 180, 1279, 719, "bilinear up"},
    {1, 7, 5, 640, 480, "bilinear up from a few rows"},
    {1, 50, 2, 120, 9, "bilinear up from two rows"},
    {1, 3840, 2160, 1920, 1080, "halved"},
    {1, 33, 18, 33, 41, "rows only, up"},
    {1, 33, 180, 33, 41, "rows only, down"},
    {1, 200, 100, 150, 100, "columns only: linear"},
    {1, 200, 300, 150, 100, "a third of the rows: linear"},
    {1, 100, 1, 70, 20, "one source row"},
    {1, 1, 40, 9, 13, "one source column"},
    {1, 640, 360, 640, 360, "same size"},
    {1, 640, 480, 480, 360, "three quarters (whole)"},
    {1, 640, 480, 240, 180, "three eighths (whole)"},
    {1, 160, 90, 320, 180, "doubled (whole)"},
    {1, 300, 120, 100, 120, "a third of the columns (whole)"},
    {4, 1920, 1080, 1280, 720, "bilinear down"},
    {4, 301, 157, 97, 33, "bilinear down, odd"},
    {4, 64, 32, 301, 157, "bilinear up, odd"},
    {4, 50, 2, 120, 9, "bilinear up from two rows"},
    {4, 640, 360, 320, 180, "halved"},
    {4, 640, 360, 160, 90, "a quarter"},
    {4, 300, 90, 100, 30, "a third"},
    {4, 64, 50, 64, 121, "rows only"},
    {4, 200, 100, 150, 100, "columns only"},
    {4, 64, 32, 64, 32, "same size"},
    {4, 100, 1, 70, 20, "one source row"},
};

// libyuv reads the CPU features it may use afresh on every call: masked for a while, put back.
class CCpuFeatures {
public:
    explicit CCpuFeatures(int allowed) { libyuv::MaskCpuFlags(allowed); }
    ~CCpuFeatures() { libyuv::MaskCpuFlags(0); }
    CCpuFeatures(const CCpuFeatures&) = delete;
    CCpuFeatures& operator=(const CCpuFeatures&) = delete;
};

const struct {
    const char* name;
    int allowed;
} kFeatureSets[] = {
    {"portable code", 1}, // libyuv: kCpuInitialized alone
    {"up to SSSE3", ~(libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasAVX512BW |
                      libyuv::kCpuHasAVX512VL)},
    {"all", -1},
};

void CompareBands(const CScaleCase& c);

class CBandScaleTest : public ::testing::TestWithParam<CScaleCase> {};

TEST_P(CBandScaleTest, BandsInAnyOrderGiveTheBytesOfOneLibyuvCall) {
    for (const auto& features : kFeatureSets) {
        SCOPED_TRACE(features.name);
        CCpuFeatures masked(features.allowed);
        CompareBands(GetParam());
        if (HasFatalFailure())
            return;
    }
}

void CompareBands(const CScaleCase& c) {
    const int sourceStride = c.sourceWidth * c.bytesPerPixel + 24;
    const int rowBytes = c.width * c.bytesPerPixel;
    const int stride = rowBytes + 16;
    std::vector<std::uint8_t> source(std::size_t(sourceStride) * c.sourceHeight);
    std::mt19937 random(std::uint32_t(c.sourceWidth * 7919 + c.height));
    for (auto& byte : source)
        byte = std::uint8_t(random());

    std::vector<std::uint8_t> expected(std::size_t(stride) * c.height, kSentinel);
    if (c.bytesPerPixel == 1)
        libyuv::ScalePlane(source.data(), sourceStride, c.sourceWidth, c.sourceHeight,
                           expected.data(), stride, c.width, c.height, libyuv::kFilterBilinear);
    else
        ASSERT_EQ(0, libyuv::ARGBScale(source.data(), sourceStride, c.sourceWidth, c.sourceHeight,
                                       expected.data(), stride, c.width, c.height,
                                       libyuv::kFilterBilinear));

    kivplat::CBandScale scale;
    scale.Plan(c.bytesPerPixel, c.sourceWidth, c.sourceHeight, c.width, c.height);
    std::vector<std::uint8_t> rowBuffer(scale.RowBufferBytes() + 64);
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(rowBuffer.data()) + 63) & ~std::uintptr_t(63));

    const bool bandable = scale.Bandable();
    for (int bandRows : {c.height, 1, 2, 3, 7, 16}) {
        if (!bandable && bandRows != c.height)
            continue;
        std::vector<std::pair<int, int>> bands;
        for (int first = 0; first < c.height; first += bandRows)
            bands.emplace_back(first, std::min(c.height, first + bandRows));
        std::shuffle(bands.begin(), bands.end(), random);
        std::vector<std::uint8_t> got(expected.size(), kSentinel);
        for (auto [first, end] : bands)
            scale.Rows(source.data(), sourceStride, got.data(), stride, first, end, aligned);
        for (int row = 0; row < c.height; ++row) {
            const auto at = std::size_t(row) * stride;
            const auto mismatch =
                std::mismatch(got.begin() + at, got.begin() + at + stride, expected.begin() + at);
            ASSERT_TRUE(mismatch.first == got.begin() + at + stride)
                << Describe(c) << ", bands of " << bandRows << " rows: row " << row
                << " differs at byte " << (mismatch.first - got.begin() - at);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, CBandScaleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CScaleCase>& info) {
                             return std::string(info.param.bytesPerPixel == 1 ? "Plane" : "Argb") +
                                    std::to_string(info.index);
                         });

TEST(CBandScaleMethodTest, OnlyTheFixedRatioMethodsAreDoneWhole) {
    // The sizes the layer meets most must run on several threads.
    const struct {
        int bytesPerPixel, sourceWidth, sourceHeight, width, height;
        bool bandable;
    } cases[] = {
        {1, 1920, 1080, 1280, 720, true},  {1, 960, 540, 640, 360, true},
        {1, 3840, 2160, 1920, 1080, true}, {1, 1280, 720, 1920, 1080, true},
        {4, 1920, 1080, 1280, 720, true},  {4, 3840, 2160, 1920, 1080, true},
        {1, 640, 480, 480, 360, false},    {1, 160, 90, 320, 180, false},
    };
    for (const auto& c : cases) {
        kivplat::CBandScale scale;
        scale.Plan(c.bytesPerPixel, c.sourceWidth, c.sourceHeight, c.width, c.height);
        EXPECT_EQ(c.bandable, scale.Bandable())
            << c.bytesPerPixel << " " << c.sourceWidth << "x" << c.sourceHeight << " -> "
            << c.width << "x" << c.height;
    }
}

} // namespace
