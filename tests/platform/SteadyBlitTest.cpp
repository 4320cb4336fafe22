// Once a window's size is stable, a blit allocates no buffer and makes no SHM segment.
// Its own program: it counts allocations by standing in for the C allocator, which a
// sanitizer build must not do (the build leaves this program out there).
#include "PlatformTest.h"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Buffers of a picture are far larger; xcb's small replies are not what this is about.
constexpr std::size_t kLarge = 16 * 1024;
std::atomic<int> largeAllocations{0};
std::atomic<int> segmentsMade{0};

void Count(std::size_t bytes) {
    if (bytes >= kLarge)
        largeAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {
void* malloc(std::size_t bytes) {
    Count(bytes);
    return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) {
    Count(count * bytes);
    return __libc_calloc(count, bytes);
}
void* realloc(void* p, std::size_t bytes) {
    Count(bytes);
    return __libc_realloc(p, bytes);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
    Count(bytes);
    void* p = __libc_memalign(alignment, bytes);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
    Count(bytes);
    return __libc_memalign(alignment, bytes);
}
void* memalign(std::size_t alignment, std::size_t bytes) {
    Count(bytes);
    return __libc_memalign(alignment, bytes);
}
int shmget(key_t key, std::size_t bytes, int flags) {
    using Real = int (*)(key_t, std::size_t, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "shmget"));
    segmentsMade.fetch_add(1, std::memory_order_relaxed);
    return real(key, bytes, flags);
}
}

using namespace kivtest;

namespace {

struct CSteadyCase {
    CTestFormat format;
    bool sharedMemory;
};

class CSteadyBlitTest : public CDirectDrawTest, public ::testing::WithParamInterface<CSteadyCase> {};

TEST_P(CSteadyBlitTest, StableSizeAllocatesNothing) {
    kivplat::AllowSharedMemory(GetParam().sharedMemory);
    CX11TestWindow window(0, 0, 320, 180);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    offscreen = CreateOffscreen(GetParam().format, 640, 360);
    ASSERT_NE(nullptr, offscreen);
    RECT destination = WindowRect(window.Handle());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));

    largeAllocations = 0;
    segmentsMade = 0;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_EQ(0, largeAllocations.load());
    EXPECT_EQ(0, segmentsMade.load());

    // A larger window needs larger buffers: the counters do see the layer's allocations.
    ASSERT_TRUE(window.Resize(800, 450));
    destination = WindowRect(window.Handle());
    ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_GT(largeAllocations.load() + segmentsMade.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CSteadyBlitTest,
                         ::testing::Values(CSteadyCase{CTestFormat::kYV12, true},
                                           CSteadyCase{CTestFormat::kYUY2, true},
                                           CSteadyCase{CTestFormat::kBgrMasks, true},
                                           CSteadyCase{CTestFormat::kYV12, false},
                                           CSteadyCase{CTestFormat::kRgbMasks, false}),
                         [](const ::testing::TestParamInfo<CSteadyCase>& info) {
                             return std::string(Name(info.param.format)) +
                                    (info.param.sharedMemory ? "_Shm" : "_Plain");
                         });

} // namespace
