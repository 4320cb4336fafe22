// SPDX-License-Identifier: MIT
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "WindowCalls.h"
#include "WorkPool.h"
#include "kivplat/TestControl.h"
#include "kivplat/TestObserver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

namespace kivplat {
namespace {

struct CFaultPlanEntry {
    char call[40];
    HRESULT result;
    int seen;
    int first;
    int last;
};

constexpr int kMaxPlannedFaults = 64;

// One lock for the journal and the fault plan, so that a line and the fault decision it
// belongs to are one step for other threads.
struct CControlState {
    std::mutex lock;
    char (*lines)[kJournalLineBytes] = nullptr;
    unsigned first = 0;
    unsigned count = 0;
    CFaultPlanEntry faults[kMaxPlannedFaults];
    int faultCount = 0;
    bool surfacesLost = false;
    int bltBusy = 0;
    bool sharedMemory = true;
    bool memoryFiles = true;
    int connectAttempts = 0;
    bool video = true;
    int videoPorts = 0;
    int videoPuts = 0;
    unsigned videoRefusal = 0;
    int videoRefusals = 0;
};

// Built on first use in static storage, never destroyed: calls may come from static
// destructors of the host, and building it allocates nothing that could fail. A child of
// fork() keeps the journal and the plan but gets the lock fresh (a parent's thread may have
// held it).
CControlState* stateInStorage = nullptr;

CControlState& State() {
    alignas(CControlState) static unsigned char storage[sizeof(CControlState)];
    static CControlState* state = [] {
        stateInStorage = new (storage) CControlState;
        pthread_atfork(nullptr, nullptr, [] { new (&stateInStorage->lock) std::mutex; });
        return stateInStorage;
    }();
    return *state;
}

char* NextLine(CControlState& state) {
    if (!state.lines) {
        // calloc leaves untouched pages unbacked, so the ring costs only what is written.
        state.lines = static_cast<char(*)[kJournalLineBytes]>(
            std::calloc(kJournalCapacity, kJournalLineBytes));
        if (!state.lines)
            return nullptr;
    }
    unsigned slot;
    if (state.count < kJournalCapacity) {
        slot = (state.first + state.count) % kJournalCapacity;
        ++state.count;
    } else {
        slot = state.first;
        state.first = (state.first + 1) % kJournalCapacity;
    }
    return state.lines[slot];
}

} // namespace

CPlannedFault EnterCall(const char* name, const char* argsFormat, ...) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (char* line = NextLine(state)) {
        int used = std::snprintf(line, kJournalLineBytes, "%s", name);
        if (argsFormat && used >= 0 && unsigned(used) + 1 < kJournalLineBytes) {
            line[used++] = ' ';
            va_list args;
            va_start(args, argsFormat);
            std::vsnprintf(line + used, kJournalLineBytes - used, argsFormat, args);
            va_end(args);
        }
        if (KivTestObserve)
            KivTestObserve(line);
    }
    CPlannedFault planned;
    int kept = 0;
    for (int i = 0; i < state.faultCount; ++i) {
        CFaultPlanEntry& fault = state.faults[i];
        if (std::strcmp(fault.call, name) == 0) {
            ++fault.seen;
            if (!planned.fail && fault.seen >= fault.first && fault.seen <= fault.last) {
                planned.fail = true;
                planned.result = fault.result;
            }
            if (fault.seen >= fault.last)
                continue;
        }
        state.faults[kept++] = fault;
    }
    state.faultCount = kept;
    return planned;
}

void CountConnectAttempt() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.connectAttempts;
}

int WatchedWindows() { return int(WatchedWindowCount()); }

int ConnectAttempts() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.connectAttempts;
}

bool SurfacesReportedLost() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.surfacesLost;
}

void ClearSurfacesReportedLost() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.surfacesLost = false;
}

bool TakeBltBusy() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.bltBusy <= 0)
        return false;
    --state.bltBusy;
    return true;
}

bool SharedMemoryAllowed() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.sharedMemory;
}

void AllowSharedMemory(bool allowed) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.sharedMemory = allowed;
}

bool MemoryFilesAllowed() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.memoryFiles;
}

void AllowMemoryFiles(bool allowed) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.memoryFiles = allowed;
}

// The pool takes its lane count from whoever runs it; the test build's control sets it.
void SetBlitLanes(int lanes) { CWorkPool::Shared().SetLanes(lanes); }

bool VideoAllowed() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.video;
}

void AllowVideo(bool allowed) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.video = allowed;
}

void NoteVideoPort(int change) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.videoPorts += change;
}

int VideoPortsHeld() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.videoPorts;
}

void NoteVideoPut() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.videoPuts;
}

int VideoPuts() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.videoPuts;
}

unsigned TakeVideoPutRefusal() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.videoRefusals <= 0)
        return 0;
    --state.videoRefusals;
    return state.videoRefusal;
}

void RefuseVideoPuts(unsigned errorCode, int times) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.videoRefusal = errorCode;
    state.videoRefusals = errorCode && times > 0 ? times : 0;
}

void JournalClear() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.first = 0;
    state.count = 0;
}

std::vector<std::string> JournalLines() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    std::vector<std::string> lines;
    lines.reserve(state.count);
    for (unsigned i = 0; i < state.count; ++i)
        lines.emplace_back(state.lines[(state.first + i) % kJournalCapacity]);
    return lines;
}

std::vector<std::string> JournalCalls() {
    std::vector<std::string> calls = JournalLines();
    for (std::string& line : calls)
        line = line.substr(0, line.find(' '));
    return calls;
}

void FailCall(const char* call, HRESULT result, int nth, int count) {
    if (!call || nth < 1 || count < 1)
        return;
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.faultCount == kMaxPlannedFaults)
        return;
    CFaultPlanEntry& fault = state.faults[state.faultCount++];
    std::snprintf(fault.call, sizeof fault.call, "%s", call);
    fault.result = result;
    fault.seen = 0;
    fault.first = nth;
    fault.last = nth + count - 1;
}

void ReportSurfacesLost() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.surfacesLost = true;
}

void BltBusy(int times) {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.bltBusy = times > 0 ? times : 0;
}

void ClearFaults() {
    CControlState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.faultCount = 0;
    state.surfacesLost = false;
    state.bltBusy = 0;
    state.videoRefusals = 0;
}

} // namespace kivplat
