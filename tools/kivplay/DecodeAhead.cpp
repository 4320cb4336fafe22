// SPDX-License-Identifier: MIT
// The reading thread behind CDecodeAhead.
#include "DecodeAhead.h"

#include <algorithm>
#include <cmath>

namespace kivplay {

namespace {

std::uint32_t intervalMs(double framesPerSecond)
{
    return static_cast<std::uint32_t>(std::lround(1000.0 / std::max(framesPerSecond, 0.001)));
}

} // namespace

CDecodeAhead::CDecodeAhead(IFrameSource& source, bool loop, std::size_t ahead)
    : source(source), loop(loop), frameIntervalMs(intervalMs(source.info().framesPerSecond)),
      // `ahead` waiting, one being read, and two with the playing thread: the one it shows and
      // the one before it, kept until the new one is on screen.
      buffers(std::max<std::size_t>(ahead, 1) + 3)
{
    for (Picture& buffer : buffers)
        unused.push_back(&buffer);
    worker = std::thread([this] { run(); });
}

CDecodeAhead::~CDecodeAhead()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

ReadResult CDecodeAhead::take(Picture*& picture, std::string& error)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return !ready.empty() || finished; });
    if (!ready.empty()) {
        picture = ready.front();
        ready.pop_front();
        guard.unlock();
        changed.notify_all(); // room for one more ahead
        return ReadResult::Picture;
    }
    error = failure;
    return outcome;
}

void CDecodeAhead::release(Picture* picture)
{
    if (!picture)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        unused.push_back(picture);
    }
    changed.notify_all();
}

void CDecodeAhead::run()
{
    // Keep `ahead` pictures waiting at most: the last buffers are the playing thread's.
    const std::size_t readyLimit = buffers.size() - 3;
    for (;;) {
        Picture* picture = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] {
                return stopping || (!unused.empty() && ready.size() < readyLimit);
            });
            if (stopping)
                return;
            picture = unused.front();
            unused.pop_front();
        }
        std::string error;
        const ReadResult result = read(*picture, error);
        {
            std::lock_guard<std::mutex> guard(lock);
            if (result == ReadResult::Picture) {
                ready.push_back(picture);
            } else {
                unused.push_back(picture);
                finished = true;
                outcome = result;
                failure = error;
            }
        }
        changed.notify_all();
        if (result != ReadResult::Picture)
            return;
    }
}

ReadResult CDecodeAhead::read(Picture& picture, std::string& error)
{
    ReadResult result = source.next(picture, error);
    // A source that ends before its first picture would otherwise be rewound for ever.
    if (result == ReadResult::End && loop && readSinceRewind) {
        loopOffsetMs = lastTimestampMs + frameIntervalMs;
        readSinceRewind = false;
        result = source.rewind(error) ? source.next(picture, error) : ReadResult::Error;
    }
    if (result == ReadResult::Picture) {
        picture.timestampMs += loopOffsetMs;
        lastTimestampMs = picture.timestampMs;
        readSinceRewind = true;
    }
    return result;
}

} // namespace kivplay
