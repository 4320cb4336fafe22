// SPDX-License-Identifier: MIT
// The few worker threads that share the scaling and conversion of a picture with the thread
// that blits it.
//
// What callers may rely on:
// - One pool for the process. No thread exists before the first Run that can use one; loading
//   the library starts nothing. The workers are joined when the last user (a DirectDraw object)
//   is dropped, and started again by a later Run.
// - Run(items, task, context, lanes) calls task(context, item, lane) once for every item in
//   [0, items) and returns when all calls have returned. `lane` is in [0, lanes) (lanes is
//   capped at Lanes()) and no two calls of one job share one, so a task may use per-lane
//   scratch memory sized for the `lanes` it asked for. The
//   calling thread takes part (as lane 0); while the workers are busy with another thread's
//   job, the caller does every item itself rather than wait.
// - Lanes() is the number of CPUs this process may run on, at most kMaxLanes, 1 on a one-core
//   machine (and then no thread is ever started). It does not change while the process runs,
//   except through the test control of the layer's test build.
// - Running a job allocates nothing and takes no lock the task could meet. Tasks must not
//   throw. Workers block every signal but the faults (WorkerSignalMask), so the host's handlers
//   run on the host's threads and its crash handler still sees a fault inside a task.
// - After fork() the child's pool has no workers, no job and fresh locks; its first job starts
//   workers of its own.
// - If the system refuses a thread, the pool runs with the workers it got (none at worst).
#ifndef KIVPLAT_X11_WORK_POOL_H
#define KIVPLAT_X11_WORK_POOL_H

#include <csignal>

namespace kivplat {

// The signals a worker blocks: all but SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS.
void WorkerSignalMask(sigset_t* mask);

class CWorkPool {
public:
    using Task = void (*)(void* context, int item, int lane);
    static constexpr int kMaxLanes = 8;

    static CWorkPool& Shared();

    int Lanes() const;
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
