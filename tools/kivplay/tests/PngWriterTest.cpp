// SPDX-License-Identifier: MIT
#include "PngWriter.h"
#include "TestPng.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// A screenshot's path is checked before playing, without writing anything there.
TEST(PngWriter, WritablePathsAreToldFromUnwritableOnes)
{
    const std::string folder = ::testing::TempDir();
    const std::string aFile = folder + "kivplay_png_not_a_folder.txt";
    std::FILE* made = std::fopen(aFile.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const struct {
        std::string path;
        bool writable;
        const char* messagePart;
    } cases[] = {
        {folder + "kivplay_shot.png", true, ""},
        {"kivplay_shot.png", true, ""}, // the current folder
        {"/nonexistent-dir/x.png", false, "No such file or directory"},
        {aFile + "/x.png", false, "is not a folder"},
        {folder, false, "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(canWriteFile(c.path, error), c.writable) << error;
        if (!c.writable) {
            EXPECT_NE(error.find("cannot write '" + c.path + "'"), std::string::npos) << error;
            EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
        } else if (std::FILE* written = std::fopen(c.path.c_str(), "r")) {
            std::fclose(written);
            ADD_FAILURE() << "the check left a file behind";
        }
    }
    std::remove(aFile.c_str());
}
