// SPDX-License-Identifier: MIT
// The binding of a host built with mingw-w64 g++: this object and import entries under g++'s
// names make up libkivrender.dll.a, which such a host links as before.
//
// The DLL exports its members under Visual C++'s names. The import entries bind g++'s names of
// the destructor, Init, InputData, UnInit and setPlayer to them directly: the calls are the same
// on both sides. What is g++'s own lives here, in the host:
// - the constructor, which runs the exported one and then gives the object a g++-layout virtual
//   table, so that the host's `delete`, explicit destructor calls and typeid work as g++ makes
//   them;
// - that table, and the deleting destructor, also under its g++ name for the `delete` g++ makes
//   without the table when it knows the object's type. It frees with the host's own operator
//   delete, the one whose operator new the host allocated the object with.
#include "Render.h"
#include "VisualCppAbi.h"

#include <cstddef>
#include <cxxabi.h>
#include <new>
#include <typeinfo>

namespace {
using Slot = void(KIV_THISCALL*)(CRender*);

// The Itanium C++ ABI's table for a class with no base and a virtual destructor: the offset to
// the complete object, the type information, then the complete-object and deleting destructors.
struct ItaniumVtable {
    std::ptrdiff_t offsetToTop;
    const std::type_info* typeInformation;
    Slot slots[2];
};
} // namespace

extern "C" {
// Both from kivrender.dll: the exported constructor under a name of ours, the destructor under
// its g++ name, which the host's own calls for objects on its stack also use.
KIV_THISCALL CRender* KivImportedConstructor(CRender* self);
KIV_THISCALL void KivImportedDestructor(CRender* self) asm(KIV_ASM_NAME(_ZN7CRenderD1Ev));

// What g++ calls for `new CRender` and for a CRender on the stack, and for `delete` where it
// knows the object's type.
KIV_THISCALL void KivMingwConstruct(CRender* self) asm(KIV_ASM_NAME(_ZN7CRenderC1Ev));
KIV_THISCALL void KivMingwDelete(CRender* self) asm(KIV_ASM_NAME(_ZN7CRenderD0Ev));
}

void KivMingwDelete(CRender* self)
{
    KivImportedDestructor(self);
    ::operator delete(self, sizeof(CRender));
}

namespace {
// CRender's type information for typeid on an object. g++ on Windows gives every object file
// that names the type its own copy, and compares copies by name.
const abi::__class_type_info kRenderTypeInformation("7CRender");

const ItaniumVtable kMingwVtable = {
    0, &kRenderTypeInformation, {&KivImportedDestructor, &KivMingwDelete}};
} // namespace

void KivMingwConstruct(CRender* self)
{
    KivImportedConstructor(self);
    *reinterpret_cast<const Slot**>(self) = kMingwVtable.slots;
}
