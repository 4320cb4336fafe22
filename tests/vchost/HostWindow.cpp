// SPDX-License-Identifier: MIT
// The Visual C++-ABI host's video window, message loop and screen read-back (HostWindow.h), on
// its hand-declared Win32 functions.
#include "HostWindow.h"

namespace {

const char kWindowClass[] = "KivVcHostWindow";

// Erasing and painting do nothing: what the window shows comes from the renderer alone.
LRESULT __stdcall WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    constexpr UINT kEraseBackground = 0x0014;
    if (message == kEraseBackground)
        return 1;
    return DefWindowProcA(window, message, wParam, lParam);
}

bool classRegistered = false;

} // namespace

HWND CreateVideoWindow(int x, int y, int width, int height)
{
    if (!classRegistered) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        classRegistered = RegisterClassA(&windowClass) != 0;
    }
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kWindowClass, "kivrender",
                                  WS_POPUP, x, y, width, height, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr)
        return nullptr;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    UpdateWindow(window);
    PumpMessages(100);
    return window;
}

void PumpMessages(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}

Rgb ScreenColour(int x, int y)
{
    HDC screen = GetDC(nullptr);
    const COLORREF colour = screen != nullptr ? GetPixel(screen, x, y) : CLR_INVALID;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    if (colour == CLR_INVALID)
        return Rgb{-1, -1, -1};
    return Rgb{static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
               static_cast<int>((colour >> 16) & 0xFF)};
}

bool Near(Rgb a, Rgb b, int tolerance)
{
    auto close = [tolerance](int p, int q) { return p - q <= tolerance && q - p <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}
