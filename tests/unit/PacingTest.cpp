// SPDX-License-Identifier: MIT
// When a picture with timing is shown, against a scripted clock: how many times the clock is
// read, and how long the renderer sleeps between reads.
#include "Pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Returns the scripted values in turn, then keeps returning the last one; a wait that would
// go on forever ends the test instead of hanging it.
class ScriptedClock : public IPlayer {
public:
    explicit ScriptedClock(std::vector<std::uint32_t> values) : script(std::move(values)) {}
    unsigned int getPlayTime() override
    {
        if (reads >= 1000)
            return kNoClock;
        const std::uint32_t value = script[std::min(reads, script.size() - 1)];
        ++reads;
        return value;
    }
    std::vector<std::uint32_t> script;
    std::size_t reads = 0;
};

struct PacingCase {
    const char* name;
    std::uint32_t timestamp;
    std::uint16_t frameRate;
    std::vector<std::uint32_t> clock;
    std::size_t expectedReads; // the read on which the picture became due
    std::uint32_t expectedSleep;
};

mediaParam Timing(std::uint32_t timestamp, std::uint16_t frameRate)
{
    mediaParam p = {};
    p.timestamp = timestamp;
    p.frameRate = frameRate;
    return p;
}

const std::uint32_t kT = 1000;

const PacingCase kPacingCases[] = {
    {"NoClockShowsAtOnce", kT, 25, {kNoClock}, 1, 0},
    {"LateShowsAtOnce", kT, 25, {kT + 1}, 1, 0},
    {"WithinSpanShowsAtOnce", kT, 25, {kT - 24}, 1, 0},
    {"JustBeforeShowsAtOnce", kT, 25, {kT - 1}, 1, 0},
    {"SpanEdgeWaits", kT, 25, {kT - 25, kT - 24}, 2, 0},
    {"FarAheadWaitsUntilSpan", kT, 25, {0, 100, 500, kT - 30, kT - 10}, 5, 0},
    {"OnTimestampWaits", kT, 25, {kT, kT, kT + 1}, 3, 0},
    {"OnTimestampWaitsForNoClock", kT, 25, {kT, kNoClock}, 2, 0},
    {"RateOneWaitsUntilPassed", kT, 1, {kT - 1, kT, kT + 1}, 3, 1},
    {"RateTwoSleepsZero", kT, 2, {kT - 2, kT - 1}, 2, 0},
    {"ZeroTimestampAndClockWaits", 0, 25, {0, 0, 1}, 3, 0},
    {"ZeroRateWaitsUntilPassed", kT, 0, {kT - 1, kT, kT + 1}, 3, 1},
    {"ZeroRateNoClock", kT, 0, {kNoClock}, 1, 1},
    {"MaxTimestampNeverPassedWaitsForNoClock", 0xFFFFFFFEu, 25, {0, 5, kNoClock}, 3, 0},
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class PacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacingTest, ShowsOnTheReadThatMakesThePictureDue)
{
    const PacingCase& c = GetParam();
    ScriptedClock clock(c.clock);
    std::vector<std::uint32_t> sleeps;

    WaitUntilDue(&clock, Timing(c.timestamp, c.frameRate),
                 [&](std::uint32_t ms) { sleeps.push_back(ms); });

    EXPECT_EQ(clock.reads, c.expectedReads);
    ASSERT_EQ(sleeps.size(), c.expectedReads - 1) << "one sleep between two reads";
    for (std::uint32_t ms : sleeps)
        EXPECT_EQ(ms, c.expectedSleep);
}

INSTANTIATE_TEST_SUITE_P(Rows, PacingTest, ::testing::ValuesIn(kPacingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pacing, NoPlayerMeansNoWait)
{
    int sleeps = 0;
    WaitUntilDue(nullptr, Timing(kT, 25), [&](std::uint32_t) { ++sleeps; });
    EXPECT_EQ(sleeps, 0);
}

// Only bytes 2-3 and 20-23 of the host's record carry timing.
TEST(Pacing, ReadsTimingFromItsByteOffsets)
{
    mediaParam p;
    std::memset(&p, 0xFF, sizeof(p));
    const unsigned char rate[2] = {25, 0};
    const unsigned char stamp[4] = {0xE8, 0x03, 0, 0}; // 1000
    std::memcpy(p.bytes + 2, rate, 2);
    std::memcpy(p.bytes + 20, stamp, 4);
    ScriptedClock clock({kT - 25, kT - 24});

    WaitUntilDue(&clock, p, [](std::uint32_t) {});

    EXPECT_EQ(clock.reads, 2u);
}

TEST(Pacing, SleepLengthFollowsFrameRate)
{
    const struct {
        std::uint32_t rate, ms;
    } cases[] = {{0, 1}, {1, 1}, {2, 0}, {25, 0}, {1000, 0}, {65535, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PollSleepMilliseconds(c.rate), c.ms) << "rate " << c.rate;
}

} // namespace
