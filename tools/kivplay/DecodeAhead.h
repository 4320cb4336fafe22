// SPDX-License-Identifier: MIT
// Reads a frame source on a thread of its own, a few pictures ahead of the playing thread, so
// that decoding (or reading and converting) overlaps showing. Pictures live in a fixed set of
// buffers that go round between the two threads: once each buffer has held a picture, playing
// allocates nothing more here.
//
// The playing thread takes pictures in order and hands each back with release() once it no
// longer needs it (it may keep the one on screen, to show it again). With `loop`, the source is
// rewound at its end and its timestamps go on from the last one, one frame interval later.
// The source belongs to the caller and must outlive this object; the destructor stops the
// thread after the picture it is reading.
#ifndef KIVPLAY_DECODEAHEAD_H
#define KIVPLAY_DECODEAHEAD_H

#include "FrameSource.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivplay {

class CDecodeAhead {
public:
    // `ahead`: how many decoded pictures may wait for the playing thread (at least 1).
    CDecodeAhead(IFrameSource& source, bool loop, std::size_t ahead);
    ~CDecodeAhead();
    CDecodeAhead(const CDecodeAhead&) = delete;
    CDecodeAhead& operator=(const CDecodeAhead&) = delete;

    // Blocks until the next picture is ready. Picture: `picture` points to it, the caller's
    // until release(). End and Error come once all pictures before them were taken; error then
    // says what failed, and every later call returns the same.
    ReadResult take(Picture*& picture, std::string& error);
    void release(Picture* picture);

private:
    void run();
    ReadResult read(Picture& picture, std::string& error);

    IFrameSource& source;
    const bool loop;
    const std::uint32_t frameIntervalMs;
    std::uint32_t loopOffsetMs = 0;
    std::uint32_t lastTimestampMs = 0;
    bool readSinceRewind = false;

    std::vector<Picture> buffers;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Picture*> unused, ready;
    bool finished = false;
    ReadResult outcome = ReadResult::End;
    std::string failure;
    bool stopping = false;
    std::thread worker;
};

} // namespace kivplay

#endif
