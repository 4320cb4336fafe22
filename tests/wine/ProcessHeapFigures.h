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

} // namespace kivtest

#endif
