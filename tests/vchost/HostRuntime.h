// SPDX-License-Identifier: MIT
// The little runtime the Visual C++-ABI host brings along instead of a C runtime: reporting of
// checks, the process heap's figures, and calls into the DLL that watch the stack pointer.
// Its operator new and delete (HostRuntime.cpp) take every block from the process heap, as the
// Visual C++ runtimes do.
#ifndef KIVRENDER_TESTS_VCHOST_HOST_RUNTIME_H
#define KIVRENDER_TESTS_VCHOST_HOST_RUNTIME_H

#include "Declarations.h"

// ---- reporting: one line per check, "ok" or "FAIL", and the totals at the end -------------

void Print(const char* text);
void PrintNumber(intptr_t value);
void PrintHex(uintptr_t value);

// A line of text put together from pieces, for the names of checks.
class Text {
public:
    Text& operator<<(const char* piece);
    Text& operator<<(intptr_t number);
    operator const char*() const { return buffer; }

private:
    char buffer[256] = {};
    size_t length = 0;
};

// Records and prints one check; CheckEqual also prints both values when they differ.
bool Check(bool passed, const char* what);
bool CheckEqual(intptr_t seen, intptr_t expected, const char* what);
// Prints "N passed, N failed" and ends the process with 0 when nothing failed.
[[noreturn]] void Finish();

// ---- the process heap ---------------------------------------------------------------------

// Bytes in busy (allocated) blocks of the process heap, by walking it.
size_t ProcessHeapBusyBytes();
size_t SettledProcessHeapBusyBytes();
bool ProcessHeapValid();

// ---- calls that watch the stack -----------------------------------------------------------

struct CallResult {
    uintptr_t value;     // EAX or RAX after the call
    intptr_t stackDrift; // the stack pointer after the call minus the one before it
};

// Calls `function` as a Visual C++ caller calls a member function of `self`: on x86 thiscall
// (this in ECX, the arguments pushed right to left, the callee removes them), on x64 this in
// RCX and the arguments in RDX, R8, R9 and on the stack. At most 8 arguments.
CallResult CallMember(const void* function, void* self, const uintptr_t* arguments,
                      unsigned count);

template <typename... Arguments>
CallResult Call(const void* function, void* self, Arguments... arguments)
{
    const uintptr_t words[8] = {(uintptr_t)(arguments)...};
    static_assert(sizeof...(Arguments) <= 8, "CallMember takes at most 8 arguments");
    return CallMember(function, self, words, sizeof...(Arguments));
}

// Counts the calls made through Call and those after which the stack pointer had moved.
struct StackReport {
    unsigned calls;
    unsigned moved;
};
StackReport TakeStackReport();

#endif
