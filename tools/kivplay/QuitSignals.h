// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM (Ctrl+C on Windows) as a request to stop playing. The signal is taken on a
// thread of its own, not in a signal handler, so what the player does about it (stop the clock,
// wake the playing thread) may lock and notify like any other thread.
//
// On POSIX systems the constructor blocks the two signals in the calling thread, and so in every
// thread started after it: construct it in main before any thread exists. The destructor
// unblocks them in that thread again.
#ifndef KIVPLAY_QUITSIGNALS_H
#define KIVPLAY_QUITSIGNALS_H

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace kivplay {

class CQuitSignals {
public:
    CQuitSignals();
    ~CQuitSignals();
    CQuitSignals(const CQuitSignals&) = delete;
    CQuitSignals& operator=(const CQuitSignals&) = delete;

    // Runs `handler` on the first signal, or at once if one came before; set before the objects
    // it touches may be used, cleared (with an empty function) before they go away.
    void onSignal(std::function<void()> handler);
    // 0, or the number of the first signal.
    int received() const { return first.load(); }
    // What a shell expects of a program that a signal ended: 128 + its number.
    int exitCode() const { return 128 + received(); }

    // Where a taken signal enters (the watcher thread, or the runtime's handler on Windows).
    void deliver(int signalNumber);

private:
    std::atomic<int> first{0};
    std::mutex lock;
    std::function<void()> handler;
#if !defined(_WIN32)
    std::thread watcher;
    std::atomic<bool> closing{false};
    sigset_t previousMask;
#endif
};

} // namespace kivplay

#endif
