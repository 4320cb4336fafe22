// SPDX-License-Identifier: MIT
// The worker pool of the blits: every item once, lanes never shared within a job, threads only
// while a user exists and only once a job needs them, and two threads posting jobs at once.
#include "WorkPool.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int ThreadsOfThisProcess() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// A joined thread leaves /proc a moment after pthread_join returns: wait for the count a little.
int ThreadsSettledAt(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int count = ThreadsOfThisProcess();
    while (count != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadsOfThisProcess();
    }
    return count;
}

struct CRecord {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> laneBusy[kivplat::CWorkPool::kMaxLanes];
    std::atomic<int> sharedLane{0};
    std::atomic<int> badLane{0};
    std::atomic<int> highestLane{0};
    std::atomic<int> otherThreads{0};
    // A loaded machine can keep the workers asleep until the poster has done every item alone,
    // so a record that asks whether they take part holds the poster's first item until one has.
    bool holdForWorkers = false;
    std::atomic<bool> held{false};
    std::thread::id poster = std::this_thread::get_id();
    explicit CRecord(int items) : runs(std::size_t(items)) {
        for (auto& busy : laneBusy)
            busy = 0;
    }
};

void RecordItem(void* context, int item, int lane) {
    auto& record = *static_cast<CRecord*>(context);
    if (lane < 0 || lane >= kivplat::CWorkPool::kMaxLanes) {
        ++record.badLane;
        return;
    }
    for (int seen = record.highestLane; lane > seen && !record.highestLane.compare_exchange_weak(seen, lane);) {
    }
    if (record.laneBusy[lane].exchange(1) != 0)
        ++record.sharedLane;
    record.runs[std::size_t(item)].fetch_add(1);
    if (std::this_thread::get_id() != record.poster)
        ++record.otherThreads;
    else if (record.holdForWorkers && !record.held.exchange(true))
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             record.otherThreads == 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Long enough for the workers to wake and take items of their own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
    record.laneBusy[lane] = 0;
}

class CWorkPoolTest : public ::testing::Test {
protected:
    void TearDown() override { kivplat::CWorkPool::Shared().SetLanes(0); }
    kivplat::CWorkPool& pool = kivplat::CWorkPool::Shared();
};

TEST_F(CWorkPoolTest, ThreadsLiveFromTheFirstJobUntilTheLastUserGoes) {
    // A runtime may start a helper thread of its own with the first thread (ThreadSanitizer
    // does): made and joined first, so that the count below is the pool's alone.
    std::thread([] {}).join();
    int before = ThreadsOfThisProcess();
    for (int i = 0; i < 100; ++i) { // until the joined one has left /proc
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = ThreadsOfThisProcess();
        if (now == before)
            break;
        before = now;
    }
    kivplat::CWorkPool::Shared().SetLanes(4);
    pool.AddUser();
    EXPECT_EQ(before, ThreadsOfThisProcess()) << "a user alone starts nothing";
    CRecord record(64);
    pool.Run(64, RecordItem, &record, kivplat::CWorkPool::kMaxLanes);
    EXPECT_EQ(before + 3, ThreadsOfThisProcess());
    pool.AddUser();
    pool.DropUser();
    EXPECT_EQ(before + 3, ThreadsOfThisProcess()) << "one user is left";
    pool.DropUser();
    EXPECT_EQ(before, ThreadsSettledAt(before)) << "joined with the last user";

    // A job without users is done by the caller; a new user's job starts the workers again.
    CRecord alone(8);
    pool.Run(8, RecordItem, &alone, kivplat::CWorkPool::kMaxLanes);
    EXPECT_EQ(0, alone.otherThreads.load());
    EXPECT_EQ(before, ThreadsOfThisProcess());
    pool.AddUser();
    CRecord again(64);
    pool.Run(64, RecordItem, &again, kivplat::CWorkPool::kMaxLanes);
    EXPECT_EQ(before + 3, ThreadsOfThisProcess());
    pool.DropUser();
    EXPECT_EQ(before, ThreadsSettledAt(before));
}

