// SPDX-License-Identifier: MIT
// The worker pool: one job at a time, its items handed out through an atomic counter, the
// caller working alongside the workers.
#include "WorkPool.h"

#include "CallJournal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <exception>
#include <thread>
#include <unistd.h>

namespace kivplat {

struct CWorkPool::CState {
    std::mutex lock;
    std::condition_variable wake;     // workers: a job was posted, or they are to stop
    std::condition_variable finished; // the poster: the job's last item is done

    std::thread threads[kMaxLanes - 1];
    int started = 0;
    int users = 0;
    bool stopping = false; // set while the workers are being joined

    // The posted job. Fields are written under the lock while no worker is inside a job.
    bool busy = false;
    unsigned jobNumber = 0;
    Task task = nullptr;
    void* context = nullptr;
    int items = 0;
    int jobLanes = 0;
    int done = 0;   // items finished
    int inside = 0; // workers that took the job and have not yet handed back their count
    std::atomic<int> next{0};

    int machineLanes = 0;
};

namespace {

int CpusWeMayUse() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

void RunItems(CWorkPool::Task task, void* context, int items, std::atomic<int>& next, int lane,
              int* did) {
    for (int item; (item = next.fetch_add(1, std::memory_order_relaxed)) < items; ++*did)
        task(context, item, lane);
}

// `seen` is the last job the worker is not to take: the one before the job it was started for.
// Read once the thread is running, it would be that job's own number, posted meanwhile, and the
// worker would sit out the very job that needed it.
void WorkerLoop(CWorkPool::CState& state, int lane, unsigned seen) {
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
        state.wake.wait(hold, [&] {
            return state.stopping || (state.busy && state.jobNumber != seen);
        });
        if (state.stopping)
            return;
        seen = state.jobNumber;
        if (lane >= state.jobLanes)
            continue; // the job wants fewer lanes than there are workers
        ++state.inside;
        const CWorkPool::Task task = state.task;
        void* const context = state.context;
        const int items = state.items;
        hold.unlock();
        int did = 0;
        RunItems(task, context, items, state.next, lane, &did);
        hold.lock();
        state.done += did;
        --state.inside;
        if (state.done == state.items && state.inside == 0)
            state.finished.notify_one();
    }
}

// A child of fork() has only the thread that forked: the workers and any job of the parent's
// stay behind, and a lock a worker held would never be let go. It gets a pool as new, with
// only the count of users kept, as the DirectDraw objects it inherited are still there to drop
// theirs. The old state is written over, not destroyed: its threads are not the child's to
// join.
CWorkPool::CState* stateInStorage = nullptr;

void PoolAfterFork() {
    const int users = stateInStorage->users;
    const int machineLanes = stateInStorage->machineLanes;
    CWorkPool::CState* fresh = new (stateInStorage) CWorkPool::CState;
    fresh->users = users;
    fresh->machineLanes = machineLanes;
}

} // namespace

void WorkerSignalMask(sigset_t* mask) {
    sigfillset(mask);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(mask, fault);
}

CWorkPool& CWorkPool::Shared() {
    // Static storage, never destroyed: a host may still blit from its static destructors.
    alignas(CWorkPool) static unsigned char storage[sizeof(CWorkPool)];
    static CWorkPool* pool = new (storage) CWorkPool;
    return *pool;
}

CWorkPool::CState& CWorkPool::State() const {
    alignas(CState) static unsigned char storage[sizeof(CState)];
    static CState* state = [] {
        CState* made = new (storage) CState;
        made->machineLanes = std::clamp(CpusWeMayUse(), 1, kMaxLanes);
        stateInStorage = made;
        pthread_atfork(nullptr, nullptr, PoolAfterFork);
        return made;
    }();
    return *state;
}

int CWorkPool::Lanes() const {
    const int wanted = BlitLanesWanted();
    return wanted > 0 ? std::min(wanted, kMaxLanes) : State().machineLanes;
}

void CWorkPool::Run(int items, Task task, void* context, int lanesWanted) {
    if (items <= 0)
        return;
    const int lanes = std::min(lanesWanted, Lanes());
    CState& state = State();
    int did = 0;
    if (lanes > 1 && items > 1) {
        std::unique_lock<std::mutex> hold(state.lock);
        if (!state.busy && !state.stopping && state.users > 0) {
            if (state.started < lanes - 1) {
                // Started with the host's signals blocked, which the new threads inherit, so
                // that its handlers run on its own threads; a fault is raised on the thread
                // that made it, so those stay open for the host's crash handler.
                sigset_t mask, previous;
                WorkerSignalMask(&mask);
                const bool masked = pthread_sigmask(SIG_SETMASK, &mask, &previous) == 0;
                try {
                    for (; state.started < lanes - 1; ++state.started)
                        state.threads[state.started] =
                            std::thread(WorkerLoop, std::ref(state), state.started + 1,
                                        state.jobNumber);
                } catch (const std::exception&) {
                    // No thread or no memory for one: the items are shared among the workers
                    // there are.
                }
                if (masked)
                    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            }
            if (state.started > 0) {
                state.busy = true;
                state.task = task;
                state.context = context;
                state.items = items;
                state.jobLanes = lanes;
                state.done = 0;
                state.next.store(0, std::memory_order_relaxed);
                ++state.jobNumber;
                hold.unlock();
                state.wake.notify_all();
                RunItems(task, context, items, state.next, 0, &did);
                hold.lock();
                state.done += did;
                state.finished.wait(hold, [&] { return state.done == items && state.inside == 0; });
                state.busy = false;
                return;
            }
        }
    }
    std::atomic<int> next{0};
    RunItems(task, context, items, next, 0, &did);
}

void CWorkPool::AddUser() {
    CState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.users;
}

void CWorkPool::DropUser() {
    CState& state = State();
    std::unique_lock<std::mutex> hold(state.lock);
    if (--state.users > 0 || state.started == 0 || state.stopping)
        return;
    state.stopping = true;
    const int count = state.started;
    hold.unlock();
    state.wake.notify_all();
    for (int i = 0; i < count; ++i)
        state.threads[i].join();
    hold.lock();
    state.started = 0;
    state.stopping = false;
}

} // namespace kivplat
