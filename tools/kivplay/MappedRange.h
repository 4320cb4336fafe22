// SPDX-License-Identifier: MIT
// A read-only view of part of a file, mapped instead of read, so that a picture that lies in a
// file as the renderer wants it (a 4:2:0 .y4m played as I420) goes to InputData without being
// copied first. Mapping touches every page of the range, so that the faults are taken by the
// thread that maps (the reading thread) and not by the one that later reads the bytes.
//
// The view stays valid until reset, a new map or destruction, whatever becomes of the stream
// the descriptor belongs to. A file cut short while a view of it lives makes reading the view
// fault (SIGBUS), as with any mapped file: map only what the file held when asked.
// On Windows nothing is ever mapped (map returns false): callers read instead.
#ifndef KIVPLAY_MAPPEDRANGE_H
#define KIVPLAY_MAPPEDRANGE_H

#include <cstddef>
#include <cstdint>

namespace kivplay {

class CMappedRange {
public:
    CMappedRange() = default;
    ~CMappedRange() { reset(); }
    CMappedRange(CMappedRange&& other) noexcept { take(other); }
    CMappedRange& operator=(CMappedRange&& other) noexcept
    {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    CMappedRange(const CMappedRange&) = delete;
    CMappedRange& operator=(const CMappedRange&) = delete;

    // Maps `bytes` (at least 1) of the open file `descriptor` from `offset` on, dropping any
    // earlier view. False, and nothing mapped, where the system cannot map it.
    bool map(int descriptor, std::uint64_t offset, std::size_t bytes);
    void reset();

    bool empty() const { return start == nullptr; }
    const std::uint8_t* data() const { return start; }
    std::size_t size() const { return bytes; }

private:
    void take(CMappedRange& other)
    {
        base = other.base;
        length = other.length;
        start = other.start;
        bytes = other.bytes;
        other.base = nullptr;
        other.length = 0;
        other.start = nullptr;
        other.bytes = 0;
    }

    void* base = nullptr; // the mapping, from the page the range starts in
    std::size_t length = 0;
    const std::uint8_t* start = nullptr;
    std::size_t bytes = 0;
};

} // namespace kivplay

#endif
