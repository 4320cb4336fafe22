// SPDX-License-Identifier: MIT
// The Visual C++-ABI host's own runtime: what a C runtime would otherwise provide (allocation
// operators on the process heap, memset and memcpy, the pure-call handler), the reporting of
// checks, and the stack-watching call of HostRuntime.h in assembly for each target.
#include "HostRuntime.h"

// ---- what the compiler expects a runtime to provide ----------------------------------------

extern "C" void* memset(void* destination, int value, size_t count)
{
    auto* bytes = static_cast<unsigned char*>(destination);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(value);
    return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t count)
{
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < count; ++i)
        to[i] = from[i];
    return destination;
}

extern "C" int _purecall()
{
    Print("FAIL  a pure virtual function was called\n");
    ExitProcess(3);
}

// As the Visual C++ runtimes from 2012 on: every block from the process heap.
void* operator new(size_t size)
{
    void* block = HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
    if (block == nullptr) {
        Print("FAIL  out of memory\n");
        ExitProcess(3);
    }
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }

// ---- reporting -------------------------------------------------------------------------------

namespace {
unsigned passedChecks = 0;
unsigned failedChecks = 0;
StackReport stackReport = {0, 0};

size_t Length(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}
} // namespace

void Print(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(Length(text)), &written,
              nullptr);
}

namespace {
// Writes `value` in decimal into `text` (room for 22 characters) and returns its end.
char* Decimal(intptr_t value, char* text)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    uintptr_t magnitude = negative ? 0 - static_cast<uintptr_t>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *text++ = '-';
    while (n > 0)
        *text++ = digits[--n];
    *text = '\0';
    return text;
}
} // namespace

void PrintNumber(intptr_t value)
{
    char text[24];
    Decimal(value, text);
    Print(text);
}

Text& Text::operator<<(const char* piece)
{
    while (*piece != '\0' && length + 1 < sizeof(buffer))
        buffer[length++] = *piece++;
    buffer[length] = '\0';
    return *this;
}

Text& Text::operator<<(intptr_t number)
{
    char digits[24];
    Decimal(number, digits);
    return *this << digits;
}

void PrintHex(uintptr_t value)
{
    char text[2 + 2 * sizeof(uintptr_t) + 1];
    text[0] = '0';
    text[1] = 'x';
    for (unsigned i = 0; i < 2 * sizeof(uintptr_t); ++i) {
        const unsigned nibble = (value >> (4 * (2 * sizeof(uintptr_t) - 1 - i))) & 0xF;
        text[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    text[sizeof(text) - 1] = '\0';
    Print(text);
}

bool Check(bool passed, const char* what)
{
    Print(passed ? "ok    " : "FAIL  ");
    Print(what);
    Print("\n");
    ++(passed ? passedChecks : failedChecks);
    return passed;
}

bool CheckEqual(intptr_t seen, intptr_t expected, const char* what)
{
    if (Check(seen == expected, what))
        return true;
    Print("      saw ");
    PrintNumber(seen);
    Print(", expected ");
    PrintNumber(expected);
    Print("\n");
    return false;
}

void Finish()
{
    PrintNumber(passedChecks);
    Print(" passed, ");
    PrintNumber(failedChecks);
    Print(" failed\n");
    ExitProcess(failedChecks == 0 ? 0 : 1);
}

// ---- the process heap ------------------------------------------------------------------------

size_t ProcessHeapBusyBytes()
{
    HANDLE heap = GetProcessHeap();
    size_t busy = 0;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
            busy += entry.cbData;
    HeapUnlock(heap);
    return busy;
}

// Wine's Direct3D runs a command thread of its own that frees on the process heap for a while
// after a renderer has gone, so a single walk can catch it half way. A count taken only once it
// has stood still across a few walks is the host's own.
size_t SettledProcessHeapBusyBytes()
{
    constexpr int kStillWalks = 3;
    constexpr int kMostWalks = 200;
    size_t last = ProcessHeapBusyBytes();
    for (int walk = 0, still = 0; walk < kMostWalks && still < kStillWalks; ++walk) {
        Sleep(10);
        const size_t now = ProcessHeapBusyBytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

bool ProcessHeapValid() { return HeapValidate(GetProcessHeap(), 0, nullptr) != 0; }

// ---- calls that watch the stack -----------------------------------------------------------

// KivCallMember(function, self, arguments, count, &drift) returns the callee's EAX/RAX. It keeps
// the stack pointer from before the arguments in a callee-saved register, so a callee that
// removes too much or too little cannot hide it, and puts it back afterwards.
extern "C" uintptr_t KivCallMember(const void* function, void* self, const uintptr_t* arguments,
                                   unsigned count, intptr_t* drift);

#if defined(__i386__)
// cdecl: function 8(%ebp), self 12, arguments 16, count 20, drift 24.
asm(R"(
    .text
    .globl _KivCallMember
_KivCallMember:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %ebx
    movl %esp, %esi
    movl 16(%ebp), %edx
    movl 20(%ebp), %ecx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    calll *8(%ebp)
    movl %esp, %edx
    subl %esi, %edx
    movl %esi, %esp
    movl 24(%ebp), %ecx
    movl %edx, (%ecx)
    popl %ebx
    popl %esi
    popl %ebp
    retl
)");
#elif defined(__x86_64__)
// Microsoft x64: function RCX, self RDX, arguments R8, count R9, drift at 40(%rsp) on entry.
// The frame leaves RSP 16-byte aligned at the call, with the 32-byte home area and room for
// five stack arguments: `this` and the first three arguments go in registers, the rest there.
asm(R"(
    .text
    .globl KivCallMember
KivCallMember:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rsi
    pushq %rdi
    pushq %rbx
    subq $72, %rsp
    movq %rcx, %rax
    movq %r8, %rsi
    movl %r9d, %edi
    movq $3, %r10
1:  cmpq %rdi, %r10
    jae 2f
    movq (%rsi,%r10,8), %r11
    movq %r11, 8(%rsp,%r10,8)
    incq %r10
    jmp 1b
2:  movq %rdx, %rcx
    movq (%rsi), %rdx
    movq 8(%rsi), %r8
    movq 16(%rsi), %r9
    movq %rsp, %rbx
    callq *%rax
    movq %rsp, %rdx
    subq %rbx, %rdx
    movq %rbx, %rsp
    movq 48(%rbp), %rcx
    movq %rdx, (%rcx)
    addq $72, %rsp
    popq %rbx
    popq %rdi
    popq %rsi
    popq %rbp
    retq
)");
#else
#error "the host is built for x86 or x64"
#endif

CallResult CallMember(const void* function, void* self, const uintptr_t* arguments,
                      unsigned count)
{
    CallResult result = {0, 0};
    result.value = KivCallMember(function, self, arguments, count, &result.stackDrift);
    ++stackReport.calls;
    if (result.stackDrift != 0)
        ++stackReport.moved;
    return result;
}

StackReport TakeStackReport()
{
    const StackReport report = stackReport;
    stackReport = StackReport{0, 0};
    return report;
}
