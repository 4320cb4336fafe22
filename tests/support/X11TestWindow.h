// SPDX-License-Identifier: MIT
// X11 test support: a display for the test process, windows to draw into, pixels read back.
//
// - EnsureDisplay() first, in a test's SetUp or main: with DISPLAY unset it starts a private
//   Xvfb for the rest of the process and sets DISPLAY; it answers whether a display opens.
// - CX11TestWindow is a plain top-level window on its own connection (no window manager is
//   assumed: position and size are what you ask). Its constructor returns once the window is
//   viewable. HWND Handle() is what the renderer and the platform layer take.
// - Read-backs return RGB exactly as the server holds it, rows top to bottom; an empty vector
//   when the area is not readable (window gone, area outside it, server gone).
// - CPrivateXvfb is a server the test owns, for tests that kill the server under a client;
//   CDisplayOverride points DISPLAY at it for a while.
// - KIVTEST_SKIP_OR_FAIL(message) ends a test that cannot get what it needs (a display, a
//   server of its own): skipped on a developer's machine, failed when CI is set, so that a CI
//   machine without a display cannot pass.
// Nothing here ends the process: a dead server makes calls fail.
#ifndef KIVTEST_X11_TEST_WINDOW_H
#define KIVTEST_X11_TEST_WINDOW_H

#include "kivplat/Win32.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace kivtest {

struct CRgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// True when every channel of `actual` is within `tolerance` of (r, g, b).
bool Near(CRgb actual, int r, int g, int b, int tolerance);
std::string ToString(CRgb colour);

// Whether a test that cannot get what it needs must fail instead of skipping (CI is set).
bool MustNotSkip();

// Use in a test or its SetUp (gtest macros, so the test's file includes gtest).
#define KIVTEST_SKIP_OR_FAIL(message)                                                    \
    do {                                                                                 \
        if (::kivtest::MustNotSkip())                                                    \
            FAIL() << message << " (CI is set, so this fails rather than skips)";         \
        else                                                                             \
            GTEST_SKIP() << message;                                                     \
    } while (false)

// DISPLAY set: whether it opens. DISPLAY unset: starts a private Xvfb (1280x1024, depth 24)
// kept until the process ends, sets DISPLAY to it and answers whether it opens.
bool EnsureDisplay();

// Points DISPLAY at another server while it lives (a DirectDraw object and the window calls
// connect to DISPLAY), and puts the old value back.
class CDisplayOverride {
public:
    explicit CDisplayOverride(const std::string& name);
    ~CDisplayOverride();
    CDisplayOverride(const CDisplayOverride&) = delete;
    CDisplayOverride& operator=(const CDisplayOverride&) = delete;

private:
    std::string previous;
    bool hadPrevious = false;
};

class CPrivateXvfb {
public:
    // Starts Xvfb on a free display number, or on `number` when it is not negative, with a
    // screen of `depth` bits, and waits until it accepts clients (at most a few seconds).
    // `options` go on its command line after ours (which end with "-nolisten tcp"), e.g.
    // {"-listen", "tcp", "-auth", file}.
    explicit CPrivateXvfb(int number = -1, int width = 1280, int height = 1024, int depth = 24,
                          const std::vector<std::string>& options = {});
    ~CPrivateXvfb();
    CPrivateXvfb(const CPrivateXvfb&) = delete;
    CPrivateXvfb& operator=(const CPrivateXvfb&) = delete;

    bool Started() const { return pid > 0; }
    int Number() const { return number; }
    // ":N", for DISPLAY or a window's display argument.
    std::string Name() const;
    // Ends the server at once (SIGKILL), as a crash would, and waits for it.
    void Kill();

private:
    pid_t pid = -1;
    int number = -1;
};

class CX11TestWindow {
public:
    // A window at (x, y) of the root with the given client size, filled with `background`
    // (0xRRGGBB) by the server, selecting Expose. `display` null: DISPLAY. `border` is the
    // X border width in pixels.
    CX11TestWindow(int x, int y, int width, int height, std::uint32_t background = 0x000000,
                   bool overrideRedirect = true, const char* display = nullptr, int border = 0);
    ~CX11TestWindow();
    CX11TestWindow(const CX11TestWindow&) = delete;
    CX11TestWindow& operator=(const CX11TestWindow&) = delete;

    bool Valid() const { return window != 0; }
    std::uint32_t Id() const { return window; }
    HWND Handle() const;

    bool Move(int x, int y);
    bool Resize(int width, int height);
    // Raises the window above its siblings (to cover another test window).
    bool Raise();
    // Paints (x, y, w, h) of the window in `rgb` (0xRRGGBB) on the window's own connection, as
    // a host draws its own display over the video, and returns once the server has done it.
    bool Fill(int x, int y, int w, int h, std::uint32_t rgb);
    // Destroys the window now; the handle then names no window.
    bool Destroy();

    std::vector<CRgb> ReadBack(int x, int y, int width, int height) const;
    // The whole client area.
    std::vector<CRgb> ReadBack() const;
    CRgb PixelAt(int x, int y) const;
    int Width() const { return width; }
    int Height() const { return height; }

    // Waits up to `timeoutMs` for an Expose event on this window (true if one came).
    bool WaitForExpose(int timeoutMs);
    // Drops events received so far.
    void DrainEvents();

    // A rectangle of the screen (root coordinates) as it is shown, windows on top included.
    static std::vector<CRgb> ReadRoot(int x, int y, int width, int height,
                                      const char* display = nullptr);

private:
    xcb_connection_t* connection = nullptr;
    std::uint32_t window = 0;
    int width = 0;
    int height = 0;
};

} // namespace kivtest

#endif
