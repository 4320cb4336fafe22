// SPDX-License-Identifier: MIT
// The Windows module's allocation operators (module/ProcessHeap.cpp, linked into this test
// program as into the DLL): every form takes its block from the process heap, where a Visual
// C++ host's blocks come from, honours the alignment it is asked for and gives it back.
#include "ProcessHeapFigures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using kivtest::ProcessHeapBusyBytes;

bool OnProcessHeap(const void* block) { return HeapValidate(GetProcessHeap(), 0, block) != 0; }

constexpr std::size_t kSize = 100000; // large enough to stand out of the heap's own traffic

struct Form {
    const char* name;
    void* (*allocate)(std::size_t);
    void (*free)(void*);
};

const Form kForms[] = {
    {"new", [](std::size_t n) { return operator new(n); }, [](void* p) { operator delete(p); }},
    {"new[]", [](std::size_t n) { return operator new[](n); },
     [](void* p) { operator delete[](p); }},
    {"nothrow new", [](std::size_t n) { return operator new(n, std::nothrow); },
     [](void* p) { operator delete(p, std::nothrow); }},
    {"nothrow new[]", [](std::size_t n) { return operator new[](n, std::nothrow); },
     [](void* p) { operator delete[](p, std::nothrow); }},
    {"new, sized delete", [](std::size_t n) { return operator new(n); },
     [](void* p) { operator delete(p, kSize); }},
    {"new[], sized delete[]", [](std::size_t n) { return operator new[](n); },
     [](void* p) { operator delete[](p, kSize); }},
};

TEST(ProcessHeap, EveryFormAllocatesFromTheProcessHeapAndFreesThere)
{
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::size_t before = ProcessHeapBusyBytes();
        void* block = form.allocate(kSize);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(OnProcessHeap(block));
        EXPECT_GE(HeapSize(GetProcessHeap(), 0, block), kSize);
        EXPECT_GE(ProcessHeapBusyBytes(), before + kSize);
        form.free(block);
        EXPECT_LT(ProcessHeapBusyBytes(), before + kSize);
    }
}

struct AlignedForm {
    const char* name;
    void* (*allocate)(std::size_t, std::align_val_t);
    void (*free)(void*, std::align_val_t);
};

const AlignedForm kAlignedForms[] = {
    {"aligned new", [](std::size_t n, std::align_val_t a) { return operator new(n, a); },
     [](void* p, std::align_val_t a) { operator delete(p, a); }},
    {"aligned new[]", [](std::size_t n, std::align_val_t a) { return operator new[](n, a); },
     [](void* p, std::align_val_t a) { operator delete[](p, a); }},
    {"aligned nothrow new",
     [](std::size_t n, std::align_val_t a) { return operator new(n, a, std::nothrow); },
     [](void* p, std::align_val_t a) { operator delete(p, a, std::nothrow); }},
    {"aligned nothrow new[]",
     [](std::size_t n, std::align_val_t a) { return operator new[](n, a, std::nothrow); },
     [](void* p, std::align_val_t a) { operator delete[](p, a, std::nothrow); }},
    {"aligned new, sized delete",
     [](std::size_t n, std::align_val_t a) { return operator new(n, a); },
     [](void* p, std::align_val_t a) { operator delete(p, kSize, a); }},
    {"aligned new[], sized delete[]",
     [](std::size_t n, std::align_val_t a) { return operator new[](n, a); },
     [](void* p, std::align_val_t a) { operator delete[](p, kSize, a); }},
};

TEST(ProcessHeap, AlignedFormsHonourTheAlignmentAndGiveTheBlockBack)
{
    // Below, at and above what the heap aligns to by itself.
    const std::size_t alignments[] = {4, MEMORY_ALLOCATION_ALIGNMENT,
                                      2 * MEMORY_ALLOCATION_ALIGNMENT, 64, 4096};
    for (const AlignedForm& form : kAlignedForms) {
        for (std::size_t alignment : alignments) {
            SCOPED_TRACE(::testing::Message() << form.name << ", alignment " << alignment);
            const std::size_t before = ProcessHeapBusyBytes();
            void* block = form.allocate(kSize, std::align_val_t(alignment));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
            EXPECT_GE(ProcessHeapBusyBytes(), before + kSize);
            std::memset(block, 0xA5, kSize); // all of it is ours, up to the last byte
            form.free(block, std::align_val_t(alignment));
            EXPECT_LT(ProcessHeapBusyBytes(), before + kSize);
            EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
        }
    }
}

// What a `new` expression chooses: a type the heap's alignment serves takes the plain forms, a
// stricter one the aligned forms, and either way every object lands aligned.
template <std::size_t Alignment>
struct alignas(Alignment) Aligned {
    unsigned char bytes[24];
};

template <typename T>
void CheckNewExpressions(const char* name)
{
    SCOPED_TRACE(name);
    constexpr int kObjects = 64;
    T* singles[kObjects];
    for (T*& object : singles)
        object = new T;
    T* array = new T[7];
    int misaligned = 0;
    for (T* object : singles)
        misaligned += reinterpret_cast<std::uintptr_t>(object) % alignof(T) != 0;
    for (int i = 0; i < 7; ++i)
        misaligned += reinterpret_cast<std::uintptr_t>(&array[i]) % alignof(T) != 0;
    EXPECT_EQ(misaligned, 0) << "of " << kObjects + 7 << " objects";
    for (T* object : singles)
        delete object;
    delete[] array;
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

TEST(ProcessHeap, NewExpressionsAlignEveryObject)
{
    CheckNewExpressions<Aligned<MEMORY_ALLOCATION_ALIGNMENT>>("the heap's alignment");
    CheckNewExpressions<Aligned<2 * MEMORY_ALLOCATION_ALIGNMENT>>("twice the heap's");
    CheckNewExpressions<Aligned<16>>("16");
    CheckNewExpressions<Aligned<64>>("64");
}

TEST(ProcessHeap, ZeroBytesGiveDistinctBlocks)
{
    void* first = operator new(0);
    void* second = operator new(0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(OnProcessHeap(first));
    operator delete(first);
    operator delete(second);
}

TEST(ProcessHeap, DeletingNullDoesNothing)
{
    operator delete(nullptr);
    operator delete[](nullptr);
    operator delete(nullptr, std::align_val_t(64));
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

int handlerCalls = 0;

TEST(ProcessHeap, AnImpossibleSizeAsksTheNewHandlerThenFails)
{
    // Read at run time, so that the compiler does not refuse the size itself.
    volatile std::size_t impossibleSize = SIZE_MAX - 64;
    const std::size_t impossible = impossibleSize;
    EXPECT_EQ(operator new(impossible, std::nothrow), nullptr);
    EXPECT_EQ(operator new(impossible, std::align_val_t(64), std::nothrow), nullptr);

    // The handler gives up on its second call, by removing itself.
    handlerCalls = 0;
    std::set_new_handler([] {
        if (++handlerCalls == 2)
            std::set_new_handler(nullptr);
    });
    EXPECT_THROW(operator delete(operator new(impossible)), std::bad_alloc);
    EXPECT_EQ(handlerCalls, 2);
    EXPECT_EQ(std::get_new_handler(), nullptr);
    EXPECT_THROW(operator delete[](operator new[](impossible, std::align_val_t(64)),
                                   std::align_val_t(64)),
                 std::bad_alloc);
}

} // namespace
