// The player's playback clock handed to CRender::setPlayer. It runs on a steady clock, so it
// moves on while the renderer's InputData waits on it from the playing thread; pause, resume and
// stop may come from any other thread (the window's event thread, a signal).
#ifndef KIVPLAY_PLAYCLOCK_H
#define KIVPLAY_PLAYCLOCK_H

#include "Render.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kivplay {

class CPlayClock : public IPlayer {
public:
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    // Tests pass their own time source; the player uses the steady clock.
    explicit CPlayClock(TimeSource now = &std::chrono::steady_clock::now);
    virtual ~CPlayClock() = default;

    // Milliseconds of play since start(), not counting paused time; 0 before start().
    // After stop(), 0xFFFFFFFF, which ends any wait of the renderer at once.
    unsigned int getPlayTime() override;

    void start();
    void pause();
    void resume();
    bool togglePause(); // returns true when now paused
    bool paused() const;
    // Safe in a signal handler: a lock-free store only.
    void stop();

private:
    std::uint64_t elapsedLocked() const;

    TimeSource now;
    mutable std::mutex lock;
    bool started = false;
    bool isPaused = false;
    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::time_point runningSince;
    std::chrono::steady_clock::duration banked{0}; // play time before the last resume
};

} // namespace kivplay

#endif
