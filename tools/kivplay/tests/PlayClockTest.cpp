// SPDX-License-Identifier: MIT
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

// The player's own sleep before it hands a picture over. Each case starts a wait on the playing
// thread's side and, on another thread, does what should (or should not yet) end it.
TEST(PlayClock, WaitUntilEndsOnlyForItsReasons)
{
    using Result = CPlayClock::WaitResult;
    const struct {
        const char* name;
        bool pausedFirst;
        std::uint32_t target;
        void (*act)(CPlayClock&);
        Result expected;
    } cases[] = {
        {"paused: only a resume lets the wait reach its time", true, 0,
         [](CPlayClock& c) { c.resume(); }, Result::Reached},
        {"a stop ends the wait", false, 3600000, [](CPlayClock& c) { c.stop(); }, Result::Stopped},
        {"a stop ends a paused wait", true, 0, [](CPlayClock& c) { c.stop(); }, Result::Stopped},
        {"an interrupt ends the wait", false, 3600000, [](CPlayClock& c) { c.interrupt(); },
         Result::Interrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayClock clock;
        clock.start();
        if (c.pausedFirst)
            clock.pause();
        std::atomic<bool> acted{false};
        std::thread other([&] {
            std::this_thread::sleep_for(milliseconds(30));
            acted = true;
            c.act(clock);
        });
        const Result result = clock.waitUntil(c.target);
        EXPECT_TRUE(acted) << "the wait ended before anything ended it";
        EXPECT_EQ(result, c.expected);
        other.join();
    }
}

TEST(PlayClock, WaitUntilSleepsUntilThePlayTime)
{
    CPlayClock clock;
    clock.start();
    EXPECT_EQ(clock.waitUntil(30), CPlayClock::WaitResult::Reached);
    EXPECT_GE(clock.getPlayTime(), 30u);
    EXPECT_EQ(clock.waitUntil(10), CPlayClock::WaitResult::Reached) << "a time passed already";
}

TEST(PlayClock, AnInterruptWithNobodyWaitingEndsTheNextWaitOnce)
{
    CPlayClock clock;
    clock.start();
    clock.interrupt();
    EXPECT_EQ(clock.waitUntil(3600000), CPlayClock::WaitResult::Interrupted);
    EXPECT_EQ(clock.waitUntil(0), CPlayClock::WaitResult::Reached);
}

TEST(PlayClock, RendererSeesNoClockWhilePausedOrStopped)
{
    ManualTime time;
    CPlayClock clock(time.source());
    CPlayClock::CRendererView view(clock);
    clock.start();
    time.now += milliseconds(40);
    EXPECT_EQ(view.getPlayTime(), 40u);
    clock.pause();
    EXPECT_EQ(view.getPlayTime(), 0xFFFFFFFFu);
    EXPECT_EQ(clock.getPlayTime(), 40u) << "the player's own reading still holds the time";
    clock.resume();
    time.now += milliseconds(2);
    EXPECT_EQ(view.getPlayTime(), 42u);
    clock.stop();
    EXPECT_EQ(view.getPlayTime(), 0xFFFFFFFFu);
}
