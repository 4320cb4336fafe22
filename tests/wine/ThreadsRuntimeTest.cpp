// SPDX-License-Identifier: MIT
// The DLL's own answers to the compiler runtime's thread calls (module/ThreadsRuntime.cpp), in a
// probe DLL built of that file alone, loaded and freed here: the mutex kinds of the static
// initialisers, condition variables with a recursive mutex, once-routines raced by threads,
// and keys whose destructors run when a thread ends and, for the values still held, when the
// DLL is freed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using MutexWord = std::intptr_t;
constexpr MutexWord kNormal = -1;
constexpr MutexWord kRecursive = -2;
constexpr MutexWord kErrorCheck = -3;

struct CProbe {
    HMODULE module = LoadLibraryA("kiv_threads_runtime_probe.dll");

    template <typename Function>
    Function Get(const char* name) const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    int (*mutexDestroy)(MutexWord*) = Get<int (*)(MutexWord*)>("pthread_mutex_destroy");
    int (*lock)(MutexWord*) = Get<int (*)(MutexWord*)>("pthread_mutex_lock");
    int (*unlock)(MutexWord*) = Get<int (*)(MutexWord*)>("pthread_mutex_unlock");
    int (*wait)(MutexWord*, MutexWord*) =
        Get<int (*)(MutexWord*, MutexWord*)>("pthread_cond_wait");
    int (*broadcast)(MutexWord*) = Get<int (*)(MutexWord*)>("pthread_cond_broadcast");
    int (*once)(long*, void (*)()) = Get<int (*)(long*, void (*)())>("pthread_once");
    int (*keyCreate)(unsigned*, void (*)(void*)) =
        Get<int (*)(unsigned*, void (*)(void*))>("pthread_key_create");
    void* (*getSpecific)(unsigned) = Get<void* (*)(unsigned)>("pthread_getspecific");
    int (*setSpecific)(unsigned, const void*) =
        Get<int (*)(unsigned, const void*)>("pthread_setspecific");

    bool Complete() const
    {
        return module != nullptr && mutexDestroy && lock && unlock && wait && broadcast &&
               once && keyCreate && getSpecific && setSpecific;
    }
};

class ThreadsRuntime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(probe.Complete()); }
    void TearDown() override
    {
        if (probe.module != nullptr)
            FreeLibrary(probe.module);
    }
    CProbe probe;
};

TEST_F(ThreadsRuntime, MutexesCountAndKeepOtherThreadsOut)
{
    for (MutexWord initial : {kNormal, kRecursive, kErrorCheck}) {
        SCOPED_TRACE(initial);
        MutexWord mutex = initial;
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    probe.lock(&mutex);
                    counter = counter + 1; // not atomic: only the lock keeps it whole
                    probe.unlock(&mutex);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(counter, 4 * 20000);
        EXPECT_EQ(probe.mutexDestroy(&mutex), 0);
    }
}

TEST_F(ThreadsRuntime, EachMutexKindAnswersAsItsInitialiserSays)
{
    MutexWord recursive = kRecursive;
    EXPECT_EQ(probe.lock(&recursive), 0);
    EXPECT_EQ(probe.lock(&recursive), 0);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        EXPECT_EQ(probe.unlock(&recursive), EPERM) << "not the owner";
        probe.lock(&recursive);
        taken = true;
        probe.unlock(&recursive);
    });
    EXPECT_EQ(probe.unlock(&recursive), 0);
    Sleep(50);
    EXPECT_FALSE(taken) << "taken while still held once";
    EXPECT_EQ(probe.mutexDestroy(&recursive), EBUSY);
    EXPECT_EQ(probe.unlock(&recursive), 0);
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(probe.unlock(&recursive), EPERM) << "unlocked once too often";

    MutexWord checked = kErrorCheck;
    EXPECT_EQ(probe.lock(&checked), 0);
    EXPECT_EQ(probe.lock(&checked), EDEADLK);
    EXPECT_EQ(probe.unlock(&checked), 0);
    EXPECT_EQ(probe.unlock(&checked), EPERM);

    MutexWord never = kNormal;
    EXPECT_EQ(probe.unlock(&never), EPERM);
    EXPECT_EQ(probe.mutexDestroy(&never), 0);
}

