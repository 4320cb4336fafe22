// SPDX-License-Identifier: MIT
// For end-to-end tests that act on a running kivplay: start it in the background, find its
// window on the display, press keys in it, cover or destroy it as another program would, read
// its pixels, signal it and collect how it ended.
#ifndef KIVPLAY_TESTS_LIVEPLAYER_H
#define KIVPLAY_TESTS_LIVEPLAYER_H

#include "PixelConvert.h"

#include <xcb/xcb.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace kivplay {
namespace test {

// A y4m clip of `frames` solid pictures of `colour`, at 25 fps.
void writeSolidY4m(const std::string& path, int w, int h, int frames, Rgb colour);

// Where a live player's stderr goes: a file, or a pseudo-terminal whose output the test reads
// (without output processing, so that what arrives is what kivplay wrote).
enum class ErrOutput { File, Terminal };

// kivplay started with `args`, its stdout going to a file and its stderr to `errOutput`. Killed
// by the destructor if it still runs.
class CLivePlayer {
public:
    CLivePlayer(const std::vector<std::string>& args, const std::string& outputPrefix,
                ErrOutput errOutput = ErrOutput::File);
    ~CLivePlayer();
    CLivePlayer(const CLivePlayer&) = delete;
    CLivePlayer& operator=(const CLivePlayer&) = delete;

    void signal(int signalNumber) const;
    // Waits up to `seconds` for the end. True when it exited by itself; `code` is its status.
    bool waitForExit(double seconds, int& code);
    std::string err() const;
    std::string out() const;
    // Waits up to `seconds` until stderr holds `text`.
    bool waitForErr(const std::string& text, double seconds) const;

private:
    pid_t pid = -1;
    std::string outPath, errPath;
    int terminal = -1;                // the pseudo-terminal's master side, with ErrOutput::Terminal
    mutable std::string terminalText; // what was read from it so far
};

// A connection of the test's own to the display.
class CXClient {
public:
    CXClient();
    ~CXClient();
    CXClient(const CXClient&) = delete;
    CXClient& operator=(const CXClient&) = delete;

    bool valid() const { return connection && !xcb_connection_has_error(connection); }
    // A top-level window whose name contains `titlePart`, waiting up to `seconds`; 0 if none.
    xcb_window_t findWindow(const std::string& titlePart, double seconds);
    // A key press as the keyboard would send it (keycodes of the usual keymaps: 65 is space).
    void pressKey(xcb_window_t window, xcb_keycode_t key);
    // Maps a window of our own over `window` for a moment, then takes it away again.
    void coverAndUncover(xcb_window_t window);
    void destroy(xcb_window_t window);
    // Mean colour of a 7x7 block at the window's centre, read from the screen; false when
    // the window is gone or not readable as 24/32-bit TrueColor.
    bool centreColour(xcb_window_t window, Rgb& colour);
    // Waits up to `seconds` until the centre shows `colour` (within `tolerance`).
    bool waitForCentre(xcb_window_t window, Rgb colour, int tolerance, double seconds);

private:
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

} // namespace test
} // namespace kivplay

#endif
