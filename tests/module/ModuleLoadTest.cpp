// SPDX-License-Identifier: MIT
// Loading and unloading the library: the application object is built once (with no name) at
// load and destroyed once at unload, and nothing else happens: no window, painting or
// DirectDraw call. Watched through the observed build of the module, whose test builds of the
// layer and the framework stand-in report here; of the library itself a host sees nothing but
// the renderer's members.
#include "kivplat/TestObserver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#ifndef KIV_LIBRARY_PATH
#error "KIV_LIBRARY_PATH must name the built library"
#endif
#ifndef KIV_OBSERVED_MODULE_PATH
#error "KIV_OBSERVED_MODULE_PATH must name the observed build of the module"
#endif

namespace {

std::mutex eventsLock;
std::vector<std::string> events;

std::vector<std::string> Events()
{
    std::lock_guard<std::mutex> hold(eventsLock);
    return events;
}

} // namespace

extern "C" void KivTestObserve(const char* event)
{
    std::lock_guard<std::mutex> hold(eventsLock);
    events.emplace_back(event);
}

TEST(ModuleLoad, BuildsTheApplicationObjectOnceAndCallsNothing)
{
    ASSERT_TRUE(Events().empty()) << "this test must load the module itself";

    void* module = dlopen(KIV_OBSERVED_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(Events(), std::vector<std::string>{"CWinApp constructed name=null"});
    EXPECT_NE(dlsym(module, "_ZN7CRenderC1Ev"), nullptr) << "the observed build is the module";

    ASSERT_EQ(dlclose(module), 0);
    const std::vector<std::string> expected = {"CWinApp constructed name=null",
                                               "CWinApp destroyed"};
    EXPECT_EQ(Events(), expected) << "unloading destroys the object once and calls nothing";
}

// The layer and the framework stand-in are inside, out of a host's reach: a host's functions
// of the same names cannot replace them, and none of theirs can replace a host's.
TEST(ModuleLoad, ShowsOnlyTheRenderersMembers)
{
    void* module = dlopen(KIV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(dlsym(module, "_ZN7CRenderC1Ev"), nullptr);
    EXPECT_NE(dlsym(module, "_ZN7CRender9InputDataEPKhjP10mediaParam"), nullptr);
    for (const char* hidden : {"_ZN7CRenderC2Ev", "theApp", "Sleep", "GetDC", "FillRect",
                               "IsWindow", "GetWindowRect", "DirectDrawCreateEx",
                               "IID_IDirectDraw7", "_ZN7CWinAppC2EPKw", "_ZN7kivplat8FailCallEPKciii"})
        EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
    ASSERT_EQ(dlclose(module), 0);
}
