// SPDX-License-Identifier: MIT
// The DirectDraw objects through which one renderer shows pictures in one window.
//
// Empty (every field null or zero) or ready (all four objects exist, window, size and copy
// routine set); nothing in between survives a call. Setup builds it for a window and a surface
// description; a failing Setup leaves it empty with everything it created given up. Present
// writes one picture into the off-screen surface and stretches it onto the window. Release is
// the one teardown, used by Setup and by destruction. HRESULTs are passed up unchanged and
// nothing is logged. Not for use from two threads at once.
#ifndef KIVRENDER_DDRAW_PRESENTER_H
#define KIVRENDER_DDRAW_PRESENTER_H

#include "PixelFormats.h"

class CDDrawPresenter {
public:
    CDDrawPresenter() = default;
    ~CDDrawPresenter();
    CDDrawPresenter(const CDDrawPresenter&) = delete;
    CDDrawPresenter& operator=(const CDDrawPresenter&) = delete;

    // 0, or the failing call's HRESULT with the presenter left empty.
    HRESULT Setup(HWND window, DDSURFACEDESC2* surfaceDesc, CopyRoutine routine);
    // E_INVALIDARG when empty (no platform call), a Lock failure, else 0 whether or not the
    // blit drew anything.
    HRESULT Present(const PlaneSet* planes);
    // Paints the client area of the held window, if it still is one and the clipper still clips
    // to it, with the background colour, after the last picture's blit has reached the screen
    // (or kLastBlitTries polls have passed): a display that blits on a thread of its own must
    // not put the picture over the paint.
    void ClearWindow();
    void Release();

    // The colour shown where no picture is: RGB(41, 44, 49).
    static constexpr COLORREF kBackgroundColour = 0x00312C29;
    // Blits a picture is offered while the blitter keeps answering busy; past them the picture
    // is dropped, like one the blit refuses, and Present returns.
    static constexpr int kBusyBlitTries = 100000;
    // Locks of the primary surface tried, 1 ms apart, while the display answers that a blit
    // onto it is still being drawn.
    static constexpr int kLastBlitTries = 100;

private:
    void RestoreSurfaces();
    void AwaitLastBlit();

    IDirectDraw7* directDraw = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    IDirectDrawSurface7* primarySurface = nullptr;
    IDirectDrawSurface7* offscreenSurface = nullptr;
    HWND window = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    CopyRoutine copyRoutine = nullptr;
    // A blit was accepted since Setup or the last ClearWindow.
    bool blitPending = false;
};

#endif
