// SPDX-License-Identifier: MIT
#include "PlayClock.h"
#include "PlayStatistics.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kivplay;
using std::chrono::milliseconds;

namespace {

struct RateCase {
    const char* name;
    std::vector<int> shownAtMs; // play time of each picture shown
    double fps;
};

} // namespace

TEST(PlayStatistics, RateCountsIntervalsBetweenPicturesShown)
{
    const RateCase cases[] = {
        {"five pictures of a 25 fps clip", {1, 41, 81, 121, 161}, 25.0},
        {"a long clip", [] {
             std::vector<int> at;
             for (int i = 0; i < 250; ++i)
                 at.push_back(1 + 40 * i);
             return at;
         }(), 25.0},
        {"a late start changes nothing", {500, 520, 540}, 50.0},
        {"one picture has no rate", {1}, 0.0},
        {"none", {}, 0.0},
        {"two at the same time", {7, 7}, 0.0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStatistics stats;
        for (int at : c.shownAtMs)
            stats.shown(milliseconds(at));
        EXPECT_EQ(stats.frames, static_cast<long long>(c.shownAtMs.size()));
        EXPECT_NEAR(stats.framesPerSecond(), c.fps, 1e-9);
    }
}

// Pictures timed by the play clock, with a pause between two of them: the pause is not play
// time, so the rate stays the clip's.
TEST(PlayStatistics, PausesAreLeftOutOfTheRate)
{
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    CPlayClock clock([&now] { return now; });
    PlayStatistics stats;
    clock.start();
    for (int picture = 0; picture < 10; ++picture) {
        now += milliseconds(picture == 0 ? 1 : 40);
        stats.shown(clock.playedFor());
        if (picture == 4) {
            clock.pause();
            now += milliseconds(3000);
            clock.resume();
        }
    }
    EXPECT_NEAR(stats.framesPerSecond(), 25.0, 1e-9);
    EXPECT_EQ(clock.playedFor(), milliseconds(361));
}
