// SPDX-License-Identifier: MIT
#include "MappedRange.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kivplay {

#if defined(_WIN32)

bool CMappedRange::map(int, std::uint64_t, std::size_t)
{
    reset();
    return false;
}

void CMappedRange::reset() {}

#else

bool CMappedRange::map(int descriptor, std::uint64_t offset, std::size_t count)
{
    reset();
    const long page = sysconf(_SC_PAGESIZE);
    if (count == 0 || page <= 0)
        return false;
    const std::uint64_t pageStart = offset / std::uint64_t(page) * std::uint64_t(page);
    const std::size_t lead = static_cast<std::size_t>(offset - pageStart);
    void* mapped = mmap(nullptr, lead + count, PROT_READ, MAP_PRIVATE, descriptor,
                        static_cast<off_t>(pageStart));
    if (mapped == MAP_FAILED)
        return false;
    base = mapped;
    length = lead + count;
    start = static_cast<const std::uint8_t*>(mapped) + lead;
    bytes = count;
    // One read a page: each fault maps several pages of the (cached) file at once.
    const volatile std::uint8_t* pages = static_cast<const std::uint8_t*>(mapped);
    std::uint8_t sum = 0;
    for (std::size_t at = 0; at < length; at += std::size_t(page))
        sum = static_cast<std::uint8_t>(sum + pages[at]);
    (void)sum;
    return true;
}

void CMappedRange::reset()
{
    if (base)
        munmap(base, length);
    base = nullptr;
    length = 0;
    start = nullptr;
    bytes = 0;
}

#endif

} // namespace kivplay
