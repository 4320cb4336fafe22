// SPDX-License-Identifier: MIT
// The small part of the Win32 USER, GDI and kernel interface that the renderer calls, for
// builds without Windows. Implemented on X11 (xcb) by platform/x11.
//
// What callers may rely on:
// - A window handle holds the X window id of a window on the display that DISPLAY names.
//   Screen coordinates are root-window coordinates.
// - No call ends or hangs the process: a handle that names no window, a refused request or a
//   lost display connection makes the call fail (FALSE, 0 or a null handle) and nothing else.
// - The USER/GDI calls share one display connection per process, opened on first use; it is
//   opened again when it has broken, tried at most every 250 ms and never waited for. Nothing
//   is opened when the library is merely loaded.
// - A window handle is only a number: these calls cannot tell a window of a server that has
//   gone from the window of the same id on the server that replaced it. The clipper (DDraw7.h)
//   can; a caller that paints the window it bound checks with the clipper first.
// - Nothing throws: a failed allocation fails the call.
// - Types and values are those of the Windows interface; the declarations are our own.
#ifndef KIVPLAT_WIN32_H
#define KIVPLAT_WIN32_H

#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::int32_t HRESULT;
typedef void* LPVOID;
typedef void* HANDLE;
typedef DWORD COLORREF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Handles are distinct pointer types, as on Windows, so that they cannot be mixed up.
struct HWND__;
typedef struct HWND__* HWND;
struct HDC__;
typedef struct HDC__* HDC;
struct HGDIOBJ__;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HBRUSH;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;

#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r)) | ((COLORREF)((BYTE)(g)) << 8) | ((COLORREF)((BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))

#define S_OK ((HRESULT)0)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_FAIL ((HRESULT)0x80004005u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

extern "C" {
BOOL IsWindow(HWND window);
// Outer rectangle (border included) in root coordinates.
BOOL GetWindowRect(HWND window, LPRECT rect);
// (0, 0, width, height).
BOOL GetClientRect(HWND window, LPRECT rect);
// With erase set, clears the area to the window's background and sends the owner an expose.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HBRUSH CreateSolidBrush(COLORREF colour);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL DeleteObject(HGDIOBJ object);
void Sleep(DWORD milliseconds);
}

#endif
