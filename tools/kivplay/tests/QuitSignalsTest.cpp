// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM sent to the test process itself reach the handler on the watcher thread,
// once, and give the exit status a shell expects.
#include "QuitSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <unistd.h>

using namespace kivplay;

namespace {

struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    void add()
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return count >= n; });
    }
};

} // namespace

TEST(QuitSignals, FirstSignalRunsTheHandlerOnceAndSetsTheExitStatus)
{
    const struct {
        int signalNumber;
        int exitCode;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signalNumber);
        CQuitSignals signals;
        Calls calls;
        signals.onSignal([&] { calls.add(); });
        EXPECT_EQ(signals.received(), 0);
        kill(getpid(), c.signalNumber);
        ASSERT_TRUE(calls.waitFor(1, std::chrono::seconds(5)));
        EXPECT_EQ(signals.received(), c.signalNumber);
        EXPECT_EQ(signals.exitCode(), c.exitCode);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGTERM);
        EXPECT_FALSE(calls.waitFor(2, std::chrono::milliseconds(200)))
            << "a later signal ran the handler again";
        EXPECT_EQ(signals.received(), c.signalNumber) << "the first signal decides";
    }
}

TEST(QuitSignals, AHandlerSetAfterTheSignalRunsAtOnce)
{
    CQuitSignals signals;
    kill(getpid(), SIGTERM);
    for (int i = 0; i < 500 && !signals.received(); ++i)
        usleep(10000);
    ASSERT_EQ(signals.received(), SIGTERM);
    Calls calls;
    signals.onSignal([&] { calls.add(); });
    EXPECT_EQ(calls.count, 1);
}
