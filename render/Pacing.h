// SPDX-License-Identifier: MIT
// When a picture with timing is due, against the player's clock. Pure functions, so the whole
// decision can be tested without a clock.
#ifndef KIVRENDER_PACING_H
#define KIVRENDER_PACING_H

#include "Render.h"

#include <cstdint>

// The clock value that means "nothing to wait for".
constexpr std::uint32_t kNoClock = 0xFFFFFFFFu;

// True while a picture stamped `timestamp` must wait at clock value `clock`. A picture is due
// once the clock has passed the timestamp, or lies at least 1 and less than `frameRate` units
// before it. A clock standing exactly on the timestamp waits, as does one `frameRate` or more
// before it. A late picture is never dropped: it is due at once.
constexpr bool MustWait(std::uint32_t clock, std::uint32_t timestamp, std::uint32_t frameRate)
{
    if (clock == kNoClock || clock > timestamp)
        return false;
    if (clock < timestamp && timestamp - clock < frameRate)
        return false;
    return true;
}

// The pause between two clock reads in milliseconds: 1 at frame rate 1, 0 (give up the time
// slice) from 2 on. A frame rate of 0 has no such length; it gets 1 ms, so that a host that
// leaves it unset does not spin a core while it waits.
constexpr std::uint32_t PollSleepMilliseconds(std::uint32_t frameRate)
{
    return frameRate == 0 ? 1 : (1000 / frameRate) / 1000;
}

// Polls the player's clock until the picture of `param` is due, sleeping with `sleep` (given
// milliseconds) between reads. No player means no clock to wait for: the picture is due at once.
// The wait has no time limit; the host's clock must move on by itself.
template <typename SleepFunction>
void WaitUntilDue(IPlayer* player, const mediaParam& param, SleepFunction sleep)
{
    if (player == nullptr)
        return;
    const std::uint32_t timestamp = param.timestamp;
    const std::uint32_t frameRate = param.frameRate;
    while (MustWait(player->getPlayTime(), timestamp, frameRate))
        sleep(PollSleepMilliseconds(frameRate));
}

#endif
