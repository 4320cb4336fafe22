// SPDX-License-Identifier: MIT
// Once a window's size is stable, a picture costs at most the two allocations libxcb makes for
// the one reply the blit waits for (the reply and its list entry), and no SHM image (a System
// V segment or a memory file): through
// the layer's Blt alone, and through the whole per-picture path of CRender::InputData (copy
// into staging, Lock, copy into the surface, Unlock, GetWindowRect, Blt), scaled and unscaled,
// over SHM and plain puts. Every allocation of the process counts, the worker threads' too.
// Its own program: it counts allocations by standing in for the C allocator, which a
// sanitizer build must not do (the build leaves this program out there).
#include "AllocationCount.h"
#include "PlatformTest.h"
#include "Render.h"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace {

std::atomic<int> segmentsMade{0};

} // namespace

extern "C" {
int shmget(key_t key, std::size_t bytes, int flags) {
    using Real = int (*)(key_t, std::size_t, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "shmget"));
    segmentsMade.fetch_add(1, std::memory_order_relaxed);
    return real(key, bytes, flags);
}

// The images handed to the server as memory files.
int memfd_create(const char* name, unsigned int flags) {
    using Real = int (*)(const char*, unsigned int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "memfd_create"));
    segmentsMade.fetch_add(1, std::memory_order_relaxed);
    return real(name, flags);
}
}

using namespace kivtest;

namespace {

// What libxcb allocates for the one reply a picture waits for.
constexpr int kPerPicture = 2;
constexpr int kPictures = 20;

long long allocationsAtReset = 0;
long long largeAllocationsAtReset = 0;

void ResetCounters() {
    allocationsAtReset = Allocations();
    largeAllocationsAtReset = LargeAllocations();
    segmentsMade = 0;
}

long long AllocationsSinceReset() { return Allocations() - allocationsAtReset; }
long long LargeAllocationsSinceReset() { return LargeAllocations() - largeAllocationsAtReset; }

struct CSteadyCase {
    CTestFormat format;
    bool sharedMemory;
    bool scaled;
};

std::string SteadyName(const ::testing::TestParamInfo<CSteadyCase>& info) {
    return std::string(Name(info.param.format)) + (info.param.sharedMemory ? "_Shm" : "_Plain") +
           (info.param.scaled ? "_Scaled" : "_Unscaled");
}

class CSteadyBlitTest : public CDirectDrawTest, public ::testing::WithParamInterface<CSteadyCase> {};

TEST_P(CSteadyBlitTest, StableSizeAllocatesOnlyTheReply) {
    kivplat::AllowSharedMemory(GetParam().sharedMemory);
    CX11TestWindow window(0, 0, 320, 180);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    const DWORD side = GetParam().scaled ? 2 : 1;
    offscreen = CreateOffscreen(GetParam().format, 320 * side + 1, 180 * side + 1);
    ASSERT_NE(nullptr, offscreen);
    RECT destination = WindowRect(window.Handle());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));

    ResetCounters();
    for (int i = 0; i < kPictures; ++i)
        ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_LE(AllocationsSinceReset(), kPerPicture * kPictures);
    EXPECT_EQ(0, LargeAllocationsSinceReset());
    EXPECT_EQ(0, segmentsMade.load());

    // A larger window needs larger buffers: the counters do see the layer's allocations.
    ASSERT_TRUE(window.Resize(800, 450));
    destination = WindowRect(window.Handle());
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_GT(LargeAllocationsSinceReset() + segmentsMade.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CSteadyBlitTest,
                         ::testing::Values(CSteadyCase{CTestFormat::kYV12, true, true},
                                           CSteadyCase{CTestFormat::kYV12, true, false},
                                           CSteadyCase{CTestFormat::kYUY2, true, true},
                                           CSteadyCase{CTestFormat::kYUY2, true, false},
                                           CSteadyCase{CTestFormat::kBgrMasks, true, true},
                                           CSteadyCase{CTestFormat::kRgbMasks, true, false},
                                           CSteadyCase{CTestFormat::kYV12, false, true},
                                           CSteadyCase{CTestFormat::kRgbMasks, false, false}),
                         SteadyName);

struct CPathCase {
    enuPixFmt code;
    bool sharedMemory;
    bool scaled;
};

std::string PathName(const ::testing::TestParamInfo<CPathCase>& info) {
    static const char* const names[] = {"I420", "YV12", "RGB", "YUY2"};
    return std::string(names[info.param.code]) + (info.param.sharedMemory ? "_Shm" : "_Plain") +
           (info.param.scaled ? "_Scaled" : "_Unscaled");
}

class CSteadyPathTest : public ::testing::TestWithParam<CPathCase> {
protected:
    void SetUp() override {
        if (!EnsureDisplay())
            KIVTEST_SKIP_OR_FAIL("no X display can be opened");
        kivplat::ClearFaults();
        kivplat::AllowSharedMemory(GetParam().sharedMemory);
    }
    void TearDown() override { kivplat::AllowSharedMemory(true); }
};

TEST_P(CSteadyPathTest, PicturesThroughTheRendererAllocateOnlyTheReply) {
    const CPathCase& c = GetParam();
    const int width = c.scaled ? 641 : 320, height = c.scaled ? 361 : 180;
    CX11TestWindow window(10, 10, 320, 180);
    ASSERT_TRUE(window.Valid());
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::size_t bytes = c.code == PIXFMT_RGB    ? std::size_t(3) * width * height
                              : c.code == PIXFMT_YUY2 ? std::size_t(4) * cw * height
                                                      : std::size_t(width) * height + 2 * cw * ch;
    std::vector<unsigned char> picture(bytes, 90);
    CRender render;
    ASSERT_EQ(0, render.Init(window.Handle(), width, height, c.code));
    for (int i = 0; i < 3; ++i)
        render.InputData(picture.data(), unsigned(picture.size()), nullptr);

    ResetCounters();
    for (int i = 0; i < kPictures; ++i)
        render.InputData(picture.data(), unsigned(picture.size()), nullptr);
    EXPECT_LE(AllocationsSinceReset(), kPerPicture * kPictures);
    EXPECT_EQ(0, LargeAllocationsSinceReset());
    EXPECT_EQ(0, segmentsMade.load());

    // A larger window needs larger buffers: the counters do see the renderer's path.
    ASSERT_TRUE(window.Resize(700, 400));
    render.InputData(picture.data(), unsigned(picture.size()), nullptr);
    EXPECT_GT(LargeAllocationsSinceReset() + segmentsMade.load(), 0);
    render.UnInit();
}

INSTANTIATE_TEST_SUITE_P(Codes, CSteadyPathTest,
                         ::testing::Values(CPathCase{PIXFMT_I420, true, true},
                                           CPathCase{PIXFMT_I420, true, false},
                                           CPathCase{PIXFMT_YV12, true, true},
                                           CPathCase{PIXFMT_RGB, true, true},
                                           CPathCase{PIXFMT_RGB, true, false},
                                           CPathCase{PIXFMT_YUY2, true, true},
                                           CPathCase{PIXFMT_YUY2, true, false},
                                           CPathCase{PIXFMT_I420, false, true},
                                           CPathCase{PIXFMT_YUY2, false, false}),
                         PathName);

} // namespace
