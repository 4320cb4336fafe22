// SPDX-License-Identifier: MIT
// The Visual C++-ABI host's video windows and its view of the screen: borderless top-level
// windows (under Wine only those bring a DirectDraw blit to the screen), the message loop, and
// colours read back from the screen.
#ifndef KIVRENDER_TESTS_VCHOST_HOST_WINDOW_H
#define KIVRENDER_TESTS_VCHOST_HOST_WINDOW_H

#include "Declarations.h"

struct Rgb {
    int r, g, b;
};

// A borderless top-level window that paints nothing itself, at (x, y) on the screen.
HWND CreateVideoWindow(int x, int y, int width, int height);

// Runs the message loop for about `milliseconds`.
void PumpMessages(DWORD milliseconds);

// The screen's colour at (x, y); r is -1 when it cannot be read.
Rgb ScreenColour(int x, int y);
bool Near(Rgb a, Rgb b, int tolerance);

#endif
