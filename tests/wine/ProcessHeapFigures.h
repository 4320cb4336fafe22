// SPDX-License-Identifier: MIT
// The process heap as the Windows tests measure it: where a Visual C++ host's blocks and the
// library's own come from.
#ifndef KIVRENDER_TESTS_WINE_PROCESS_HEAP_FIGURES_H
#define KIVRENDER_TESTS_WINE_PROCESS_HEAP_FIGURES_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

namespace kivtest {

// Bytes in the busy (allocated) blocks of the process heap, by walking it.
inline std::size_t ProcessHeapBusyBytes()
{
    HANDLE heap = GetProcessHeap();
    std::size_t busy = 0;
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
            busy += entry.cbData;
    HeapUnlock(heap);
    return busy;
}

// Wine's Direct3D runs a command thread of its own that frees on the process heap for a while
// after a renderer has gone, so one walk can catch it half way. This counts only once the figure
// has stood still across a few walks, for checks that compare exact figures.
inline std::size_t SettledProcessHeapBusyBytes()
{
    constexpr int kStillWalks = 3;
    constexpr int kMostWalks = 200;
    std::size_t last = ProcessHeapBusyBytes();
    for (int walk = 0, still = 0; walk < kMostWalks && still < kStillWalks; ++walk) {
        Sleep(10);
        const std::size_t now = ProcessHeapBusyBytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

} // namespace kivtest

#endif
