#include "PlayClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kivplay;
using std::chrono::milliseconds;

namespace {

// A hand-driven time source, so each step of play and pause is exact.
struct ManualTime {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    CPlayClock::TimeSource source()
    {
        return [this] { return now; };
    }
};

} // namespace

TEST(PlayClock, CountsPlayTimeAndHoldsWhilePaused)
{
    ManualTime time;
    CPlayClock clock(time.source());
    EXPECT_EQ(clock.getPlayTime(), 0u) << "before start";
    time.now += milliseconds(500);
    EXPECT_EQ(clock.getPlayTime(), 0u) << "time before start is not play time";

    clock.start();
    time.now += milliseconds(40);
    EXPECT_EQ(clock.getPlayTime(), 40u);
    time.now += std::chrono::microseconds(999);
    EXPECT_EQ(clock.getPlayTime(), 40u) << "whole milliseconds, truncated";

    clock.pause();
    EXPECT_TRUE(clock.paused());
    time.now += milliseconds(1000);
    EXPECT_EQ(clock.getPlayTime(), 40u);
    clock.pause(); // a second pause must not bank the paused span
    time.now += milliseconds(1000);
    clock.resume();
    EXPECT_EQ(clock.getPlayTime(), 40u);
    time.now += milliseconds(10);
    EXPECT_EQ(clock.getPlayTime(), 50u) << "the sub-millisecond rest before the pause is kept";

    EXPECT_TRUE(clock.togglePause());
    time.now += milliseconds(300);
    EXPECT_FALSE(clock.togglePause());
    time.now += milliseconds(5);
    EXPECT_EQ(clock.getPlayTime(), 55u);
}

TEST(PlayClock, StopReleasesTheRendererEvenWhenPaused)
{
    ManualTime time;
    CPlayClock clock(time.source());
    clock.start();
    clock.pause();
    clock.stop();
    EXPECT_EQ(clock.getPlayTime(), 0xFFFFFFFFu);
    clock.start();
    EXPECT_EQ(clock.getPlayTime(), 0xFFFFFFFFu) << "a stop before playback began still holds";
}

TEST(PlayClock, PauseAndResumeBeforeStartChangeNothing)
{
    ManualTime time;
    CPlayClock clock(time.source());
    clock.pause();
    EXPECT_FALSE(clock.togglePause());
    clock.start();
    EXPECT_FALSE(clock.paused());
    time.now += milliseconds(7);
    EXPECT_EQ(clock.getPlayTime(), 7u);
}

TEST(PlayClock, NeverReportsNoClockWhileRunning)
{
    ManualTime time;
    CPlayClock clock(time.source());
    clock.start();
    time.now += milliseconds(0x100000000LL + 5);
    EXPECT_EQ(clock.getPlayTime(), 0xFFFFFFFEu);
}

// The renderer reads the clock from the playing thread while another thread pauses and
// resumes it: every value read must be at least the one before.
TEST(PlayClock, SteadyClockIsMonotonicUnderConcurrentPauses)
{
    CPlayClock clock;
    clock.start();
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        while (!done) {
            clock.togglePause();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    unsigned int last = 0;
    bool fell = false;
    const auto until = std::chrono::steady_clock::now() + milliseconds(150);
    while (std::chrono::steady_clock::now() < until) {
        const unsigned int now = clock.getPlayTime();
        fell = fell || now < last;
        last = now;
    }
    done = true;
    toggler.join();
    EXPECT_FALSE(fell);
}

TEST(PlayClock, SteadyClockMovesOnByItself)
{
    CPlayClock clock;
    clock.start();
    const unsigned int first = clock.getPlayTime();
    std::this_thread::sleep_for(milliseconds(25));
    EXPECT_GE(clock.getPlayTime(), first + 25);
}
