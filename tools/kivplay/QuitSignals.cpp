// SPDX-License-Identifier: MIT
// POSIX: a watcher thread takes the blocked signals with sigwait. Windows: the C runtime runs
// a SIGINT handler on the console's control thread, never inside the interrupted thread, so the
// handler may do the same as the watcher.
#include "QuitSignals.h"

#include <csignal>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kivplay {

void CQuitSignals::deliver(int signalNumber)
{
    int none = 0;
    if (!first.compare_exchange_strong(none, signalNumber))
        return;
    std::lock_guard<std::mutex> guard(lock);
    if (handler)
        handler();
}

void CQuitSignals::onSignal(std::function<void()> newHandler)
{
    std::lock_guard<std::mutex> guard(lock);
    handler = std::move(newHandler);
    if (handler && first.load() != 0)
        handler();
}

#if !defined(_WIN32)

namespace {

sigset_t quitSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

CQuitSignals::CQuitSignals()
{
    const sigset_t set = quitSet();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
    watcher = std::thread([this, set] {
        for (;;) {
            int signalNumber = 0;
            if (sigwait(&set, &signalNumber) != 0 || closing)
                return;
            deliver(signalNumber);
        }
    });
}

CQuitSignals::~CQuitSignals()
{
    // The watcher wakes for a signal sent to it alone.
    closing = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

#else

namespace {

CQuitSignals* active = nullptr;

extern "C" void onQuitSignal(int signalNumber)
{
    std::signal(signalNumber, onQuitSignal); // the runtime resets the handler before each call
    if (CQuitSignals* signals = active)
        signals->deliver(signalNumber);
}

} // namespace

CQuitSignals::CQuitSignals()
{
    active = this;
    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);
}

CQuitSignals::~CQuitSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    active = nullptr;
}

#endif

} // namespace kivplay
