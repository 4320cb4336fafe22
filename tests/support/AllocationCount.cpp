// SPDX-License-Identifier: MIT
// The stand-ins of AllocationCount.h, on glibc's own entry points underneath.
#include "AllocationCount.h"

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> allocations{0};
std::atomic<long long> largeAllocations{0};

void Count(std::size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (bytes >= kivtest::kLargeAllocation)
        largeAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

namespace kivtest {

long long Allocations() { return allocations.load(std::memory_order_relaxed); }
long long LargeAllocations() { return largeAllocations.load(std::memory_order_relaxed); }

} // namespace kivtest

extern "C" {
void* malloc(std::size_t bytes) {
    Count(bytes);
    return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) {
    Count(count * bytes);
    return __libc_calloc(count, bytes);
}
void* realloc(void* block, std::size_t bytes) {
    Count(bytes);
    return __libc_realloc(block, bytes);
}
void free(void* block) { __libc_free(block); }
void* memalign(std::size_t alignment, std::size_t bytes) {
    Count(bytes);
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
    Count(bytes);
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t bytes) {
    Count(bytes);
    void* allocated = __libc_memalign(alignment, bytes);
    if (!allocated)
        return ENOMEM;
    *block = allocated;
    return 0;
}
}
