// SPDX-License-Identifier: MIT
// Counts every allocation of the process by standing in for the C allocator's entry points
// (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign), operator new included,
// as it allocates through malloc. Link the kivtest_allocation_count objects into a program of
// its own: a sanitizer's allocator must not be stood in for, so sanitized builds leave such
// programs out.
#ifndef KIVTEST_ALLOCATION_COUNT_H
#define KIVTEST_ALLOCATION_COUNT_H

#include <cstddef>

namespace kivtest {

// A picture's buffers are far larger than anything libxcb allocates for a reply or an event.
constexpr std::size_t kLargeAllocation = 16 * 1024;

// Allocations since the program started, on every thread; and those of kLargeAllocation bytes
// or more. Read twice and subtract.
long long Allocations();
long long LargeAllocations();

} // namespace kivtest

#endif
