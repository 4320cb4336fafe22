// SPDX-License-Identifier: MIT
// What a host finds on the window once InputData has returned: that picture, never the one
// before it, and nothing of it arriving later over what the host then draws there itself on
// its own connection (a subtitle, a "paused" banner). Many rounds each, as a picture that
// lands late now and then shows only over many; scaled and unscaled, through shared memory and
// through plain puts.
#include "RenderFixture.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace {

constexpr int kRounds = 200;
constexpr int kWindowWidth = 160;
constexpr int kWindowHeight = 120;
constexpr int kTolerance = 12;
// Two pictures in turn, so that the previous one cannot pass for this one.
const Rgb kColours[2] = {{200, 40, 40}, {40, 40, 200}};
// The host's banner: a colour no picture has, over part of the window.
constexpr std::uint32_t kBanner = 0x00FF00;
constexpr int kBannerX = 10, kBannerY = 12, kBannerWidth = 60, kBannerHeight = 20;

struct AtReturnCase {
    const char* name;
    int pictureWidth, pictureHeight;
    bool sharedMemory;
};

const AtReturnCase kCases[] = {
    {"Unscaled", kWindowWidth, kWindowHeight, true},
    {"Scaled", 2 * kWindowWidth, 2 * kWindowHeight, true},
    {"ScaledPlainPuts", 2 * kWindowWidth, 2 * kWindowHeight, false},
};

void PrintTo(const AtReturnCase& c, std::ostream* os) { *os << c.name; }

class AtReturnTest : public RenderTest, public ::testing::WithParamInterface<AtReturnCase> {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        kivplat::AllowSharedMemory(GetParam().sharedMemory);
        for (int i = 0; i < 2; ++i)
            pictures[i] = SolidPicture(PIXFMT_I420, GetParam().pictureWidth,
                                       GetParam().pictureHeight, kColours[i]);
    }
    void TearDown() override
    {
        kivplat::AllowSharedMemory(true);
        RenderTest::TearDown();
    }
    int Show(CRender& render, int round)
    {
        const std::vector<unsigned char>& picture = pictures[round % 2];
        return render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr);
    }

    std::vector<unsigned char> pictures[2];
};

// The first pixel of `area` that is not `expected`, described; empty when all are.
std::string Stray(const std::vector<kivtest::CRgb>& area, Rgb expected, int tolerance)
{
    if (area.empty())
        return "nothing read back";
    for (std::size_t i = 0; i < area.size(); ++i)
        if (!kivtest::Near(area[i], expected.r, expected.g, expected.b, tolerance)) {
            std::ostringstream text;
            text << "pixel " << i << " is " << kivtest::ToString(area[i]) << ", expected "
                 << ToString(expected);
            return text.str();
        }
    return {};
}

TEST_P(AtReturnTest, ReadBackRightAfterInputDataShowsThatPicture)
{
    XTestWindow window(30, 30, kWindowWidth, kWindowHeight);
    ASSERT_TRUE(window.Valid());
    CRender render;
    ASSERT_EQ(0, render.Init(window.Handle(), GetParam().pictureWidth, GetParam().pictureHeight,
                             PIXFMT_I420));
    int stale = 0;
    std::string first;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(0, Show(render, round));
        // The whole window: a picture half drawn shows as well as one not drawn at all.
        const std::string stray = Stray(window.ReadBack(), kColours[round % 2], kTolerance);
        if (!stray.empty() && stale++ == 0)
            first = "round " + std::to_string(round) + ": " + stray;
    }
    EXPECT_EQ(0, stale) << "rounds of " << kRounds << " that read back another picture; first "
                        << first;
    render.UnInit();
}

TEST_P(AtReturnTest, DrawingOfTheHostAfterInputDataStaysOnTop)
{
    XTestWindow window(30, 30, kWindowWidth, kWindowHeight);
    ASSERT_TRUE(window.Valid());
    CRender render;
    ASSERT_EQ(0, render.Init(window.Handle(), GetParam().pictureWidth, GetParam().pictureHeight,
                             PIXFMT_I420));
    const Rgb banner{(kBanner >> 16) & 0xFF, (kBanner >> 8) & 0xFF, kBanner & 0xFF};
    int paintedOver = 0;
    std::string first;
    auto check = [&](int round) {
        const std::string stray = Stray(
            window.ReadBack(kBannerX, kBannerY, kBannerWidth, kBannerHeight), banner, 0);
        if (!stray.empty() && paintedOver++ == 0)
            first = "round " + std::to_string(round) + ": " + stray;
    };
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(0, Show(render, round));
        ASSERT_TRUE(window.Fill(kBannerX, kBannerY, kBannerWidth, kBannerHeight, kBanner));
        check(round);
    }
    // Nothing of the last picture may come later either.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    check(kRounds);
    EXPECT_EQ(0, paintedOver) << "checks that found the banner painted over; first " << first;
    render.UnInit();
}

INSTANTIATE_TEST_SUITE_P(Puts, AtReturnTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AtReturnCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
