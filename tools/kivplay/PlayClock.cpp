#include "PlayClock.h"

namespace kivplay {

CPlayClock::CPlayClock(TimeSource now) : now(std::move(now)) {}

std::uint64_t CPlayClock::elapsedLocked() const
{
    auto total = banked;
    if (started && !isPaused)
        total += now() - runningSince;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(total).count());
}

unsigned int CPlayClock::getPlayTime()
{
    if (stopped)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> guard(lock);
    std::uint64_t ms = elapsedLocked();
    // 0xFFFFFFFF means "no clock" to the renderer; a clock that long-running saturates below it.
    return ms >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<unsigned int>(ms);
}

void CPlayClock::start()
{
    std::lock_guard<std::mutex> guard(lock);
    started = true;
    isPaused = false;
    banked = {};
    runningSince = now();
}

void CPlayClock::pause()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!started || isPaused)
        return;
    banked += now() - runningSince;
    isPaused = true;
}

void CPlayClock::resume()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!started || !isPaused)
        return;
    runningSince = now();
    isPaused = false;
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
    return isPaused;
}

bool CPlayClock::paused() const
{
    std::lock_guard<std::mutex> guard(lock);
    return isPaused;
}

void CPlayClock::stop()
{
    stopped = true;
}

} // namespace kivplay
