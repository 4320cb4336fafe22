// SPDX-License-Identifier: MIT
// What reaches the screen: each format stretched onto windows of other sizes, odd-sized
// pictures up to their edges, a moved window, a covered window, the background after UnInit
// and a window that disappears.
#include "RenderFixture.h"

namespace {

constexpr int kPictureWidth = 64;
constexpr int kPictureHeight = 48;
// Bilinear scaling, chroma subsampling and 8-bit YUV all round a little.
constexpr int kTolerance = 12;

struct Geometry {
    const char* name;
    int x, y, width, height;
};

const Geometry kGeometries[] = {
    {"Larger", 40, 40, 256, 192},
    {"Smaller", 40, 40, 40, 30},
    {"WideAndFlat", 40, 40, 400, 60},
};

struct PixelCase {
    enuPixFmt code;
    Geometry window;
};

std::string CodeName(enuPixFmt code)
{
    static const char* names[] = {"I420", "YV12", "RGB", "YUY2"};
    return names[code];
}

void PrintTo(const PixelCase& c, std::ostream* os) { *os << CodeName(c.code) << c.window.name; }

class PixelsTest : public RenderTest, public ::testing::WithParamInterface<PixelCase> {
protected:
    void Show(CRender& render, enuPixFmt code)
    {
        const std::vector<unsigned char> picture =
            QuadrantPicture(code, kPictureWidth, kPictureHeight);
        ASSERT_EQ(render.InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                                   nullptr),
                  0);
    }
};

TEST_P(PixelsTest, PictureFillsTheWholeWindow)
{
    const PixelCase c = GetParam();
    XTestWindow window(c.window.x, c.window.y, c.window.width, c.window.height);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), kPictureWidth, kPictureHeight, c.code), 0);

    Show(render, c.code);

    EXPECT_TRUE(ShowsQuadrants(c.window.x, c.window.y, c.window.width, c.window.height,
                               kTolerance));
}

std::vector<PixelCase> AllCases()
{
    std::vector<PixelCase> cases;
    for (int code = 0; code < 4; ++code)
        for (const Geometry& g : kGeometries)
            cases.push_back({static_cast<enuPixFmt>(code), g});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelsTest, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                             return CodeName(info.param.code) + info.param.window.name;
                         });

// A picture of odd width and height in one colour shows that colour up to its last column and
// row: the chroma sample the surface has no place for is made up from its neighbour, never
// taken from the next plane or from what was in memory.
struct OddSizeCase {
    enuPixFmt code;
    int width, height;
    int windowWidth, windowHeight; // scaled, or the picture's own size
};

void PrintTo(const OddSizeCase& c, std::ostream* os)
{
    *os << CodeName(c.code) << " " << c.width << "x" << c.height << " in " << c.windowWidth << "x"
        << c.windowHeight;
}

class OddSizeTest : public RenderTest, public ::testing::WithParamInterface<OddSizeCase> {};

TEST_P(OddSizeTest, OneColourReachesTheLastColumnAndRow)
{
    const OddSizeCase c = GetParam();
    const Rgb colour = {199, 40, 39};
    XTestWindow window(0, 0, c.windowWidth, c.windowHeight);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), c.width, c.height, c.code), 0);
    const std::vector<unsigned char> picture = SolidPicture(c.code, c.width, c.height, colour);
    ASSERT_EQ(render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr),
              0);

    const int right = c.windowWidth - 1, bottom = c.windowHeight - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {right / 2, bottom / 2}, {right, 0},
                               {right, bottom / 2}, {right, bottom}, {right / 2, bottom},
                               {0, bottom}})
        EXPECT_TRUE(ScreenShows(x, y, colour, kTolerance));
}

