// SPDX-License-Identifier: MIT
// The library's global allocation operators, every form, on the process heap.
//
// A host built with Visual C++ allocates each CRender with its own operator new, which takes it
// from the process heap (the runtimes from 2012 on do), and frees it through our deleting
// destructor, which frees with these operators. So both sides must mean the same heap; the
// C runtime's malloc, which g++'s default operators use, keeps a heap of its own. Everything
// else the library allocates comes from here as well.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>

// A plain `new` must not need more alignment than the heap gives: a stricter type takes the
// aligned forms, which make up the difference. The 32-bit build says 8 (-faligned-new=8), where
// g++ would assume 16 on a heap that gives 8.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ == MEMORY_ALLOCATION_ALIGNMENT,
              "plain new assumes the process heap's own alignment");

namespace {

void* Allocate(std::size_t size) noexcept
{
    // Every successful new returns a distinct block, also for zero bytes.
    return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
}

void Free(void* block) noexcept
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

// HeapAlloc aligns every block to MEMORY_ALLOCATION_ALIGNMENT. A stricter alignment takes a
// larger block and keeps its address in the word just before the aligned start.
bool NeedsHeader(std::align_val_t alignment)
{
    return static_cast<std::size_t>(alignment) > MEMORY_ALLOCATION_ALIGNMENT;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    if (!NeedsHeader(alignment))
        return Allocate(size);
    const std::size_t align = static_cast<std::size_t>(alignment);
    const std::size_t extra = align - 1 + sizeof(void*);
    if (size > SIZE_MAX - extra)
        return nullptr;
    void* block = Allocate(size + extra);
    if (block == nullptr)
        return nullptr;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(block) + extra) & ~static_cast<std::uintptr_t>(align - 1);
    reinterpret_cast<void**>(start)[-1] = block;
    return reinterpret_cast<void*>(start);
}

void FreeAligned(void* start, std::align_val_t alignment) noexcept
{
    if (start == nullptr)
        return;
    Free(NeedsHeader(alignment) ? static_cast<void**>(start)[-1] : start);
}

// The throwing forms call the new-handler until it gives up, as the standard asks.
template <typename Attempt>
void* AllocateOrThrow(Attempt attempt)
{
    for (;;) {
        if (void* block = attempt())
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* New(std::size_t size)
{
    return AllocateOrThrow([size] { return Allocate(size); });
}

void* NewAligned(std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow([size, alignment] { return AllocateAligned(size, alignment); });
}

template <typename Allocation>
void* NoThrow(Allocation allocation) noexcept
{
    try {
        return allocation();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void* operator new(std::size_t size) { return New(size); }
void* operator new[](std::size_t size) { return New(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return NoThrow([size] { return New(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return NoThrow([size] { return New(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return NewAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return NewAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NoThrow([size, alignment] { return NewAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NoThrow([size, alignment] { return NewAligned(size, alignment); });
}

void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t alignment) noexcept
{
    FreeAligned(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept
{
    FreeAligned(block, alignment);
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept
{
    FreeAligned(block, alignment);
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept
{
    FreeAligned(block, alignment);
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    FreeAligned(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    FreeAligned(block, alignment);
}
