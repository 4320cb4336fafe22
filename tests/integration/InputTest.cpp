// SPDX-License-Identifier: MIT
// InputData: which pictures reach the presenter, and pacing against a clock that moves on by
// itself on another thread, as a player's does.
#include "RenderFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts its reads; returns a fixed value.
class CountingClock : public IPlayer {
public:
    explicit CountingClock(unsigned int v) : value(v) {}
    unsigned int getPlayTime() override
    {
        ++reads;
        return value;
    }
    unsigned int value;
    int reads = 0;
};

// Milliseconds since construction on a steady clock, independent of the caller.
class SteadyClock : public IPlayer {
public:
    unsigned int getPlayTime() override
    {
        return static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
    }
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

class InputTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!displayOpen)
            return;
        window = std::make_unique<XTestWindow>(300, 10, 128, 96);
        ASSERT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_I420), 0);
        picture = QuadrantPicture(PIXFMT_I420, 64, 48);
        kivplat::JournalClear();
    }
    void TearDown() override
    {
        render.UnInit();
        window.reset();
        RenderTest::TearDown();
    }
    unsigned int Size() const { return static_cast<unsigned int>(picture.size()); }

    std::unique_ptr<XTestWindow> window;
    CRender render;
    std::vector<unsigned char> picture;
};

TEST_F(InputTest, PictureOfExactlyOneFrameIsShown)
{
    EXPECT_EQ(render.InputData(picture.data(), Size(), nullptr), 0);
    EXPECT_EQ(CountCalls("Lock"), 1);
    EXPECT_EQ(CountCalls("Blt"), 1);
}

TEST_F(InputTest, PictureLongerThanOneFrameIsDroppedUntouched)
{
    CountingClock clock(0);
    render.setPlayer(&clock);
    mediaParam timing = {};
    timing.timestamp = 100;
    timing.frameRate = 25;
    picture.push_back(0);

    for (unsigned int size : {Size(), 0xFFFFFFFFu, 0x80000000u})
        EXPECT_EQ(render.InputData(picture.data(), size, &timing), 0);

    EXPECT_TRUE(kivplat::JournalLines().empty());
    EXPECT_EQ(clock.reads, 0);
}

TEST_F(InputTest, UninitialisedRendererDropsPictures)
{
    render.UnInit();
    kivplat::JournalClear();
    EXPECT_EQ(render.InputData(picture.data(), Size(), nullptr), 0);
    EXPECT_EQ(render.InputData(picture.data(), 1, nullptr), 0);
    EXPECT_TRUE(kivplat::JournalLines().empty());

    CRender fresh;
    EXPECT_EQ(fresh.InputData(picture.data(), 0, nullptr), 0);
    EXPECT_TRUE(kivplat::JournalLines().empty());
}

TEST_F(InputTest, NullPictureWithBytesIsDropped)
{
    EXPECT_EQ(render.InputData(nullptr, 16, nullptr), 0);
    EXPECT_TRUE(kivplat::JournalLines().empty());
}

// A picture of no bytes shows what the staging buffer holds; a short picture fills only its
// start, the rest shows what was there.
TEST_F(InputTest, ShortPicturesKeepWhatEarlierOnesLeft)
{
    ASSERT_EQ(render.InputData(picture.data(), Size(), nullptr), 0);
    EXPECT_EQ(render.InputData(nullptr, 0, nullptr), 0);
    EXPECT_EQ(CountCalls("Blt"), 2);
    // Window 128x96 at (300, 10): the top-left quadrant's centre.
    EXPECT_TRUE(ScreenShows(300 + 32, 10 + 24, kQuadrants[0], 10));

    // The first eight luma rows at full brightness: the top of the top-left quadrant turns
    // pale, its lower rows keep the earlier picture.
    std::vector<unsigned char> top(64 * 8, 235);
    EXPECT_EQ(render.InputData(top.data(), static_cast<unsigned int>(top.size()), nullptr), 0);
    const Rgb topLeft = ScreenPixel(300 + 32, 10 + 4);
    EXPECT_GT(topLeft.g, 120) << ToString(topLeft);
    EXPECT_TRUE(ScreenShows(300 + 32, 10 + 40, kQuadrants[0], 10));
}

TEST_F(InputTest, WithoutTimingThePlayerIsNotAsked)
{
    CountingClock clock(0);
    render.setPlayer(&clock);
    EXPECT_EQ(render.InputData(picture.data(), Size(), nullptr), 0);
    EXPECT_EQ(clock.reads, 0);
    EXPECT_EQ(CountCalls("Blt"), 1);
}

TEST_F(InputTest, TimingWithoutPlayerShowsAtOnce)
{
    render.setPlayer(nullptr);
    mediaParam timing = {};
    timing.timestamp = 0xFFFFFFF0u;
    timing.frameRate = 25;
    EXPECT_EQ(render.InputData(picture.data(), Size(), &timing), 0);
    EXPECT_EQ(CountCalls("Blt"), 1);
    EXPECT_EQ(CountCalls("Sleep"), 0);
}

TEST_F(InputTest, ClockWithNothingToWaitForShowsAtOnce)
{
    CountingClock clock(0xFFFFFFFFu);
    render.setPlayer(&clock);
    mediaParam timing = {};
    timing.timestamp = 5000;
    timing.frameRate = 1;
    EXPECT_EQ(render.InputData(picture.data(), Size(), &timing), 0);
    EXPECT_EQ(clock.reads, 1);
    EXPECT_EQ(CountCalls("Sleep"), 0);
}

// The clock moves on its own: InputData returns once the picture is due, not before.
TEST_F(InputTest, WaitsForAClockThatMovesOnByItself)
{
    SteadyClock clock;
    render.setPlayer(&clock);
    const struct {
        unsigned int timestamp;
        unsigned short frameRate;
        unsigned int earliest; // clock value at which the picture may be shown
    } cases[] = {{150, 40, 111}, {250, 1, 251}, {300, 0, 301}};
    for (const auto& c : cases) {
        mediaParam timing = {};
        timing.timestamp = c.timestamp;
        timing.frameRate = c.frameRate;
        EXPECT_EQ(render.InputData(picture.data(), Size(), &timing), 0);
        EXPECT_GE(clock.getPlayTime(), c.earliest) << "timestamp " << c.timestamp;
    }
    EXPECT_EQ(CountCalls("Blt"), 3);
    // Frame rate 1 and 0 sleep a millisecond a pass; 40 only gives up its time slice.
    for (const std::string& line : Calls("Sleep"))
        EXPECT_TRUE(line == "Sleep ms=0" || line == "Sleep ms=1") << line;
}

// A paused player holds the picture until its clock moves again.
TEST_F(InputTest, PausedClockHoldsThePicture)
{
    class PausableClock : public IPlayer {
    public:
        unsigned int getPlayTime() override { return now.load(); }
        std::atomic<unsigned int> now{100};
    } clock;
    render.setPlayer(&clock);
    mediaParam timing = {};
    timing.timestamp = 100; // the clock stands on it: not yet due
    timing.frameRate = 25;
    std::atomic<bool> returned{false};

    std::thread feeder([&] {
        render.InputData(picture.data(), Size(), &timing);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    clock.now = 101;
    feeder.join();
    EXPECT_TRUE(returned.load());
}

} // namespace
