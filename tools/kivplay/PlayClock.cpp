// SPDX-License-Identifier: MIT
#include "PlayClock.h"

namespace kivplay {

CPlayClock::CPlayClock(TimeSource now) : now(std::move(now)) {}

std::chrono::steady_clock::duration CPlayClock::elapsedExactLocked() const
{
    auto total = banked;
    if (started && !isPaused)
        total += now() - runningSince;
    return total;
}

std::uint64_t CPlayClock::elapsedLocked() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsedExactLocked()).count());
}

unsigned int CPlayClock::playTimeLocked() const
{
    std::uint64_t ms = elapsedLocked();
    // 0xFFFFFFFF means "no clock" to the renderer; a clock that long-running saturates below it.
    return ms >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<unsigned int>(ms);
}

unsigned int CPlayClock::getPlayTime()
{
    if (stopped)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> guard(lock);
    return playTimeLocked();
}

unsigned int CPlayClock::CRendererView::getPlayTime()
{
    if (clock.stopped)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> guard(clock.lock);
    return clock.isPaused ? 0xFFFFFFFFu : clock.playTimeLocked();
}

std::chrono::steady_clock::duration CPlayClock::playedFor() const
{
    std::lock_guard<std::mutex> guard(lock);
    return elapsedExactLocked();
}

CPlayClock::WaitResult CPlayClock::waitUntil(std::uint32_t playTime)
{
    const auto target = std::chrono::milliseconds(playTime);
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (stopped)
            return WaitResult::Stopped;
        if (interrupted) {
            interrupted = false;
            return WaitResult::Interrupted;
        }
        if (!started || isPaused) {
            changed.wait(guard);
            continue;
        }
        const auto left = target - elapsedExactLocked();
        if (left <= left.zero())
            return WaitResult::Reached;
        changed.wait_for(guard, left);
    }
}

void CPlayClock::interrupt()
{
    std::lock_guard<std::mutex> guard(lock);
    interrupted = true;
    changed.notify_all();
}

void CPlayClock::start()
{
    std::lock_guard<std::mutex> guard(lock);
    started = true;
    isPaused = false;
    banked = {};
    runningSince = now();
    changed.notify_all();
}

void CPlayClock::pause()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!started || isPaused)
        return;
    banked += now() - runningSince;
    isPaused = true;
    changed.notify_all();
}

void CPlayClock::resume()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!started || !isPaused)
        return;
    runningSince = now();
    isPaused = false;
    changed.notify_all();
}

bool CPlayClock::togglePause()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!started)
        return false;
    if (isPaused) {
        runningSince = now();
        isPaused = false;
    } else {
        banked += now() - runningSince;
        isPaused = true;
    }
    changed.notify_all();
    return isPaused;
}

bool CPlayClock::paused() const
{
    std::lock_guard<std::mutex> guard(lock);
    return isPaused;
}

void CPlayClock::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    changed.notify_all();
}

} // namespace kivplay
