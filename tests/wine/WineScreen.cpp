// SPDX-License-Identifier: MIT
#include "WineScreen.h"

#include <cstdio>
#include <cstdlib>

namespace kivtest {

namespace {

const wchar_t kWindowClass[] = L"KivE2eWindow";
const UINT_PTR kNoFill = 0xFFFFFFFFu;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        const auto fill = static_cast<UINT_PTR>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (fill != kNoFill) {
            RECT client;
            GetClientRect(window, &client);
            HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(fill));
            FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            DeleteObject(brush);
        }
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void RegisterWindowClass()
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = nullptr; // the window procedure decides what erasing paints
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassW(&windowClass) == 0) {
        std::fprintf(stderr, "RegisterClassW failed: %lu\n", GetLastError());
        std::abort();
    }
    registered = true;
}

} // namespace

std::string Describe(Rgb c)
{
    char text[32];
    std::snprintf(text, sizeof(text), "RGB(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

void PumpMessages(DWORD ms)
{
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (GetTickCount() - start < ms);
}

HWND CreateTopWindow(int x, int y, int width, int height, const Rgb* fill, bool topmost)
{
    RegisterWindowClass();
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | (topmost ? WS_EX_TOPMOST : 0), kWindowClass,
                                  L"kivrender test", WS_POPUP, x, y, width, height, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        return nullptr;
    const UINT_PTR colour = fill != nullptr ? RGB(fill->r, fill->g, fill->b) : kNoFill;
    SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    UpdateWindow(window);
    return window;
}

void PaintWindow(HWND window, Rgb colour)
{
    RECT client;
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(RGB(colour.r, colour.g, colour.b));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
    GdiFlush();
}

void ShowBackdrop()
{
    static HWND backdrop = nullptr;
    if (backdrop != nullptr)
        return;
    backdrop = CreateTopWindow(0, 0, GetSystemMetrics(SM_CXSCREEN),
                               GetSystemMetrics(SM_CYSCREEN), &kBackdropColour);
    SetWindowPos(backdrop, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    PumpMessages(200);
}

ScreenShot::ScreenShot(const RECT& captured) : area(captured)
{
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
            GdiFlush();
            const auto* words = static_cast<const std::uint32_t*>(bits);
            pixels.assign(words, words + static_cast<size_t>(width) * height);
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

Rgb ScreenShot::At(int screenX, int screenY) const
{
    const int width = area.right - area.left;
    const int x = screenX - area.left;
    const int y = screenY - area.top;
    if (pixels.empty() || x < 0 || y < 0 || x >= width || y >= area.bottom - area.top)
        return Rgb{-1000, -1000, -1000};
    const std::uint32_t word = pixels[static_cast<size_t>(y) * width + x];
    return Rgb{static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
               static_cast<int>(word & 0xFF)};
}

} // namespace kivtest
