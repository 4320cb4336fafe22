// SPDX-License-Identifier: MIT
// Allocations that fail inside the library never reach the host as an exception. For every N,
// the Nth allocation made while a renderer runs Init, two InputData and UnInit fails, and
// every call still keeps its contract: Init 0 or -1, InputData 0, UnInit returns. The process
// must neither end nor leak (the sanitized build checks for leaks at exit).
//
// Its own program: it replaces the allocation operators of the whole process, so that it also
// reaches the allocations of the library it links (the library as it is installed).
#include "Render.h"
#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// While armed: allocations are counted, and the one that brings `failIn` to 0 fails.
std::atomic<bool> armed{false};
std::atomic<long> failIn{0};
std::atomic<long> madeWhileArmed{0};

void* Allocate(std::size_t bytes) noexcept
{
    if (armed.load(std::memory_order_relaxed)) {
        madeWhileArmed.fetch_add(1, std::memory_order_relaxed);
        if (failIn.fetch_sub(1, std::memory_order_relaxed) == 1)
            return nullptr;
    }
    return std::malloc(bytes ? bytes : 1);
}

void* AllocateOrThrow(std::size_t bytes)
{
    if (void* p = Allocate(bytes))
        return p;
    throw std::bad_alloc();
}

// Arms the injection for one sequence: the nth allocation from now fails.
class CFailingAllocation {
public:
    explicit CFailingAllocation(long nth)
    {
        madeWhileArmed = 0;
        failIn = nth;
        armed = true;
    }
    ~CFailingAllocation() { armed = false; }
    CFailingAllocation(const CFailingAllocation&) = delete;
    CFailingAllocation& operator=(const CFailingAllocation&) = delete;
    long Made() const { return madeWhileArmed.load(); }
};

} // namespace

void* operator new(std::size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class NoWaitClock : public IPlayer {
public:
    unsigned int getPlayTime() override { return 0xFFFFFFFFu; }
};

struct CSequence {
    int init = 1;
    int inputs[2] = {1, 1};
    long allocations = 0;
};

class AllocationFailureTest : public ::testing::TestWithParam<enuPixFmt> {
protected:
    void SetUp() override
    {
        if (!kivtest::EnsureDisplay())
            KIVTEST_SKIP_OR_FAIL("no X display can be opened");
    }

    // One renderer's whole life with the nth allocation inside Init ... UnInit failing; the
    // renderer itself is made and deleted outside, as a host's own allocation.
    CSequence Run(HWND window, long nth, const std::vector<unsigned char>& picture)
    {
        CRender* render = new CRender;
        NoWaitClock clock;
        mediaParam timing = {};
        timing.frameRate = 25;
        timing.timestamp = 1000;
        CSequence s;
        {
            CFailingAllocation failing(nth);
            s.init = render->Init(window, 32, 24, GetParam());
            render->setPlayer(&clock);
            const auto size = static_cast<unsigned int>(picture.size());
            s.inputs[0] = render->InputData(picture.data(), size, nullptr);
            s.inputs[1] = render->InputData(picture.data(), size, &timing);
            render->UnInit();
            s.allocations = failing.Made();
        }
        delete render;
        return s;
    }
};

TEST_P(AllocationFailureTest, EveryFailedAllocationIsAResultNotAnException)
{
    kivtest::CX11TestWindow window(20, 20, 64, 48, 0xFF00FF);
    ASSERT_TRUE(window.Valid());
    // Bytes of the largest of the four layouts at 32 x 24; shorter formats take a prefix.
    const std::vector<unsigned char> picture(32 * 24 * 3, 0x80);

    int failedInits = 0;
    bool allSurvived = false;
    long nth = 1;
    for (; nth < 2000 && !allSurvived; ++nth) {
        const CSequence s = Run(window.Handle(), nth, picture);
        EXPECT_TRUE(s.init == 0 || s.init == -1) << "allocation " << nth << ": Init " << s.init;
        EXPECT_EQ(s.inputs[0], 0) << "allocation " << nth;
        EXPECT_EQ(s.inputs[1], 0) << "allocation " << nth;
        failedInits += s.init == -1 ? 1 : 0;
        // Fewer allocations than nth: none failed, every one of the sequence has been tried.
        if (s.allocations < nth) {
            allSurvived = true;
            EXPECT_EQ(s.init, 0) << "with no allocation failing the renderer works";
        }
    }
    EXPECT_TRUE(allSurvived) << "the sequence kept allocating past " << nth;
    EXPECT_GT(failedInits, 0) << "no failed allocation reached Init";
    // The last, undisturbed sequence ended with UnInit painting the window.
    EXPECT_TRUE(kivtest::Near(window.PixelAt(10, 10), 41, 44, 49, 0))
        << kivtest::ToString(window.PixelAt(10, 10));
}

std::string CodeName(const ::testing::TestParamInfo<enuPixFmt>& info)
{
    static const char* const names[] = {"I420", "YV12", "RGB", "YUY2"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Formats, AllocationFailureTest,
                         ::testing::Values(PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2),
                         CodeName);

} // namespace
