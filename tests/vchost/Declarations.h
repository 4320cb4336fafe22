// SPDX-License-Identifier: MIT
// Everything the Visual C++-ABI host knows of the outside world, declared by hand: it is built
// without any Windows or standard-library header. The renderer's types are written as the
// public header declares them, so that the compiler derives the same decorated names from them;
// CRender's data is opaque storage of the size a Visual C++ host gives the object.
#ifndef KIVRENDER_TESTS_VCHOST_DECLARATIONS_H
#define KIVRENDER_TESTS_VCHOST_DECLARATIONS_H

#include "VisualCppAbi.h"

// Supplies the types, constants and function prototypes with which the host reaches Windows and
// the renderer, so each one has to match the binary interface on the other side by itself.
// Structure layouts must agree byte for byte with what Windows reads and writes, while calling
// conventions and parameter types decide the symbol names the linker looks up. The renderer's
// section follows the same rule: a changed keyword, `const` or access level there gives a
// different decorated name and the import no longer resolves.
typedef decltype(sizeof 0) size_t;
typedef __UINTPTR_TYPE__ uintptr_t;
typedef __INTPTR_TYPE__ intptr_t;

// The compiler may emit calls to these two by itself, for instance to zero or copy an object, so
// they need their plain C names.
extern "C" void* memset(void* destination, int value, size_t count);
extern "C" void* memcpy(void* destination, const void* source, size_t count);

// ---- Win32 -------------------------------------------------------------------------------

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef DWORD COLORREF;
typedef void* HANDLE;
// The tag is part of the ABI: Init's decorated name contains `UHWND__@@`, where U stands for
// `struct`.
typedef struct HWND__ {
    int unused;
}* HWND;
typedef struct HDC__ {
    int unused;
}* HDC;
typedef struct HINSTANCE__ {
    int unused;
}* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef intptr_t(__stdcall* FARPROC)();
typedef LRESULT(__stdcall* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    long x, y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};
// A walk starts with lpData null and passes the same entry back unchanged for each step. wFlags
// tells which union member, if either, holds data.
struct PROCESS_HEAP_ENTRY {
    void* lpData;
    DWORD cbData;
    BYTE cbOverhead;
    BYTE iRegionIndex;
    WORD wFlags;
    union {
        struct {
            HANDLE hMem;
            DWORD dwReserved[3];
        } Block;
        struct {
            DWORD dwCommittedSize;
            DWORD dwUnCommittedSize;
            void* lpFirstBlock;
            void* lpLastBlock;
        } Region;
    };
};

constexpr WORD PROCESS_HEAP_ENTRY_BUSY = 0x0004;
// The conversion wraps modulo 2^32, so -11 becomes 0xFFFFFFF5.
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOACTIVATE = 0x0010;
// GetPixel's failure value. A real colour is 0x00BBGGRR with a zero top byte, so the two cannot
// collide.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
// Carries an ordinal in the pointer's value: 5 becomes address 5, which GetProcAddress takes as an
// ordinal because the bits above the low 16 are zero.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<const char*>(static_cast<uintptr_t>(i)))

extern "C" {
// On 32-bit x86 the `__stdcall` name includes the argument bytes, so parameter sizes matter even
// under C linkage: HeapFree's three 4-byte arguments give `_HeapFree@12`.
__declspec(dllimport) HANDLE __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void* block);
// A null block checks the whole heap instead of one allocation.
__declspec(dllimport) BOOL __stdcall HeapValidate(HANDLE heap, DWORD flags, const void* block);
__declspec(dllimport) BOOL __stdcall HeapLock(HANDLE heap);
__declspec(dllimport) BOOL __stdcall HeapUnlock(HANDLE heap);
__declspec(dllimport) BOOL __stdcall HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) const char* __stdcall GetCommandLineA();
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* data, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(UINT code);
// Wraps after about 49.7 days. Unsigned subtraction still gives the elapsed time: from 0xFFFFFFF0
// to 0x10 is 32 ms.
__declspec(dllimport) DWORD __stdcall GetTickCount();
__declspec(dllimport) void __stdcall Sleep(DWORD milliseconds);

__declspec(dllimport) WORD __stdcall RegisterClassA(const WNDCLASSA* windowClass);
__declspec(dllimport) HWND __stdcall CreateWindowExA(DWORD exStyle, const char* className,
                                                     const char* title, DWORD style, int x,
                                                     int y, int width, int height, HWND parent,
                                                     HMENU menu, HINSTANCE instance,
                                                     void* parameter);
__declspec(dllimport) BOOL __stdcall DestroyWindow(HWND window);
__declspec(dllimport) LRESULT __stdcall DefWindowProcA(HWND window, UINT message, WPARAM wParam,
                                                       LPARAM lParam);
__declspec(dllimport) BOOL __stdcall ShowWindow(HWND window, int command);
__declspec(dllimport) BOOL __stdcall SetWindowPos(HWND window, HWND after, int x, int y, int cx,
                                                  int cy, UINT flags);
__declspec(dllimport) BOOL __stdcall UpdateWindow(HWND window);
__declspec(dllimport) BOOL __stdcall PeekMessageA(MSG* message, HWND window, UINT first,
                                                  UINT last, UINT remove);
__declspec(dllimport) BOOL __stdcall TranslateMessage(const MSG* message);
__declspec(dllimport) LRESULT __stdcall DispatchMessageA(const MSG* message);
__declspec(dllimport) HDC __stdcall GetDC(HWND window);
__declspec(dllimport) int __stdcall ReleaseDC(HWND window, HDC dc);

__declspec(dllimport) COLORREF __stdcall GetPixel(HDC dc, int x, int y);
}

// ---- the renderer, as the public header declares it ---------------------------------------

enum enuPixFmt : int {
    PIXFMT_I420 = 0,
    PIXFMT_YV12 = 1,
    PIXFMT_RGB = 2,
    PIXFMT_YUY2 = 3,
};

// Must stay a union, which the decorated name of InputData encodes as T. The named fields put
// frameRate at bytes 2-3 and timestamp at bytes 20-23, after 16 reserved bytes, for 24 in all.
union mediaParam {
    struct {
        unsigned short reserved0;
        unsigned short frameRate;
        unsigned int reserved1[4];
        unsigned int timestamp;
    };
    unsigned char bytes[24];
};

class IPlayer {
public:
    virtual unsigned int getPlayTime() = 0;

protected:
    // Protected and not virtual, so it adds no slot to the table, and a player cannot be deleted
    // through this interface.
    ~IPlayer() = default;
};

class CRender {
public:
    CRender();
    // The only virtual member, so slot 0 of the table holds the deleting destructor that `delete`
    // calls.
    virtual ~CRender();
    // The top-level `const` on window has no effect on callers but does change the decorated name:
    // the handle is encoded with Q rather than P.
    int Init(HWND const window, int width, int height, enuPixFmt format);
    int InputData(const unsigned char* data, unsigned int size, mediaParam* param);
    void UnInit();
    void setPlayer(IPlayer* player);

private:
    CRender(const CRender&) = delete;
    CRender& operator=(const CRender&) = delete;

    // The virtual table pointer comes first and takes 4 or 8 bytes, so these bytes fill the rest.
    // Were the total not a multiple of the pointer size, padding would round the object up and the
    // assertion below would fail.
    unsigned char opaque[kVisualCppRenderSize - sizeof(void*)];
};

static_assert(sizeof(CRender) == kVisualCppRenderSize,
              "the host allocates what Visual C++ gives the public header's CRender");

#endif
