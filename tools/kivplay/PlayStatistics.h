// SPDX-License-Identifier: MIT
// What kivplay's summary reports of one playback: the pictures shown, how many came late, and
// their rate. The rate is taken over the play time from the first picture shown to the last,
// pauses left out (the play clock does not count them): n pictures span n - 1 intervals, so five
// pictures of a 25 fps clip report 25 fps, not five over the 0.16 s they took.
#ifndef KIVPLAY_PLAYSTATISTICS_H
#define KIVPLAY_PLAYSTATISTICS_H

#include <chrono>
#include <cstdint>

namespace kivplay {

struct PlayStatistics {
    using Duration = std::chrono::steady_clock::duration;

    long long frames = 0;
    long long late = 0;
    unsigned int maxLateMs = 0;
    Duration firstShownAt{};
    Duration lastShownAt{};

    // One picture shown, handed to the renderer at `playedFor` on the play clock.
    void shown(Duration playedFor)
    {
        if (frames == 0)
            firstShownAt = playedFor;
        lastShownAt = playedFor;
        ++frames;
    }

    // Pictures a second of play; 0 until two pictures were shown at different times.
    double framesPerSecond() const
    {
        const double seconds = std::chrono::duration<double>(lastShownAt - firstShownAt).count();
        return frames >= 2 && seconds > 0 ? (frames - 1) / seconds : 0.0;
    }
};

} // namespace kivplay

#endif
