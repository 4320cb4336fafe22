// SPDX-License-Identifier: MIT
// CDecodeAhead against a scripted source: order, the end and errors, loop timestamps, how far
// it reads ahead, buffer reuse, and stopping while the reading thread waits.
#include "DecodeAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace kivplay;

namespace {

// `count` pictures 40 ms apart (25 fps), each one byte holding its index; then End, or Error
// when `failAt` is reached.
class CScriptedSource : public IFrameSource {
public:
    CScriptedSource(int count, int failAt = -1) : count(count), failAt(failAt)
    {
        state.width = state.height = 2;
        state.framesPerSecond = 25;
    }
    const SourceInfo& info() const override { return state; }
    void setFormat(enuPixFmt) override {}
    ReadResult next(Picture& picture, std::string& error) override
    {
        ++reads;
        if (index == failAt) {
            error = "damaged at " + std::to_string(index);
            return ReadResult::Error;
        }
        if (index >= count)
            return ReadResult::End;
        picture.bytes.assign(1, static_cast<std::uint8_t>(index));
        picture.timestampMs = static_cast<std::uint32_t>(40 * index);
        ++index;
        return ReadResult::Picture;
    }
    bool rewind(std::string&) override
    {
        ++rewinds;
        index = 0;
        return true;
    }

    std::atomic<int> reads{0};
    std::atomic<int> rewinds{0};

private:
    SourceInfo state;
    const int count, failAt;
    int index = 0;
};

struct Taken {
    std::vector<int> indices;
    std::vector<std::uint32_t> times;
    std::set<const Picture*> buffers;
    ReadResult last = ReadResult::Picture;
    std::string error;
};

// Takes up to `limit` pictures, releasing each once the next is taken, as the player does.
Taken takeAll(CDecodeAhead& ahead, int limit)
{
    Taken taken;
    Picture* previous = nullptr;
    for (int i = 0; i < limit; ++i) {
        Picture* picture = nullptr;
        taken.last = ahead.take(picture, taken.error);
        if (taken.last != ReadResult::Picture)
            break;
        taken.indices.push_back(picture->bytes.at(0));
        taken.times.push_back(picture->timestampMs);
        taken.buffers.insert(picture);
        ahead.release(previous);
        previous = picture;
    }
    ahead.release(previous);
    return taken;
}

} // namespace

TEST(DecodeAhead, DeliversInOrderThenTheEndOrTheError)
{
    const struct {
        int count, failAt;
        std::vector<int> indices;
        ReadResult last;
        const char* error;
    } cases[] = {
        {3, -1, {0, 1, 2}, ReadResult::End, ""},
        {0, -1, {}, ReadResult::End, ""},
        {5, 2, {0, 1}, ReadResult::Error, "damaged at 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        CScriptedSource source(c.count, c.failAt);
        CDecodeAhead ahead(source, false, 2);
        const Taken taken = takeAll(ahead, 100);
        EXPECT_EQ(taken.indices, c.indices);
        EXPECT_EQ(taken.last, c.last);
        EXPECT_EQ(taken.error, c.error);
        Picture* picture = nullptr;
        std::string error;
        EXPECT_EQ(ahead.take(picture, error), c.last) << "the outcome holds for later calls";
    }
}

TEST(DecodeAhead, LoopGoesOnOneFrameIntervalAfterTheLastPicture)
{
    CScriptedSource source(3);
    CDecodeAhead ahead(source, true, 3);
    const Taken taken = takeAll(ahead, 8);
    EXPECT_EQ(taken.indices, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}));
    EXPECT_EQ(taken.times, (std::vector<std::uint32_t>{0, 40, 80, 120, 160, 200, 240, 280}));
}

TEST(DecodeAhead, LoopOfASourceWithoutPicturesEnds)
{
    CScriptedSource source(0);
    CDecodeAhead ahead(source, true, 3);
    const Taken taken = takeAll(ahead, 10);
    EXPECT_EQ(taken.last, ReadResult::End);
    EXPECT_LE(source.rewinds.load(), 1);
}

TEST(DecodeAhead, ReadsOnlyAFewAheadAndReusesItsBuffers)
{
    constexpr std::size_t ahead = 3;
    CScriptedSource source(1000);
    CDecodeAhead decoder(source, false, ahead);
    // Nothing taken: the reader fills what may wait and stops there.
    for (int i = 0; i < 200 && source.reads.load() < static_cast<int>(ahead); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.reads.load(), static_cast<int>(ahead));

    const Taken taken = takeAll(decoder, 1000);
    ASSERT_EQ(taken.indices.size(), 1000u);
    EXPECT_LE(taken.buffers.size(), ahead + 3) << "a buffer per picture instead of a ring";
}

TEST(DecodeAhead, StopsWhileTheReaderWaitsForRoom)
{
    CScriptedSource source(1000);
    {
        CDecodeAhead ahead(source, false, 1);
        Picture* held[2] = {};
        std::string error;
        ASSERT_EQ(ahead.take(held[0], error), ReadResult::Picture);
        ASSERT_EQ(ahead.take(held[1], error), ReadResult::Picture);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } // must not hang: the reader waits for room that never comes
    EXPECT_GE(source.reads.load(), 2);
}
