// SPDX-License-Identifier: MIT
#include "FrameSource.h"
#include "Y4mReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>

using namespace kivplay;

TEST(Y4mHeader, ParsesTheFieldsThePlayerUses)
{
    const struct {
        const char* line;
        int w, h, num, den;
        const char* colourSpace;
        int aspectNum, aspectDen; // 0:0 unknown
    } cases[] = {
        {" W320 H240 F30000:1001 Ip A1:1 C420jpeg", 320, 240, 30000, 1001, "420jpeg", 1, 1},
        {" W7 H3 F25:1", 7, 3, 25, 1, "420jpeg", 0, 0},
        {" H2 W2 C444 XYSCSS=444 F50:1", 2, 2, 50, 1, "444", 0, 0},
        {" W16 H16 Cmono", 16, 16, 25, 1, "mono", 0, 0},
        {" W720 H576 F25:1 A16:15", 720, 576, 25, 1, "420jpeg", 16, 15},
        {" W720 H480 A8:9 F30:1", 720, 480, 30, 1, "420jpeg", 8, 9},
        // Unknown or unreadable aspects are square samples, not a refusal.
        {" W64 H48 A0:0", 64, 48, 25, 1, "420jpeg", 0, 0},
        {" W64 H48 A4", 64, 48, 25, 1, "420jpeg", 0, 0},
        {" W64 H48 A4:-3", 64, 48, 25, 1, "420jpeg", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Y4mHeader header;
        std::string error;
        ASSERT_TRUE(parseY4mHeader(c.line, header, error)) << error;
        EXPECT_EQ(header.width, c.w);
        EXPECT_EQ(header.height, c.h);
        EXPECT_EQ(header.rateNumerator, c.num);
        EXPECT_EQ(header.rateDenominator, c.den);
        EXPECT_EQ(header.colourSpace, c.colourSpace);
        EXPECT_EQ(header.aspectNumerator, c.aspectNum);
        EXPECT_EQ(header.aspectDenominator, c.aspectDen);
    }
}

TEST(Y4mHeader, RefusesWhatItCannotPlay)
{
    const struct {
        const char* line;
        const char* messagePart;
    } cases[] = {
        {" H240 F25:1", "no picture size"},
        {" W0 H240", "bad width"},
        {" W320 H-2", "bad height"},
        {" W320 H240x", "bad height"},
        {" W99999 H2", "bad width"},
        {" W320 H240 F25", "bad frame rate"},
        {" W320 H240 F25:0", "bad frame rate"},
        {" W320 H240 C420p10", "C420p10 is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Y4mHeader header;
        std::string error;
        EXPECT_FALSE(parseY4mHeader(c.line, header, error));
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    }
}

class Y4mFile : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override
    {
        path = ::testing::TempDir() + "kivplay_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".y4m";
    }
    void TearDown() override { std::remove(path.c_str()); }

    void write(const std::string& header, const std::vector<std::vector<std::uint8_t>>& frames,
               std::size_t cutLastFrameTo = std::string::npos)
    {
        std::ofstream out(path, std::ios::binary);
        out << header << '\n';
        for (std::size_t i = 0; i < frames.size(); ++i) {
            out << (i % 2 ? "FRAME Ixyz\n" : "FRAME\n");
            std::size_t n = i + 1 == frames.size() ? std::min(cutLastFrameTo, frames[i].size())
                                                   : frames[i].size();
            out.write(reinterpret_cast<const char*>(frames[i].data()), static_cast<std::streamsize>(n));
        }
    }

    static std::vector<std::uint8_t> counting(std::size_t n, int from)
    {
        std::vector<std::uint8_t> v(n);
        std::iota(v.begin(), v.end(), static_cast<std::uint8_t>(from));
        return v;
    }
};

TEST_F(Y4mFile, Reads420PicturesUntilTheEnd)
{
    // 3x3: chroma 2x2, so 9 + 4 + 4 bytes a picture.
    const auto first = counting(17, 0), second = counting(17, 100);
    write("YUV4MPEG2 W3 H3 F30000:1001 C420mpeg2", {first, second});
    CY4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    std::vector<std::uint8_t> picture;
    ASSERT_EQ(reader.readFrame(picture, error), 1) << error;
    EXPECT_EQ(picture, first);
    ASSERT_EQ(reader.readFrame(picture, error), 1) << error;
    EXPECT_EQ(picture, second) << "frame parameters after FRAME are skipped";
    EXPECT_EQ(reader.readFrame(picture, error), 0);
}

TEST_F(Y4mFile, TruncatedPictureIsAnError)
{
    write("YUV4MPEG2 W4 H2 F25:1", {counting(12, 0), counting(12, 0)}, 5);
    CY4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error));
    std::vector<std::uint8_t> picture;
    EXPECT_EQ(reader.readFrame(picture, error), 1);
    EXPECT_EQ(reader.readFrame(picture, error), -1);
    EXPECT_NE(error.find("ends inside a picture"), std::string::npos) << error;
}

TEST_F(Y4mFile, MonoGetsNeutralChroma)
{
    write("YUV4MPEG2 W2 H2 F25:1 Cmono", {{1, 2, 3, 4}});
    CY4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error));
    std::vector<std::uint8_t> picture;
    ASSERT_EQ(reader.readFrame(picture, error), 1);
    EXPECT_EQ(picture, (std::vector<std::uint8_t>{1, 2, 3, 4, 128, 128}));
}

