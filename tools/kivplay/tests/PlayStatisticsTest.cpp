// SPDX-License-Identifier: MIT
#include "PlayClock.h"
#include "PlayStatistics.h"

#include <gtest/gtest.h>

#include <utility>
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

// Late means handed over more than one frame interval after due: by then the next picture
// should be showing. The worst is of the late ones only.
TEST(PlayStatistics, LateIsMoreThanOneFrameIntervalBehind)
{
    const struct {
        const char* name;
        double fps;
        std::vector<std::pair<int, int>> dueAndHandedOverMs;
        long long late;
        unsigned int worstMs;
    } cases[] = {
        {"on time and early", 25, {{0, 0}, {40, 39}, {80, 81}}, 0, 0},
        {"just within an interval", 25, {{40, 80}, {80, 119}}, 0, 0},
        {"just past an interval", 25, {{40, 81}, {80, 120}}, 1, 41},
        {"a three second stall", 25, {{0, 1}, {40, 3003}, {80, 3004}, {120, 3005}}, 3, 2963},
        {"a slow clip allows more", 5, {{0, 150}, {200, 399}, {400, 601}}, 1, 201},
        {"a rate of 0 is taken as 25", 0, {{0, 41}}, 1, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStatistics stats;
        stats.lateAfter = lateAfterFor(c.fps);
        for (const auto& picture : c.dueAndHandedOverMs)
            stats.shown(milliseconds(picture.second), static_cast<std::uint32_t>(picture.first));
        EXPECT_EQ(stats.late, c.late);
        EXPECT_EQ(stats.worstLateMs, c.worstMs);
    }
}

TEST(PlayStatistics, UntimedPicturesAreNeverLate)
{
    PlayStatistics stats;
    stats.lateAfter = lateAfterFor(25);
    stats.shown(milliseconds(5000));
    stats.shown(milliseconds(9000));
    EXPECT_EQ(stats.late, 0);
    EXPECT_EQ(stats.frames, 2);
}

TEST(PlayStatistics, SummaryLine)
{
    const struct {
        const char* name;
        std::vector<int> shownAtMs;
        long long late;
        unsigned int worstMs;
        double wall, cpu;
        long long damaged;
        long long concealed;
        const char* expected;
    } cases[] = {
        {"a clip", {0, 40, 80, 120, 160}, 0, 0, 0.2, 0.01, 0, 0,
         "kivplay: 5 frames in 0.20 s, 25.00 fps, CPU 2.000 ms/frame, 0 late"},
        {"late pictures and damage", {0, 40, 80}, 2, 2963, 3.1, 0.003, 1, 0,
         "kivplay: 3 frames in 3.10 s, 25.00 fps, CPU 1.000 ms/frame, 2 late (worst 2963 ms), "
         "1 damaged packet"},
        {"one picture has no rate", {3}, 0, 0, 0.05, 0.002, 0, 0,
         "kivplay: 1 frame in 0.05 s, no rate from a single picture, CPU 2.000 ms/frame, 0 late"},
        {"none", {}, 0, 0, 0.01, 0.001, 12, 0,
         "kivplay: 0 frames in 0.01 s, 0.00 fps, CPU 0.000 ms/frame, 0 late, 12 damaged packets"},
        {"damage only the decoder found", {0, 40}, 0, 0, 0.04, 0.002, 0, 1,
         "kivplay: 2 frames in 0.04 s, 25.00 fps, CPU 1.000 ms/frame, 0 late, "
         "1 picture with damage concealed"},
        {"damaged packets and concealed pictures", {0, 40}, 0, 0, 0.04, 0.002, 28, 27,
         "kivplay: 2 frames in 0.04 s, 25.00 fps, CPU 1.000 ms/frame, 0 late, "
         "28 damaged packets, 27 pictures with damage concealed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStatistics stats;
        for (int at : c.shownAtMs)
            stats.shown(milliseconds(at));
        stats.late = c.late;
        stats.worstLateMs = c.worstMs;
        EXPECT_EQ(summaryLine(stats, c.wall, c.cpu, c.damaged, c.concealed), c.expected);
    }
}
