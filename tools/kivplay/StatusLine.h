// SPDX-License-Identifier: MIT
// The status line kivplay keeps on a terminal while it plays, rewritten in place a few times a
// second, and the notes printed between its rewrites. The last rewrite, when playback ends for
// whatever reason (the end, --frames, q, a signal), says where playback stood: the play time
// goes on from the clock, not from the renderer's view of it (which a stopped clock turns into
// "nothing to wait for"), and the rate stays the last one measured over a whole update interval
// when the end comes sooner than that after the previous line.
#ifndef KIVPLAY_STATUSLINE_H
#define KIVPLAY_STATUSLINE_H

#include "PlayStatistics.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace kivplay {

// The line's text from the figures, with no output of its own (tests drive it).
class CStatusMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // The shortest time between two lines, and the shortest time a rate is measured over.
    static constexpr std::chrono::milliseconds interval{250};

    // Playback starts at `now`: the first rate is measured from here.
    void restart(TimePoint now);
    // The line at `now`, after `played` of play time; "" when the last line is younger than
    // `interval`, unless `last` (the one written as playback ends).
    std::string line(TimePoint now, const PlayStatistics& stats, Duration played, bool paused,
                     bool last);

private:
    TimePoint lastAt{};
    long long lastFrames = 0;
    double rate = 0;
    bool rateMeasured = false;
};

// The line on a stream (stderr on a terminal; disabled otherwise), and the notes, from any
// thread.
class CStatusLine {
public:
    CStatusLine(std::FILE* out, bool enabled) : out(out), enabled(enabled) {}
    void restart();
    void update(const PlayStatistics& stats, CStatusMeter::Duration played, bool paused,
                bool last = false);
    // Ends the line, so that what follows starts on a line of its own.
    void finish();
    // "kivplay: TEXT" on a line of its own, whether or not the stream is a terminal.
    void note(const char* text);

private:
    void endLine();

    std::FILE* const out;
    const bool enabled;
    std::mutex lock;
    CStatusMeter meter; // guarded by lock
    bool shown = false; // a status line is on the terminal, without its newline
};

} // namespace kivplay

#endif
