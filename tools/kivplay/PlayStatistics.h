// SPDX-License-Identifier: MIT
// What kivplay's summary reports of one playback: the pictures shown, how many came late, and
// their rate. The rate is taken over the play time from the first picture shown to the last,
// pauses left out (the play clock does not count them): n pictures span n - 1 intervals, so five
// pictures of a 25 fps clip report 25 fps, not five over the 0.16 s they took. A picture is late
// when it is handed over more than one frame interval after it was due: by then the one after
// it should be showing, which is what a viewer sees as a stall.
#ifndef KIVPLAY_PLAYSTATISTICS_H
#define KIVPLAY_PLAYSTATISTICS_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace kivplay {

struct PlayStatistics {
    using Duration = std::chrono::steady_clock::duration;

    long long frames = 0;
    long long late = 0;
    unsigned int worstLateMs = 0; // of the late pictures; 0 while none was
    Duration firstShownAt{};
    Duration lastShownAt{};
    // How far after its timestamp a picture may be handed over and not count as late: one frame
    // interval of the clip (lateAfterFor).
    Duration lateAfter{};

    // One picture shown, handed to the renderer at `playedFor` on the play clock; untimed.
    void shown(Duration playedFor)
    {
        if (frames == 0)
            firstShownAt = playedFor;
        lastShownAt = playedFor;
        ++frames;
    }
    // The same for a picture due at `dueMs` of play time.
    void shown(Duration playedFor, std::uint32_t dueMs)
    {
        shown(playedFor);
        const Duration behind = playedFor - std::chrono::milliseconds(dueMs);
        if (behind > lateAfter) {
            ++late;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(behind).count();
            worstLateMs = std::max(worstLateMs, static_cast<unsigned int>(ms));
        }
    }

    // Pictures a second of play; 0 until two pictures were shown at different times.
    double framesPerSecond() const
    {
        const double seconds = std::chrono::duration<double>(lastShownAt - firstShownAt).count();
        return frames >= 2 && seconds > 0 ? (frames - 1) / seconds : 0.0;
    }
};

// One frame interval of a clip of `framesPerSecond` (a rate of 0 or less counts as 25).
PlayStatistics::Duration lateAfterFor(double framesPerSecond);

// The summary line, without its newline:
//   "kivplay: 250 frames in 10.04 s, 25.00 fps, CPU 0.412 ms/frame, 0 late"
// with ", 3 late (worst 120 ms)" when some were, and the damage after it when there was any
// (damageNote). One picture spans no interval, so it has no rate: "1 frame in 0.05 s, no rate
// from a single picture, ...".
std::string summaryLine(const PlayStatistics& stats, double wallSeconds, double cpuSeconds,
                        long long damagedPackets, long long concealedPictures);

// "N damaged packet(s)", "N picture(s) with damage concealed", both (", " between them), or ""
// when there was no damage. The two are told apart because they are found apart: a packet the
// demuxer marks is often also a picture the decoder conceals.
std::string damageNote(long long damagedPackets, long long concealedPictures);

} // namespace kivplay

#endif
