// SPDX-License-Identifier: MIT
// Test support for the Windows end-to-end suite: top-level windows on a known backdrop, the
// message loop, and reading the screen back. Written for Wine in an Xvfb display, where a
// picture only reaches the screen from a top-level window and a read right after a blit is
// stale until the message loop has run a little.
#ifndef KIVRENDER_TESTS_WINE_SCREEN_H
#define KIVRENDER_TESTS_WINE_SCREEN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivtest {

struct Rgb {
    int r, g, b;
};

std::string Describe(Rgb c);
bool Near(Rgb a, Rgb b, int tolerance);

// Colours the suite paints with itself, so every pixel it reads has a known source.
constexpr Rgb kBackdropColour{255, 0, 255};
constexpr Rgb kCoverColour{255, 255, 0};
constexpr Rgb kMarkerColour{0, 128, 128};
constexpr Rgb kClearColour{41, 44, 49};

// Runs the message loop for about `ms` milliseconds: repaints, exposes and the display's own
// work all happen in it.
void PumpMessages(DWORD ms = 100);

// A borderless top-level window whose class paints nothing, like a player's video window: its
// outer rectangle is its client area. A non-null `fill` erases it with that colour instead.
HWND CreateTopWindow(int x, int y, int width, int height, const Rgb* fill = nullptr,
                     bool topmost = false);
// Paints a window's client area directly, bypassing the message loop.
void PaintWindow(HWND window, Rgb colour);

// The screen as it is now, read back through the screen's device context.
class ScreenShot {
public:
    explicit ScreenShot(const RECT& area);
    Rgb At(int screenX, int screenY) const;
    bool Valid() const { return !pixels.empty(); }

private:
    RECT area;
    std::vector<std::uint32_t> pixels;
};

// The backdrop: one window behind everything the tests show, so that whatever is read outside
// a test window has a known colour.
void ShowBackdrop();

} // namespace kivtest

#endif