TEST_F(ThreadsRuntime, AWaitGivesUpARecursiveMutexWhollyAndTakesItBackAsDeep)
{
    MutexWord mutex = kRecursive;
    MutexWord condition = kNormal;
    bool ready = false;
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        probe.lock(&mutex);
        probe.lock(&mutex);
        while (!ready)
            probe.wait(&condition, &mutex);
        woken = true;
        EXPECT_EQ(probe.unlock(&mutex), 0);
        EXPECT_EQ(probe.unlock(&mutex), 0);
        EXPECT_EQ(probe.unlock(&mutex), EPERM);
    });
    // The waiter holds the mutex twice while it waits: this thread can take it all the same.
    Sleep(50);
    probe.lock(&mutex);
    ready = true;
    probe.broadcast(&condition);
    probe.unlock(&mutex);
    waiter.join();
    EXPECT_TRUE(woken);
    MutexWord unused = kNormal;
    EXPECT_EQ(probe.broadcast(&unused), 0) << "nobody waits on a condition never used";
}

std::atomic<int> onceRuns{0};
std::atomic<bool> onceFinished{false};

void SlowOnce()
{
    ++onceRuns;
    Sleep(50);
    onceFinished = true;
}

TEST_F(ThreadsRuntime, OnceRunsOneRoutineAndHoldsTheOthersUntilItEnds)
{
    onceRuns = 0;
    onceFinished = false;
    long flag = 0;
    std::atomic<int> returnedEarly{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            probe.once(&flag, SlowOnce);
            if (!onceFinished)
                ++returnedEarly;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(onceRuns, 1);
    EXPECT_EQ(returnedEarly, 0);
    probe.once(&flag, SlowOnce);
    EXPECT_EQ(onceRuns, 1);
}

std::atomic<int> destroyedValues{0};
std::atomic<std::uintptr_t> destroyedSum{0};

void CountDestroyed(void* value)
{
    ++destroyedValues;
    destroyedSum += reinterpret_cast<std::uintptr_t>(value);
}

TEST_F(ThreadsRuntime, KeyDestructorsRunAtThreadEndAndForValuesHeldWhenTheDllGoes)
{
    destroyedValues = 0;
    destroyedSum = 0;
    unsigned key = 0;
    ASSERT_EQ(probe.keyCreate(&key, CountDestroyed), 0);

    std::thread ending([&] {
        EXPECT_EQ(probe.getSpecific(key), nullptr);
        EXPECT_EQ(probe.setSpecific(key, reinterpret_cast<void*>(0x10)), 0);
        EXPECT_EQ(probe.getSpecific(key), reinterpret_cast<void*>(0x10));
    });
    ending.join();
    EXPECT_EQ(destroyedValues, 1);
    EXPECT_EQ(destroyedSum, 0x10u);

    // One thread still running and this one hold values when the DLL is freed.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread staying([&] {
        probe.setSpecific(key, reinterpret_cast<void*>(0x200));
        SetEvent(holding);
        WaitForSingleObject(release, INFINITE);
    });
    WaitForSingleObject(holding, INFINITE);
    probe.setSpecific(key, reinterpret_cast<void*>(0x3000));
    FreeLibrary(probe.module);
    probe.module = nullptr;
    EXPECT_EQ(destroyedValues, 3);
    EXPECT_EQ(destroyedSum, 0x3210u);

    // The thread ends after the DLL went: nothing more is called.
    SetEvent(release);
    staying.join();
    EXPECT_EQ(destroyedValues, 3);
    CloseHandle(release);
    CloseHandle(holding);
}

} // namespace
