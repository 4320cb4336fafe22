// SPDX-License-Identifier: MIT
// Lanes chosen by the work, several jobs in flight: a job gets the lanes its size pays for and
// wakes no more workers than that, a small picture is converted on its caller alone, jobs of
// different callers share the workers, and a caller never waits for another caller's job.
#include "ConvertPlan.h"
#include "PictureConverter.h"
#include "WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kivplat::CWorkPool;

class CLaneChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { pool.AddUser(); }
    void TearDown() override {
        pool.SetLanes(0);
        pool.DropUser();
    }
    CWorkPool& pool = CWorkPool::Shared();
};

TEST_F(CLaneChoiceTest, AJobGetsTheLanesItsWorkPaysFor) {
    const struct {
        int set;         // SetLanes
        std::size_t work; // in units of a lane's worth
        int lanes;       // expected; 0 for as many as the pool has
    } cases[] = {
        {0, 0, 1}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 1000, 0},
        // A count set by the caller holds whatever the work.
        {4, 0, 4}, {4, 1000, 4}, {1, 1000, 1}, {100, 1, CWorkPool::kMaxLanes},
    };
    for (const auto& c : cases) {
        pool.SetLanes(c.set);
        const int most = pool.Lanes();
        const int expected = c.lanes == 0 ? most : std::min(c.lanes, most);
        EXPECT_EQ(expected, pool.LanesFor(c.work * 1000 + 999, 1000))
            << "set " << c.set << ", " << c.work << " lanes' worth";
    }
}

// The threads that told of bands, and how many bands there were.
struct CBandsSeen {
    std::set<std::thread::id> threads;
    int bands = 0;
};

std::mutex seenLock;

void SeeBand(void* context, int, int) {
    auto& seen = *static_cast<CBandsSeen*>(context);
    std::lock_guard<std::mutex> hold(seenLock);
    seen.threads.insert(std::this_thread::get_id());
    ++seen.bands;
}

CBandsSeen Convert(int sourceWidth, int sourceHeight, int width, int height) {
    const int cw = (sourceWidth + 1) / 2, ch = (sourceHeight + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t(sourceWidth) * sourceHeight, 100), u(std::size_t(cw) * ch, 90),
        v(u.size(), 170), out(std::size_t(width) * 4 * height);
    const kivplat::CSourcePicture source{kivplat::CSourceFormat::kYV12, sourceWidth, sourceHeight,
                                         {y.data(), u.data(), v.data()}, {sourceWidth, cw, cw},
                                         cw, ch};
    CBandsSeen seen;
    const kivplat::CBandSink sink{SeeBand, &seen};
    kivplat::CPictureConverter converter;
    EXPECT_TRUE(converter.Convert(source, width, height, kivplat::CTargetLayout::kArgb,
                                  out.data(), width * 4, &sink));
    return seen;
}

TEST_F(CLaneChoiceTest, ASmallPictureIsConvertedOnItsCallerAlone) {
    pool.SetLanes(0);
    for (const auto& size : {std::pair<int, int>{240, 135}, {480, 270}, {704, 576}}) {
        const CBandsSeen seen = Convert(704, 576, size.first, size.second);
        EXPECT_EQ(1, seen.bands) << size.first << "x" << size.second;
        ASSERT_EQ(1u, seen.threads.size());
        EXPECT_EQ(std::this_thread::get_id(), *seen.threads.begin());
    }
}

TEST_F(CLaneChoiceTest, ALargePictureIsCutForSeveralLanes) {
    pool.SetLanes(0);
    if (pool.Lanes() < 2)
        GTEST_SKIP() << "one CPU: every picture has one lane";
    const CBandsSeen seen = Convert(1920, 1080, 1280, 720);
    EXPECT_GT(seen.bands, 2) << "two bands a lane, for more than one lane";
    // The same picture with the lanes set to one is one band.
    pool.SetLanes(1);
    EXPECT_EQ(1, Convert(1920, 1080, 1280, 720).bands);
}

