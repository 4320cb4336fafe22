// SPDX-License-Identifier: MIT
// The player's playback clock handed to CRender::setPlayer. It runs on a steady clock, so it
// moves on while the renderer's InputData waits on it from the playing thread; pause, resume,
// stop and interrupt may come from any other thread (the window's event thread, the signal
// watcher).
//
// The renderer's own wait polls the clock without sleeping, which would keep a core busy for a
// whole frame interval. So the player first sleeps here, in waitUntil, until a picture's due
// span opens, and hands it to InputData only then.
#ifndef KIVPLAY_PLAYCLOCK_H
#define KIVPLAY_PLAYCLOCK_H

#include "Render.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

    // Time played since start(), pauses left out, to the steady clock's resolution (getPlayTime
    // rounds down to milliseconds); zero before start(). It goes on counting after stop().
    std::chrono::steady_clock::duration playedFor() const;

    void start();
    void pause();
    void resume();
    bool togglePause(); // returns true when now paused
    bool paused() const;
    void stop();

    enum class WaitResult { Reached, Stopped, Interrupted };
    // Sleeps until the clock is running and its play time has reached `playTime`, the clock is
    // stopped, or interrupt() is called (an interrupt made while nobody waits ends the next
    // wait at once, so none is lost). It sleeps for steady-clock time: with a time source of a
    // test's own, it sees that source move on only when it wakes for another reason.
    WaitResult waitUntil(std::uint32_t playTime);
    void interrupt();

    // What the renderer reads: the play time while the clock runs, and 0xFFFFFFFF (nothing to
    // wait for) while it is paused or stopped. The player calls InputData only a moment before
    // a picture is due, so a pause that lands in that moment shows the picture at once instead
    // of holding the renderer's polling wait for the length of the pause.
    class CRendererView : public IPlayer {
    public:
        explicit CRendererView(CPlayClock& clock) : clock(clock) {}
        unsigned int getPlayTime() override;

    private:
        CPlayClock& clock;
    };

private:
    std::uint64_t elapsedLocked() const;
    std::chrono::steady_clock::duration elapsedExactLocked() const;
    unsigned int playTimeLocked() const;

    TimeSource now;
    mutable std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool isPaused = false;
    bool interrupted = false;
    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::time_point runningSince;
    std::chrono::steady_clock::duration banked{0}; // play time before the last resume
};

} // namespace kivplay

#endif
