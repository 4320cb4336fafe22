// SPDX-License-Identifier: MIT
// What the Windows module and its hosts agree on beyond the names in the export list: the size
// a host built with Visual C++ gives a CRender, the flags of its deleting destructor, and the
// calling convention of the functions that stand in for members.
//
// Included by the library and the mingw host binding (g++) and by the Visual C++-ABI checks
// (clang), so it needs nothing but the compiler.
#ifndef KIVRENDER_MODULE_VISUAL_CPP_ABI_H
#define KIVRENDER_MODULE_VISUAL_CPP_ABI_H

// sizeof(CRender) as Visual C++ lays out the public header's members with its own standard
// library in the release configuration (docs/windows.md shows the derivation). A host allocates
// that much for each object, and `new CRender[n]` places its elements that far apart.
constexpr decltype(sizeof 0) kVisualCppRenderSize32 = 100;
constexpr decltype(sizeof 0) kVisualCppRenderSize64 = 192;
constexpr decltype(sizeof 0) kVisualCppRenderSize =
    sizeof(void*) == 8 ? kVisualCppRenderSize64 : kVisualCppRenderSize32;

// The flags a host passes to slot 0 of the virtual table, its deleting destructor.
constexpr unsigned kDeleteFree = 1;   // free the storage after destroying
constexpr unsigned kDeleteVector = 2; // `this` is the first element of a `new CRender[n]` block

// Members are thiscall on 32-bit x86 (this in ECX, the callee pops its arguments); functions
// that stand in for one say so explicitly. There is one convention on x64.
#if defined(__i386__) && defined(__GNUC__)
#define KIV_THISCALL __attribute__((thiscall))
#else
#define KIV_THISCALL
#endif

// A symbol's assembler name, for definitions that must carry a name C++ cannot spell: the
// target's C prefix ('_' on 32-bit Windows, none on 64-bit) before `name`.
#define KIV_STRINGIFY_(x) #x
#define KIV_STRINGIFY(x) KIV_STRINGIFY_(x)
#define KIV_ASM_NAME(name) KIV_STRINGIFY(__USER_LABEL_PREFIX__) #name

#endif