TEST(CPlanKeyTest, KeysDifferInEveryFieldThatChangesThePlan) {
    const kivplat::CPlanKey base;
    std::vector<kivplat::CPlanKey> changed(9, base);
    changed[0].format = kivplat::CSourceFormat::kYUY2;
    changed[1].sourceWidth = 1;
    changed[2].sourceHeight = 1;
    changed[3].chromaColumns = 1;
    changed[4].chromaRows = 1;
    changed[5].lastCrMissing = true;
    changed[6].width = 1;
    changed[7].height = 1;
    changed[8].layout = kivplat::CTargetLayout::kRgb565;
    EXPECT_TRUE(base == kivplat::CPlanKey());
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_FALSE(base == changed[i]) << "field " << i;
        EXPECT_TRUE(changed[i] == changed[i]) << "field " << i;
    }
}

// --- several jobs ---------------------------------------------------------------------------

// A job whose items wait at a gate, and which records the threads that ran them.
struct CGatedJob {
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<bool> open{false};
    std::atomic<int> started{0};
    CGatedJob* alongside = nullptr; // its items hold until this job and that one have workers

    int Threads() {
        std::lock_guard<std::mutex> hold(lock);
        return int(threads.size());
    }
};

template <typename Condition> bool Within5s(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void GatedItem(void* context, int, int) {
    auto& job = *static_cast<CGatedJob*>(context);
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.threads.insert(std::this_thread::get_id());
    }
    ++job.started;
    Within5s([&] { return job.open.load(); });
    if (job.alongside)
        Within5s([&] { return job.Threads() > 1 && job.alongside->Threads() > 1; });
}

TEST_F(CLaneChoiceTest, ACallerNeverWaitsForAnotherCallersJob) {
    pool.SetLanes(4);
    CGatedJob held;
    std::thread holder([&] { pool.Run(2, GatedItem, &held, 2); });
    ASSERT_TRUE(Within5s([&] { return held.started == 2; })) << "the held job's two lanes";
    // Another caller's job finishes while the first is still held.
    CGatedJob other;
    other.open = true;
    pool.Run(16, GatedItem, &other, 4);
    EXPECT_FALSE(held.open.load());
    EXPECT_EQ(2, held.started.load()) << "still held";
    held.open = true;
    holder.join();
}

TEST_F(CLaneChoiceTest, WorkersFreedGoToTheQueuedJobsInTurn) {
    // Two workers, both held in a first job; two more jobs queued meanwhile, each wanting
    // both. When the first lets go, each queued job gets one worker, not one job both.
    pool.SetLanes(3);
    CGatedJob first;
    std::thread firstPoster([&] { pool.Run(3, GatedItem, &first, 3); });
    ASSERT_TRUE(Within5s([&] { return first.Threads() == 3; })) << "both workers joined";
    CGatedJob a, b;
    a.open = b.open = true;
    a.alongside = &b;
    b.alongside = &a;
    std::thread aPoster([&] { pool.Run(8, GatedItem, &a, 3); });
    ASSERT_TRUE(Within5s([&] { return a.started > 0; }));
    std::thread bPoster([&] { pool.Run(8, GatedItem, &b, 3); });
    ASSERT_TRUE(Within5s([&] { return b.started > 0; }));
    first.open = true;
    firstPoster.join();
    aPoster.join();
    bPoster.join();
    // Once both had theirs, a worker done with one may help the other too.
    EXPECT_GE(a.Threads(), 2) << "its poster and a worker";
    EXPECT_GE(b.Threads(), 2) << "its poster and a worker";
}

// The voluntary context switches of this process's threads other than the calling one: each
// time a worker sleeps after being woken counts one.
long SwitchesOfOtherThreads() {
    const long self = syscall(SYS_gettid);
    long total = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.' || std::atol(entry->d_name) == self)
                continue;
            std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    total += std::atol(line.c_str() + 24);
        }
        closedir(tasks);
    }
    return total;
}

void ShortItem(void*, int, int) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST_F(CLaneChoiceTest, AJobWakesOnlyTheWorkersItHasLanesFor) {
    pool.SetLanes(8);
    CGatedJob warmUp; // all seven workers started and asleep
    warmUp.open = true;
    warmUp.alongside = &warmUp;
    pool.Run(8, GatedItem, &warmUp, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long before = SwitchesOfOtherThreads();
    constexpr int kJobs = 200;
    for (int job = 0; job < kJobs; ++job)
        pool.Run(4, ShortItem, nullptr, 2);
    const long switches = SwitchesOfOtherThreads() - before;
    // One worker woken a job sleeps once after it; waking all seven would be seven a job.
    EXPECT_LT(switches, 3 * kJobs) << switches << " switches of the workers in " << kJobs
                                   << " jobs of two lanes";
}

} // namespace
