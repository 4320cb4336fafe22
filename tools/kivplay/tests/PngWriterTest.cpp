// SPDX-License-Identifier: MIT
#include "PngWriter.h"
#include "TestPng.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kivplay;

TEST(PngWriter, ChecksumsMatchTheirDefinitions)
{
    const char* text = "123456789";
    EXPECT_EQ(crc32Of(reinterpret_cast<const std::uint8_t*>(text), 9), 0xCBF43926u);
    const char* wiki = "Wikipedia";
    EXPECT_EQ(adler32Of(reinterpret_cast<const std::uint8_t*>(wiki), 9), 0x11E60398u);
}

class PngRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(PngRoundTrip, PixelsComeBackExactly)
{
    // 150 x 200 x 3 = 90000 bytes: more than one stored deflate block.
    RgbImage image;
    image.width = 150;
    image.height = 200;
    image.pixels.resize(150 * 200 * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 450);
    const std::vector<std::uint8_t> file = encodePng(image, GetParam());
    RgbImage back;
    std::string error;
    ASSERT_TRUE(test::decodePng(file, back, error)) << error;
    EXPECT_EQ(back.width, 150);
    EXPECT_EQ(back.height, 200);
    EXPECT_EQ(back.pixels, image.pixels);
}

INSTANTIATE_TEST_SUITE_P(, PngRoundTrip, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Compressed" : "Stored";
                         });

TEST(PngWriter, UnwritablePathIsReported)
{
    RgbImage image;
    image.width = image.height = 1;
    image.pixels = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(writePng("/nonexistent-dir/x.png", image, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}
