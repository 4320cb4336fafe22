// SPDX-License-Identifier: MIT
// The stretch blit of an off-screen picture into one window. The blitter owns what every way
// of putting shares (the window's format and GC, where the window is, the closing round trip
// and the repair after a move) and hands the put itself to a peer (BlitPeer.h), chosen per
// blit: the XVideo peer (XvBlit.h) for a surface on that path whose adaptor draws on the
// window's visual, the software peer (SoftwareBlit.h) for everything else and for a picture
// the adaptor refused (put again in software within the same blit).
//
// What its owner (a primary surface) may rely on:
// - Blit returns once the server has carried out the picture's put: a request sent after the
//   puts is answered before it returns, so what anyone draws or reads on the window afterwards,
//   on any connection, comes after the picture.
// - Where the window is comes from the answer that closes the previous blit: a blit whose
//   destination begins where the last one did puts straight away and so costs one round trip;
//   one whose destination moved, the first onto a window, asks first. When the closing answer
//   shows the window moved meanwhile, the picture is put again where it belongs before Blit
//   returns, and what only the misplaced put covered is cleared with expose events (the host
//   repaints it as any part of its window that lost its contents).
// - Once the window and the destination size are stable, a blit allocates nothing of its own
//   (libxcb allocates the one answer it hands over).
// - A server-side resource (GC, shared-memory image) made on an earlier connection is never
//   used again: each blit compares the display's generation with the one it was made under.
// - Blit returns DD_OK, DDERR_INVALIDPARAMS (a destination empty or above kMaxSide),
//   DDERR_SURFACELOST (the connection broke), DDERR_GENERIC (the window is gone or a request
//   was refused), DDERR_UNSUPPORTED (a visual we cannot write) or DDERR_OUTOFMEMORY.
// - Not locked: the caller holds the DirectDraw object's lock.
#ifndef KIVPLAT_X11_BLITTER_H
#define KIVPLAT_X11_BLITTER_H

#include "BlitPeer.h"
#include "SoftwareBlit.h"
#include "XvBlit.h"
#include "WindowFormat.h"
#include "XCoordinates.h"
#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <cstdint>

namespace kivplat {

class CBlitter {
public:
    CBlitter() = default;
    ~CBlitter() = default;
    CBlitter(const CBlitter&) = delete;
    CBlitter& operator=(const CBlitter&) = delete;

    // Puts `source` stretched to `destination` (root coordinates) into `window`.
    HRESULT Blit(CXcbDisplay& display, xcb_window_t window, const RECT& destination,
                 const CBlitSource& source);
    // Gives up server-side resources while the connection still lives; call before the
    // display closes.
    void Reset(CXcbDisplay& display);

private:
    HRESULT PrepareWindow(CXcbDisplay& display, xcb_window_t window);
    CBlitPeer& PeerFor(CXcbDisplay& display, const CBlitWindow& window,
                       const CBlitSource& source, const CPlacement& place);
    // Asks where the window is on the root and waits for the answer: false when the window is
    // gone or the connection broke. A `closing` question is the one after a picture's puts.
    bool AskPlace(CXcbDisplay& display, bool closing, std::int32_t* x, std::int32_t* y);
    static CPlacement PlacementOf(const RECT& destination, std::int32_t placeX,
                                  std::int32_t placeY);
    // Clears, with expose events, what `was` covered in the window and `now` does not.
    void ExposeUncovered(xcb_connection_t* c, const CVisible& was, const CVisible& now) const;

    // The window the cached GC and pixel layout belong to.
    xcb_window_t cachedWindow = 0;
    std::uint32_t windowGeneration = 0;
    xcb_gcontext_t gc = 0;
    CVisualFormat visual;
    xcb_visualid_t visualId = 0;
    CTargetLayout layout = CTargetLayout::kArgb;

    // Where the window's client area was on the root when the last blit ended, and where
    // that blit's destination began.
    bool placeKnown = false;
    std::int32_t placeX = 0, placeY = 0;
    LONG lastLeft = 0, lastTop = 0;

    CSoftwareBlit software;
    CXvBlit video;
};

} // namespace kivplat

#endif
