// SPDX-License-Identifier: MIT
// The few worker threads that share the scaling and conversion of pictures with the threads
// that blit them.
//
// What callers may rely on:
// - One pool for the process. No thread exists before the first Run that can use one; loading
//   the library starts nothing. The workers are joined when the last user (a DirectDraw object)
//   is dropped, and started again by a later Run.
// - Run(items, task, context, lanes) calls task(context, item, lane) once for every item in
//   [0, items) and returns when all calls have returned. `lane` is in [0, lanes) (lanes is
//   capped at Lanes()) and no two calls of one job share one, so a task may use per-lane
//   scratch memory sized for the `lanes` it asked for. The calling thread always works on its
//   own job (as lane 0) and waits only for workers that run items of that job, never for
//   another caller's.
// - Several jobs may be in flight at once, from different threads: each is queued until it has
//   the lanes it asked for, and an idle worker joins the queued job that has the fewest lanes
//   so far, so that concurrent callers share the workers rather than one taking them all.
//   Posting a job wakes at most as many sleeping workers as it has lanes to hand out.
// - Lanes() is the number of CPUs this process may run on, at most kMaxLanes, 1 on a one-core
//   machine (and then no thread is ever started), unless the caller set another count with
//   SetLanes. LanesFor() is how many lanes a job of a given amount of work pays for.
// - Running a job allocates nothing and takes no lock the task could meet. Tasks must not
//   throw. Workers block every signal but the faults (WorkerSignalMask), so the host's handlers
//   run on the host's threads and its crash handler still sees a fault inside a task.
// - After fork() the child's pool has no workers, no job and fresh locks; its first job starts
//   workers of its own. The lane count set by SetLanes is kept.
// - If the system refuses a thread, the pool runs with the workers it got (none at worst).
#ifndef KIVPLAT_CONVERT_WORK_POOL_H
#define KIVPLAT_CONVERT_WORK_POOL_H

#include <csignal>
#include <cstddef>

namespace kivplat {

// The signals a worker blocks: all but SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS.
void WorkerSignalMask(sigset_t* mask);

class CWorkPool {
public:
    using Task = void (*)(void* context, int item, int lane);
    static constexpr int kMaxLanes = 8;

    static CWorkPool& Shared();

    int Lanes() const;
    // lanes > 0: every job may use that many lanes (at most kMaxLanes), whatever its size, so
    // that a test can run the same work on each lane count; 0: the machine's, as the work pays.
    void SetLanes(int lanes);
    // The lanes a job of `work` units pays for when a lane is worth `workPerLane` of them: at
    // least 1, at most Lanes(); exactly the count set by SetLanes where one is set.
    int LanesFor(std::size_t work, std::size_t workPerLane) const;

    void Run(int items, Task task, void* context, int lanes);

    void AddUser();
    void DropUser();

    struct CState;

private:
    CWorkPool() = default;
    CState& State() const;
};

} // namespace kivplat

#endif
