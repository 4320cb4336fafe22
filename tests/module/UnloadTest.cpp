// SPDX-License-Identifier: MIT
// A host that loads the library, plays a few pictures into its window and unloads it, over and
// over: once the last renderer is gone the library holds nothing, so the host ends with the
// descriptors (X connections among them), threads and shared-memory segments it started with,
// and on a display with an XVideo adaptor every port is free again for other clients.
// Its own program, so that nothing else of the process comes and goes meanwhile.
#include "Render.h"
#include "VideoPorts.h"
#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef KIV_LIBRARY_PATH
#error "KIV_LIBRARY_PATH must name the built library"
#endif

namespace {

int EntriesOf(const char* directory) {
    int count = 0;
    if (DIR* listing = opendir(directory)) {
        while (dirent* entry = readdir(listing))
            count += entry->d_name[0] != '.';
        closedir(listing);
    }
    return count;
}

// System V segments this process made that still exist (attached or not yet removed).
int SegmentsOfThisProcess() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, creator;
        if (fields >> key >> id >> perms >> size >> creator && creator == getpid())
            ++count;
    }
    return count;
}

struct CHolding {
    int descriptors, threads, segments;
};

CHolding WhatTheProcessHolds() {
    return {EntriesOf("/proc/self/fd"), EntriesOf("/proc/self/task"), SegmentsOfThisProcess()};
}

// A joined thread leaves /proc a moment after pthread_join returns: wait for the count a little.
CHolding WhatTheProcessHoldsOnceThreadsAre(int threads) {
    CHolding now = WhatTheProcessHolds();
    for (int attempt = 0; attempt < 200 && now.threads != threads; ++attempt) {
        usleep(1000);
        now = WhatTheProcessHolds();
    }
    return now;
}

// The renderer's members as a host that loaded the library itself calls them.
struct CLoadedLibrary {
    void* module = nullptr;
    void (*construct)(CRender*) = nullptr;
    void (*destroy)(CRender*) = nullptr;
    int (*init)(CRender*, HWND, int, int, enuPixFmt) = nullptr;
    int (*inputData)(CRender*, const unsigned char*, unsigned int, mediaParam*) = nullptr;
    void (*unInit)(CRender*) = nullptr;

    template <typename Function>
    bool Find(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(dlsym(module, name));
        return function != nullptr;
    }
    bool Load() {
        module = dlopen(KIV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        return module && Find(construct, "_ZN7CRenderC1Ev") && Find(destroy, "_ZN7CRenderD1Ev") &&
               Find(init, "_ZN7CRender4InitEP6HWND__ii9enuPixFmt") &&
               Find(inputData, "_ZN7CRender9InputDataEPKhjP10mediaParam") &&
               Find(unInit, "_ZN7CRender6UnInitEv");
    }
};

TEST(Unload, TwoHundredLoadPlayUnloadRoundsLeaveNothingBehind) {
    if (!kivtest::EnsureDisplay())
        KIVTEST_SKIP_OR_FAIL("no X display can be opened");
    kivtest::CX11TestWindow window(10, 10, 96, 64);
    ASSERT_TRUE(window.Valid());
    // A picture big enough to be shared out among the lanes.
    constexpr int kWidth = 320, kHeight = 240;
    const std::vector<unsigned char> picture(kWidth * kHeight * 3 / 2, 120);

    // A runtime may start a helper thread of its own with the first thread (ThreadSanitizer
    // does): made and joined first, so that the counts are the library's alone.
    std::thread([] {}).join();
    CHolding before = WhatTheProcessHolds();
    for (int i = 0; i < 100; ++i) { // until the joined one has left /proc
        usleep(10000);
        const CHolding now = WhatTheProcessHolds();
        if (now.threads == before.threads)
            break;
        before = now;
    }
    constexpr int kRounds = 200;
    kivtest::CVideoPortCount portsWhilePlaying;
    for (int round = 0; round < kRounds; ++round) {
        CLoadedLibrary library;
        ASSERT_TRUE(library.Load()) << dlerror();
        alignas(CRender) unsigned char storage[sizeof(CRender)];
        auto* render = reinterpret_cast<CRender*>(storage);
        library.construct(render);
        ASSERT_EQ(library.init(render, window.Handle(), kWidth, kHeight, PIXFMT_I420), 0)
            << "round " << round;
        for (int i = 0; i < 3; ++i)
            library.inputData(render, picture.data(), unsigned(picture.size()), nullptr);
        if (round == 0)
            portsWhilePlaying = kivtest::CountFreeVideoPorts();
        library.unInit(render);
        library.destroy(render);
        ASSERT_EQ(dlclose(library.module), 0);
    }
    const CHolding after = WhatTheProcessHoldsOnceThreadsAre(before.threads);
    EXPECT_EQ(before.descriptors, after.descriptors) << "descriptors (X connections among them)";
    EXPECT_EQ(before.threads, after.threads);
    EXPECT_EQ(before.segments, after.segments);
    EXPECT_TRUE(window.Valid());
    EXPECT_FALSE(window.ReadBack().empty()) << "the server still takes clients";
    // While a renderer played, its surface held a port (the check below means something);
    // after the last unload nothing of the library's holds one.
    const kivtest::CVideoPortCount portsAfter = kivtest::CountFreeVideoPorts();
    if (portsWhilePlaying.total > 0) {
        EXPECT_EQ(portsWhilePlaying.free, portsWhilePlaying.total - 1) << "ports while playing";
    }
    EXPECT_EQ(portsAfter.free, portsAfter.total) << "XVideo ports after the last unload";
}

} // namespace
