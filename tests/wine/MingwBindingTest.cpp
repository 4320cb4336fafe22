// SPDX-License-Identifier: MIT
// The DLL seen from a host built with mingw-w64 g++, through libkivrender.dll.a: such a host
// keeps g++'s meaning of new, delete, destructor calls and typeid for a CRender, although the
// DLL exports the Visual C++ face.
//
// This program's own operator delete (below, for the whole program) notes when it frees the
// object under watch: g++'s `delete` frees with the host's operator delete.
#include "ProcessHeapFigures.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <typeinfo>

namespace {
const void* watched = nullptr;
int watchedFrees = 0;

void Release(void* block)
{
    if (block != nullptr && block == watched)
        ++watchedFrees;
    std::free(block);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }

namespace {

using kivtest::ProcessHeapBusyBytes;
using kivtest::SettledProcessHeapBusyBytes;

// Both ways g++ deletes: through the virtual table, and by name where the compiler knows the
// object's type (right after `new`, here).
TEST(MingwBinding, DeleteFreesWithTheHostsOperatorDelete)
{
    CRender* render = new CRender;
    CRender* volatile pointer = render;
    watched = render;
    watchedFrees = 0;
    delete pointer;
    EXPECT_EQ(watchedFrees, 1) << "through the virtual table";

    render = new CRender;
    watched = render;
    watchedFrees = 0;
    delete render;
    EXPECT_EQ(watchedFrees, 1) << "by name";
    watched = nullptr;
}

// As placement new and std::make_shared use it: the destructor called through a pointer ends
// the object (the library frees what it holds) and leaves its storage to the host.
TEST(MingwBinding, ADestructorCallThroughAPointerEndsTheObjectOnly)
{
    alignas(CRender) unsigned char storage[sizeof(CRender)];
    const std::size_t before = SettledProcessHeapBusyBytes();
    CRender* render = new (storage) CRender;
    EXPECT_GT(ProcessHeapBusyBytes(), before) << "the library allocates on the process heap";
    watched = storage;
    watchedFrees = 0;
    render->~CRender();
    watched = nullptr;
    EXPECT_EQ(SettledProcessHeapBusyBytes(), before);
    EXPECT_EQ(watchedFrees, 0);
}

TEST(MingwBinding, TypeidKnowsTheObject)
{
    CRender render;
    CRender* volatile pointer = &render; // read back, so the type comes from the object
    EXPECT_EQ(typeid(*pointer), typeid(CRender));
    EXPECT_STREQ(typeid(*pointer).name(), typeid(CRender).name());
}

} // namespace