TEST_F(Y4mFile, NotAY4mFileOrMissing)
{
    {
        std::ofstream out(path, std::ios::binary);
        out << "RIFF....AVI LIST";
    }
    CY4mReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(path, error));
    EXPECT_NE(error.find("is not a YUV4MPEG2 file"), std::string::npos) << error;
    EXPECT_FALSE(reader.open(path + ".missing", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(Y4mFile, SourceConvertsTimesAndRewinds)
{
    // 4:4:4 input comes out averaged to 4:2:0 and then in the chosen layout (YV12: V first).
    std::vector<std::uint8_t> frame(2 * 2 * 3);
    std::iota(frame.begin(), frame.begin() + 4, 10);
    std::fill(frame.begin() + 4, frame.begin() + 8, 60);  // U
    std::fill(frame.begin() + 8, frame.end(), 200);       // V
    write("YUV4MPEG2 W2 H2 F30000:1001 C444", {frame, frame, frame});
    std::string error;
    auto source = openY4mSource(path, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->info().width, 2);
    EXPECT_NEAR(source->info().framesPerSecond, 29.97, 0.01);
    source->setFormat(PIXFMT_YV12);
    Picture picture;
    std::vector<std::uint32_t> times;
    while (source->next(picture, error) == ReadResult::Picture) {
        EXPECT_EQ(picture.bytes, (std::vector<std::uint8_t>{10, 11, 12, 13, 200, 60}));
        times.push_back(picture.timestampMs);
    }
    EXPECT_EQ(times, (std::vector<std::uint32_t>{0, 33, 66}));
    ASSERT_TRUE(source->rewind(error)) << error;
    ASSERT_EQ(source->next(picture, error), ReadResult::Picture);
    EXPECT_EQ(picture.timestampMs, 0u);
}

TEST_F(Y4mFile, Pictures420AreMappedAsI420AndStayValid)
{
    // 3x3: 9 + 4 + 4 bytes; the picture as I420 is the file's bytes as they lie.
    const auto first = counting(17, 0), second = counting(17, 100);
    write("YUV4MPEG2 W3 H3 F25:1 C420jpeg", {first, second});
    std::string error;
    auto source = openY4mSource(path, error);
    ASSERT_TRUE(source) << error;
    source->setFormat(PIXFMT_I420);
    Picture shown, next;
    ASSERT_EQ(source->next(shown, error), ReadResult::Picture) << error;
    ASSERT_EQ(source->next(next, error), ReadResult::Picture) << error;
    EXPECT_FALSE(shown.mapped.empty()) << "read, not mapped";
    ASSERT_TRUE(source->rewind(error)) << error;
    Picture again;
    ASSERT_EQ(source->next(again, error), ReadResult::Picture) << error;
    // Every picture still reads as the file held it, the ones mapped before the rewind too.
    const std::pair<const Picture*, const std::vector<std::uint8_t>*> checks[] = {
        {&shown, &first}, {&next, &second}, {&again, &first}};
    for (const auto& [picture, expected] : checks)
        EXPECT_EQ(std::vector<std::uint8_t>(picture->data(), picture->data() + picture->size()),
                  *expected);
    EXPECT_EQ(next.timestampMs, 40u);
    EXPECT_EQ(again.timestampMs, 0u);
}

TEST_F(Y4mFile, MappedPicturesInOtherLayoutsAreConverted)
{
    // 2x2 4:2:0 in the file: Y 10..13, U 60, V 200.
    write("YUV4MPEG2 W2 H2 F25:1 C420", {{10, 11, 12, 13, 60, 200}});
    const struct {
        enuPixFmt format;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {PIXFMT_YV12, {10, 11, 12, 13, 200, 60}},
        {PIXFMT_YUY2, {10, 60, 11, 200, 12, 60, 13, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(formatName(c.format));
        std::string error;
        auto source = openY4mSource(path, error);
        ASSERT_TRUE(source) << error;
        source->setFormat(c.format);
        Picture picture;
        ASSERT_EQ(source->next(picture, error), ReadResult::Picture) << error;
        EXPECT_TRUE(picture.mapped.empty());
        EXPECT_EQ(std::vector<std::uint8_t>(picture.data(), picture.data() + picture.size()),
                  c.expected);
        EXPECT_EQ(source->next(picture, error), ReadResult::End);
    }
}

TEST_F(Y4mFile, MappingStopsAtTheEndOfTheFile)
{
    write("YUV4MPEG2 W4 H2 F25:1", {counting(12, 0), counting(12, 0)}, 5);
    CY4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error));
    ASSERT_TRUE(reader.mappable());
    CMappedRange view;
    ASSERT_EQ(reader.mapFrame(view, error), 1) << error;
    EXPECT_EQ(view.size(), 12u);
    EXPECT_EQ(reader.mapFrame(view, error), -1) << "the last picture is cut short";
    EXPECT_NE(error.find("ends inside a picture"), std::string::npos) << error;
}

TEST_F(Y4mFile, OnlyPlanesLaidOutAsI420AreMappable)
{
    const struct {
        const char* colourSpace;
        bool mappable;
    } cases[] = {{"420jpeg", true}, {"420paldv", true}, {"422", false}, {"444", false},
                 {"mono", false}};
    for (const auto& c : cases) {
        write(std::string("YUV4MPEG2 W2 H2 F25:1 C") + c.colourSpace, {});
        CY4mReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        EXPECT_EQ(reader.mappable(), c.mappable) << c.colourSpace;
    }
}
