// Loading and unloading the library: the application object is built once (with no name) and
// destroyed once, and nothing else happens: no window, painting or DirectDraw call.
#include "Framework.h"
#include "kivplat/TestControl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#ifndef KIV_LIBRARY_PATH
#error "KIV_LIBRARY_PATH must name the built library"
#endif

TEST(ModuleLoad, BuildsTheApplicationObjectOnceAndCallsNothing)
{
    kivplat::JournalClear();
    const kivfw::AppObjectCounts before = kivfw::AppObjectEvents();
    ASSERT_EQ(before.constructed, 0) << "this test must load the library itself";

    void* module = dlopen(KIV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const kivfw::AppObjectCounts loaded = kivfw::AppObjectEvents();
    EXPECT_EQ(loaded.constructed, 1);
    EXPECT_EQ(loaded.destroyed, 0);
    EXPECT_TRUE(loaded.allNamesNull);

    // Only the renderer's members are visible to a host.
    EXPECT_NE(dlsym(module, "_ZN7CRenderC1Ev"), nullptr);
    EXPECT_EQ(dlsym(module, "_ZN7CRenderC2Ev"), nullptr);
    EXPECT_EQ(dlsym(module, "theApp"), nullptr);

    ASSERT_EQ(dlclose(module), 0);
    const kivfw::AppObjectCounts unloaded = kivfw::AppObjectEvents();
    EXPECT_EQ(unloaded.constructed, 1);
    EXPECT_EQ(unloaded.destroyed, 1);
    EXPECT_TRUE(kivplat::JournalLines().empty())
        << "first call: " << kivplat::JournalLines().front();
}
