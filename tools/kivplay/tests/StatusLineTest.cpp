// SPDX-License-Identifier: MIT
#include "StatusLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kivplay;
using std::chrono::milliseconds;

namespace {

struct Figures {
    double seconds = -1;
    long long frames = -1;
    double fps = -1;
    long long late = -1;
    unsigned int worst = 0;
};

Figures read(const std::string& line)
{
    Figures f;
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf s frames %lld fps %lf late %lld (worst %u ms)",
                          &f.seconds, &f.frames, &f.fps, &f.late, &f.worst),
              5)
        << line;
    return f;
}

// Playback at 25 fps for `ms` from `start`, a line asked for every 40 ms as the player does.
struct Playback {
    CStatusMeter meter;
    CStatusMeter::TimePoint start{std::chrono::hours(1)};
    PlayStatistics stats;
    std::string lastLine;

    Playback() { meter.restart(start); }
    void playFor(int ms)
    {
        for (int at = 40; at <= ms; at += 40) {
            stats.shown(milliseconds(at));
            const std::string line = meter.line(start + milliseconds(at), stats, milliseconds(at),
                                                false, false);
            if (!line.empty())
                lastLine = line;
        }
    }
};

} // namespace

TEST(StatusLine, WrittenAtMostFourTimesASecond)
{
    Playback run;
    int lines = 0;
    for (int at = 10; at <= 1000; at += 10)
        lines += !run.meter.line(run.start + milliseconds(at), run.stats, milliseconds(at), false,
                                 false)
                      .empty();
    EXPECT_EQ(lines, 4);
}

// The last line comes whenever playback ends, often moments after the one before, and after
// the clock has stopped: it still says how far playback went and at what rate.
TEST(StatusLine, TheLastLineKeepsTimeAndRate)
{
    const struct {
        const char* name;
        int playedMs;      // 25 fps playback before the end
        int endsAfterMs;   // the last line, this long after the last picture
        double seconds;
        double fps;
    } cases[] = {
        {"quit a moment after a line", 1000, 1, 1.0, 25.0},
        {"quit well after a line", 1040, 0, 1.04, 25.0},
        {"quit before the first line", 200, 3, 0.2, 25.0 * 200 / 203},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Playback run;
        run.playFor(c.playedMs);
        const std::string last =
            run.meter.line(run.start + milliseconds(c.playedMs + c.endsAfterMs), run.stats,
                           milliseconds(c.playedMs), false, true);
        const Figures f = read(last);
        EXPECT_NEAR(f.seconds, c.seconds, 0.005);
        EXPECT_EQ(f.frames, c.playedMs / 40);
        EXPECT_NEAR(f.fps, c.fps, 0.05);
    }
}

TEST(StatusLine, ShowsLatenessAndPause)
{
    Playback run;
    run.stats.late = 83;
    run.stats.worstLateMs = 2963;
    run.playFor(400);
    const std::string line = run.meter.line(run.start + milliseconds(800), run.stats,
                                            milliseconds(400), true, false);
    const Figures f = read(line);
    EXPECT_EQ(f.late, 83);
    EXPECT_EQ(f.worst, 2963u);
    EXPECT_NE(line.find("paused"), std::string::npos) << line;
    // The line before was at 280 ms; three pictures came after it, none in the pause.
    EXPECT_NEAR(f.fps, 3 / 0.52, 0.05);
}

// On a terminal the line is rewritten in place and ended before a note or the summary; with
// the output not a terminal, only notes are written.
TEST(StatusLine, WritesInPlaceAndEndsTheLine)
{
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            CStatusLine status(out, terminal);
            PlayStatistics stats;
            stats.shown(milliseconds(0));
            status.restart();
            status.update(stats, milliseconds(0), false, true);
            status.note("paused");
            status.update(stats, milliseconds(0), false, true);
            status.finish();
        }
        std::rewind(out);
        std::string text;
        for (int c; (c = std::fgetc(out)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(out);
        if (terminal) {
            ASSERT_EQ(text.compare(0, 1, "\r"), 0) << text;
            const std::string::size_type note = text.find("\nkivplay: paused\n\r");
            EXPECT_NE(note, std::string::npos) << text;
            EXPECT_EQ(text.back(), '\n') << text;
        } else {
            EXPECT_EQ(text, "kivplay: paused\n");
        }
    }
}
