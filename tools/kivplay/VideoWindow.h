// SPDX-License-Identifier: MIT
// The player's window, one implementation per platform (XcbWindow.cpp, Win32Window.cpp).
// The window runs its own event thread, so keys and the close button work while the playing
// thread is blocked in CRender::InputData; the handlers are called on that thread.
#ifndef KIVPLAY_VIDEOWINDOW_H
#define KIVPLAY_VIDEOWINDOW_H

#include "PngWriter.h"
#include "Render.h"

#include <functional>
#include <memory>
#include <string>

namespace kivplay {

struct WindowHandlers {
    std::function<void()> togglePause;
    std::function<void()> quit;    // close button, q, Escape
    std::function<void()> exposed; // part of the picture must be drawn again
    // The window went away without the player closing it (another program destroyed it, the
    // display connection broke): playing on would show nothing. Says what happened.
    std::function<void(const std::string&)> lost;
};

class IVideoWindow {
public:
    virtual ~IVideoWindow() = default;
    virtual HWND handle() const = 0;
    // The client area as it is on the screen, after giving the display a moment to show the
    // last picture (the renderer draws through a display connection of its own).
    virtual bool capture(RgbImage& image, std::string& error) = 0;
};

// A visible top-level window with a client area of width x height, already shown.
std::unique_ptr<IVideoWindow> openVideoWindow(int width, int height, const std::string& title,
                                              WindowHandlers handlers, std::string& error);

// CPU time of the whole process in seconds (all threads).
double processCpuSeconds();

} // namespace kivplay

#endif