std::vector<OddSizeCase> OddSizeCases()
{
    std::vector<OddSizeCase> cases;
    for (int code = 0; code < 4; ++code) {
        cases.push_back({static_cast<enuPixFmt>(code), 5, 3, 50, 30});
        cases.push_back({static_cast<enuPixFmt>(code), 853, 481, 853, 481});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, OddSizeTest, ::testing::ValuesIn(OddSizeCases()),
                         [](const auto& info) {
                             return CodeName(info.param.code) + std::to_string(info.param.width) +
                                    "x" + std::to_string(info.param.height);
                         });

class WindowTest : public PixelsTest {};

// The same bytes as I420 and as YV12: Cb and Cr trade places, so the colours differ exactly
// as a swapped picture would.
TEST_F(WindowTest, SecondPlanarCodeReadsChromaTheOtherWayRound)
{
    XTestWindow window(40, 40, 128, 96);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), kPictureWidth, kPictureHeight, PIXFMT_YV12), 0);
    const std::vector<unsigned char> i420 =
        QuadrantPicture(PIXFMT_I420, kPictureWidth, kPictureHeight);

    ASSERT_EQ(render.InputData(i420.data(), static_cast<unsigned int>(i420.size()), nullptr), 0);

    // Red read with its chroma swapped comes out blue-ish.
    const Rgb seen = ScreenPixel(40 + 32, 40 + 24);
    EXPECT_GT(seen.b, seen.r) << ToString(seen);
}

TEST_F(WindowTest, MovedAndResizedWindowIsFollowed)
{
    for (enuPixFmt code : {PIXFMT_I420, PIXFMT_RGB}) {
        XTestWindow window(40, 40, 128, 96);
        CRender render;
        ASSERT_EQ(render.Init(window.Handle(), kPictureWidth, kPictureHeight, code), 0);
        Show(render, code);
        ASSERT_TRUE(ShowsQuadrants(40, 40, 128, 96, kTolerance));

        window.Move(500, 300);
        window.Resize(200, 120);
        Show(render, code);

        EXPECT_TRUE(ShowsQuadrants(500, 300, 200, 120, kTolerance)) << CodeName(code);
    }
}

TEST_F(WindowTest, CoveredPartIsLeftToTheWindowOnTop)
{
    const Rgb cover = {255, 0, 255};
    XTestWindow window(50, 300, 200, 150);
    XTestWindow above(150, 300, 200, 150, 0xFF00FF);
    above.Raise();
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), kPictureWidth, kPictureHeight, PIXFMT_YUY2), 0);

    Show(render, PIXFMT_YUY2);

    EXPECT_TRUE(ScreenShows(50 + 50, 300 + 37, kQuadrants[0], kTolerance));
    EXPECT_TRUE(ScreenShows(50 + 50, 300 + 112, kQuadrants[2], kTolerance));
    EXPECT_TRUE(ScreenShows(50 + 150, 300 + 37, cover, 0));
    EXPECT_TRUE(ScreenShows(50 + 150, 300 + 112, cover, 0));
}

TEST_F(WindowTest, UnInitLeavesTheBackgroundColour)
{
    for (int code = 0; code < 4; ++code) {
        XTestWindow window(40, 40, 160, 100);
        CRender render;
        ASSERT_EQ(render.Init(window.Handle(), kPictureWidth, kPictureHeight,
                              static_cast<enuPixFmt>(code)),
                  0);
        Show(render, static_cast<enuPixFmt>(code));

        render.UnInit();

        for (const auto& [x, y] : {std::pair{1, 1}, {80, 50}, {159, 99}})
            EXPECT_TRUE(ScreenShows(40 + x, 40 + y, {41, 44, 49}, 0)) << CodeName(enuPixFmt(code));
    }
}

TEST_F(WindowTest, WindowThatDisappearsIsSurvived)
{
    auto window = std::make_unique<XTestWindow>(40, 40, 128, 96);
    CRender render;
    ASSERT_EQ(render.Init(window->Handle(), kPictureWidth, kPictureHeight, PIXFMT_I420), 0);
    Show(render, PIXFMT_I420);

    window.reset();

    Show(render, PIXFMT_I420);
    Show(render, PIXFMT_I420);
    kivplat::JournalClear();
    render.UnInit();
    EXPECT_EQ(CountCalls("FillRect"), 0);
}

} // namespace