TEST_F(CWorkPoolTest, EveryItemRunsOnceAndNoLaneIsShared) {
    for (int lanes : {1, 2, 8}) {
        kivplat::CWorkPool::Shared().SetLanes(lanes);
        pool.AddUser();
        for (int items : {1, 2, 7, 100}) {
            CRecord record(items);
            record.holdForWorkers = lanes > 1 && items > 1;
            pool.Run(items, RecordItem, &record, kivplat::CWorkPool::kMaxLanes);
            for (int i = 0; i < items; ++i)
                EXPECT_EQ(1, record.runs[std::size_t(i)].load())
                    << "item " << i << " of " << items << ", " << lanes << " lanes";
            EXPECT_EQ(0, record.sharedLane.load()) << lanes << " lanes";
            EXPECT_EQ(0, record.badLane.load());
            if (lanes == 1) {
                EXPECT_EQ(0, record.otherThreads.load()) << "one lane is the calling thread";
            } else if (items > 1) {
                EXPECT_GT(record.otherThreads.load(), 0)
                    << "the workers took part in a job of " << items << ", " << lanes << " lanes";
            }
        }
        pool.DropUser();
    }
}

TEST_F(CWorkPoolTest, AJobAskingForFewerLanesGetsNoMore) {
    kivplat::CWorkPool::Shared().SetLanes(8);
    pool.AddUser();
    CRecord warmUp(100);
    pool.Run(100, RecordItem, &warmUp, 8); // all seven workers started
    CRecord record(100);
    pool.Run(100, RecordItem, &record, 2);
    pool.DropUser();
    EXPECT_LT(record.highestLane.load(), 2);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(1, record.runs[std::size_t(i)].load()) << i;
}

TEST_F(CWorkPoolTest, TwoPostersAtOnceBothFinish) {
    kivplat::CWorkPool::Shared().SetLanes(4);
    pool.AddUser();
    CRecord first(200), second(200);
    std::thread other([&] {
        second.poster = std::this_thread::get_id();
        for (int round = 0; round < 5; ++round)
            pool.Run(40, RecordItem, &second, kivplat::CWorkPool::kMaxLanes);
    });
    for (int round = 0; round < 5; ++round)
        pool.Run(40, RecordItem, &first, kivplat::CWorkPool::kMaxLanes);
    other.join();
    pool.DropUser();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(5, first.runs[std::size_t(i)].load()) << i;
        EXPECT_EQ(5, second.runs[std::size_t(i)].load()) << i;
    }
    EXPECT_EQ(0, first.sharedLane.load());
    EXPECT_EQ(0, second.sharedLane.load());
}

// A fault inside a task on a worker lane reaches the host's handler, as one on its own thread
// does. Each case runs in a child process, so that the fault cannot take the suite along; the
// handler ends the child with a status that names the signal, and a signal that stayed blocked
// lets the job finish instead (or, for a real fault, kills the child without the handler).
struct CFaultJob {
    int signal;
    bool real; // a real invalid access rather than a signal sent to the thread
    void* noAccess; // a page that may not be touched
    std::atomic<bool> fired{false};
};

void OnFault(int signal) { _exit(100 + signal); }

void FaultOnAWorker(void* context, int, int lane) {
    auto& job = *static_cast<CFaultJob*>(context);
    if (lane == 0) {
        // The poster waits, so that a worker takes an item.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !job.fired && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    if (job.fired.exchange(true))
        return;
    if (job.real)
        *static_cast<volatile int*>(job.noAccess) = 1;
    else
        pthread_kill(pthread_self(), job.signal);
    // A blocked signal stays pending on the worker: give it the time a delivery would take.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int RunFaultInChild(int signal, bool real) {
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = OnFault;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        kivplat::CWorkPool::Shared().SetLanes(2);
        kivplat::CWorkPool& pool = kivplat::CWorkPool::Shared();
        pool.AddUser();
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            _exit(3);
        CFaultJob job{signal, real, page};
        pool.Run(2, FaultOnAWorker, &job, 2);
        _exit(job.fired ? 1 : 2); // 1: the handler did not run; 2: no worker took an item
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST_F(CWorkPoolTest, FaultsInsideATaskOnAWorkerReachTheHostsHandler) {
    const struct {
        int signal;
        bool real;
        const char* name;
    } faults[] = {
        {SIGSEGV, false, "SIGSEGV"}, {SIGBUS, false, "SIGBUS"},  {SIGFPE, false, "SIGFPE"},
        {SIGILL, false, "SIGILL"},   {SIGTRAP, false, "SIGTRAP"}, {SIGSYS, false, "SIGSYS"},
        {SIGSEGV, true, "a write to a page without access"},
    };
    for (const auto& fault : faults)
        EXPECT_EQ(100 + fault.signal, RunFaultInChild(fault.signal, fault.real))
            << fault.name << " (1: not handled; 2: no worker ran; above 1000: killed by "
            << "signal status - 1000)";
}

} // namespace
