// SPDX-License-Identifier: MIT
// The worker pool: a queue of jobs that still have lanes to hand out, each job's items handed
// out through its own atomic counter, every caller working on its own job alongside the
// workers that joined it.
#include "WorkPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace kivplat {

namespace {

// One posted job, on its poster's stack. Fields other than `next` are read and written under
// the pool's lock.
struct CJob {
    CWorkPool::Task task = nullptr;
    void* context = nullptr;
    int items = 0;
    int lanes = 0;
    std::atomic<int> next{0}; // the next item to hand out
    int joined = 1;           // lanes handed out, the poster's included
    int inside = 0;           // workers that joined and have not yet left
    bool queued = false;
    CJob* after = nullptr; // the queue's next job
    std::condition_variable left; // the poster: a worker left the job
};

} // namespace

struct CWorkPool::CState {
    std::mutex lock;
    std::condition_variable wake; // workers: a job was queued, or they are to stop

    std::thread threads[kMaxLanes - 1];
    int started = 0;
    int idle = 0; // workers asleep on `wake`
    int users = 0;
    bool stopping = false; // set while the workers are being joined

    // Jobs with lanes still to hand out, oldest first.
    CJob* first = nullptr;
    CJob* last = nullptr;

    int machineLanes = 0;
    std::atomic<int> laneLimit{0}; // SetLanes; 0 for the machine's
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

void RunItems(CWorkPool::Task task, void* context, int items, std::atomic<int>& next, int lane) {
    for (int item; (item = next.fetch_add(1, std::memory_order_relaxed)) < items;)
        task(context, item, lane);
}

void Enqueue(CWorkPool::CState& state, CJob& job) {
    job.queued = true;
    job.after = nullptr;
    if (state.last)
        state.last->after = &job;
    else
        state.first = &job;
    state.last = &job;
}

void Dequeue(CWorkPool::CState& state, CJob& job) {
    if (!job.queued)
        return;
    CJob* before = nullptr;
    for (CJob* at = state.first; at != &job; at = at->after)
        before = at;
    (before ? before->after : state.first) = job.after;
    if (state.last == &job)
        state.last = before;
    job.queued = false;
}

// The queued job with the fewest lanes so far (the oldest of those), so that jobs posted at
// the same time get workers in turn; one whose items are all handed out is dropped instead.
CJob* FairestJob(CWorkPool::CState& state) {
    CJob* best = nullptr;
    for (CJob* at = state.first; at;) {
        CJob* const following = at->after;
        if (at->next.load(std::memory_order_relaxed) >= at->items)
            Dequeue(state, *at);
        else if (!best || at->joined < best->joined)
            best = at;
        at = following;
    }
    return best;
}

void WorkerLoop(CWorkPool::CState& state) {
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
        CJob* job = nullptr;
        while (!state.stopping && !(job = FairestJob(state))) {
            ++state.idle;
            state.wake.wait(hold);
            --state.idle;
        }
        if (state.stopping)
            return;
        const int lane = job->joined++;
        if (job->joined == job->lanes)
            Dequeue(state, *job);
        ++job->inside;
        hold.unlock();
        RunItems(job->task, job->context, job->items, job->next, lane);
        hold.lock();
        // Under the lock, as the poster may return, and its job go, as soon as it is let go.
        if (--job->inside == 0)
            job->left.notify_one();
    }
}

// A child of fork() has only the thread that forked: the workers and any job of the parent's
// stay behind, and a lock a worker held would never be let go. It gets a pool as new, with
// the count of users kept, as the DirectDraw objects it inherited are still there to drop
// theirs, and the lane count its caller set. The old state is written over, not destroyed:
// its threads are not the child's to join.
CWorkPool::CState* stateInStorage = nullptr;

void PoolAfterFork() {
    const int users = stateInStorage->users;
    const int machineLanes = stateInStorage->machineLanes;
    const int laneLimit = stateInStorage->laneLimit.load();
    CWorkPool::CState* fresh = new (stateInStorage) CWorkPool::CState;
    fresh->users = users;
    fresh->machineLanes = machineLanes;
    fresh->laneLimit = laneLimit;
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
    const CState& state = State();
    const int limit = state.laneLimit.load(std::memory_order_relaxed);
    return limit > 0 ? std::min(limit, kMaxLanes) : state.machineLanes;
}

void CWorkPool::SetLanes(int lanes) {
    State().laneLimit.store(lanes > 0 ? lanes : 0, std::memory_order_relaxed);
}

int CWorkPool::LanesFor(std::size_t work, std::size_t workPerLane) const {
    const int lanes = Lanes();
    if (State().laneLimit.load(std::memory_order_relaxed) > 0 || workPerLane == 0)
        return lanes;
    return int(std::min<std::size_t>(std::max<std::size_t>(work / workPerLane, 1),
                                     std::size_t(lanes)));
}

void CWorkPool::Run(int items, Task task, void* context, int lanesWanted) {
    if (items <= 0)
        return;
    const int lanes = std::min({lanesWanted, Lanes(), items});
    CState& state = State();
    if (lanes > 1) {
        std::unique_lock<std::mutex> hold(state.lock);
        if (!state.stopping && state.users > 0) {
            int fresh = 0;
            if (state.started < lanes - 1) {
                // Started with the host's signals blocked, which the new threads inherit, so
                // that its handlers run on its own threads; a fault is raised on the thread
                // that made it, so those stay open for the host's crash handler.
                sigset_t mask, previous;
                WorkerSignalMask(&mask);
                const bool masked = pthread_sigmask(SIG_SETMASK, &mask, &previous) == 0;
                try {
                    for (; state.started < lanes - 1; ++state.started, ++fresh)
                        state.threads[state.started] = std::thread(WorkerLoop, std::ref(state));
                } catch (const std::exception&) {
                    // No thread or no memory for one: the items are shared among the workers
                    // there are.
                }
                if (masked)
                    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            }
            if (state.started > 0) {
                CJob job;
                job.task = task;
                job.context = context;
                job.items = items;
                job.lanes = lanes;
                Enqueue(state, job);
                // Workers just started look at the queue by themselves; of the sleeping ones,
                // only as many as the job has lanes left are woken.
                const int wakes = std::min(lanes - 1 - fresh, state.idle);
                hold.unlock();
                for (int i = 0; i < wakes; ++i)
                    state.wake.notify_one();
                RunItems(task, context, items, job.next, 0);
                hold.lock();
                Dequeue(state, job);
                job.left.wait(hold, [&] { return job.inside == 0; });
                return;
            }
        }
    }
    std::atomic<int> next{0};
    RunItems(task, context, items, next, 0);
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
