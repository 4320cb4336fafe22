// SPDX-License-Identifier: MIT
// The face kivrender.dll shows a host built with Visual C++, which allocates each CRender
// itself, runs the exported constructor on it and deletes it through its virtual table.
//
// Five members are g++'s own functions under Visual C++'s names (the export list maps them):
// on x86 g++ already makes members thiscall, and both compilers return nothing from a
// destructor. The constructor and the virtual table differ:
// - Visual C++ callers take the new object from EAX/RAX, so the exported constructor returns
//   `this`;
// - every object the exported constructor builds carries the Visual C++-layout table below,
//   whose one slot is the deleting destructor (this, flags). g++'s own table would hand such a
//   host the complete-object destructor, which neither frees nor takes the flags argument.
#include "Render.h"
#include "VisualCppAbi.h"

#include <cstddef>
#include <new>

static_assert(sizeof(CRender) <= kVisualCppRenderSize,
              "a Visual C++ host allocates kVisualCppRenderSize bytes for our object");

namespace {
using DeletingDestructor = void*(KIV_THISCALL*)(CRender*, unsigned);
}

extern "C" {

KIV_THISCALL CRender* KivVisualCppConstruct(CRender* self);
KIV_THISCALL void* KivVisualCppDelete(CRender* self, unsigned flags);

// The word before a Visual C++ virtual table is where a host compiled with type information
// looks for it. CRender has none, so it is null; the exported table (kivVisualCppVftable, in
// the export list) is the slots after it.
struct KivVisualCppVftableBlock {
    const void* typeInformation;
    DeletingDestructor slots[1];
};
extern const KivVisualCppVftableBlock kivVisualCppVftableBlock;
const KivVisualCppVftableBlock kivVisualCppVftableBlock = {nullptr, {&KivVisualCppDelete}};

CRender* KivVisualCppConstruct(CRender* self)
{
    ::new (static_cast<void*>(self)) CRender;
    // g++ keeps the table pointer in the object's first word, where Visual C++ looks for it.
    *reinterpret_cast<const DeletingDestructor**>(self) = kivVisualCppVftableBlock.slots;
    return self;
}

// The destructors are called qualified: an unqualified call would go through this very table.
void* KivVisualCppDelete(CRender* self, unsigned flags)
{
    if ((flags & kDeleteVector) != 0) {
        // A host's delete[] of `new CRender[n]`: its count is stored just before the first
        // element and the elements lie at the host's element size. Visual C++ destroys them
        // last to first, frees the block from the count on and returns the block.
        auto* count = reinterpret_cast<std::size_t*>(self) - 1;
        auto* first = reinterpret_cast<unsigned char*>(self);
        for (std::size_t i = *count; i-- > 0;)
            reinterpret_cast<CRender*>(first + i * kVisualCppRenderSize)->CRender::~CRender();
        if ((flags & kDeleteFree) != 0)
            ::operator delete[](count);
        return count;
    }
    self->CRender::~CRender();
    if ((flags & kDeleteFree) != 0)
        ::operator delete(self);
    return self;
}

} // extern "C"

#if defined(__i386__)
#define KIV_VFTABLE_OFFSET "4"
#else
#define KIV_VFTABLE_OFFSET "8"
#endif
static_assert(offsetof(KivVisualCppVftableBlock, slots) == sizeof(void*),
              "KIV_VFTABLE_OFFSET is the offset of the slots");
asm(".globl " KIV_ASM_NAME(kivVisualCppVftable) "\n"
    ".set " KIV_ASM_NAME(kivVisualCppVftable) ", " KIV_ASM_NAME(kivVisualCppVftableBlock)
    " + " KIV_VFTABLE_OFFSET "\n");
