// SPDX-License-Identifier: MIT
// The contract between the blitter (Blitter.h) and each way of putting a picture into a window
// (a peer: SoftwareBlit.h converts on our side and puts the window's pixels).
//
// What the blitter does for every peer, so that no peer does it again: it learns the window's
// format and keeps its GC, finishes the puts of a failed earlier blit, learns where the window
// is (WindowPlace.h) before anything is put, and closes the blit with the round trip whose
// answer means the puts are carried out; when that answer shows the window moved meanwhile,
// it clears what the misplaced put covered and asks the peer to put again.
//
// What a peer does, in this order, all within one Blit under the DirectDraw object's lock:
// - Prepare: whatever can fail before anything is sent (memory, images). A failure ends the
//   blit there, with no closing round trip.
// - Put: sends the picture's requests, flushed, and waits for none of them. A failure is
//   reported after the closing round trip (part of the picture may have gone out).
// - PutAgain: only after a Put that succeeded, for the same picture at the corrected place;
//   what the first Put made is still there (a peer need not read its source again).
// - Refused: after each closing answer, whether the server refused what Put or PutAgain sent
//   (read without a round trip: the answer came after it). The blitter then has the software
//   peer put the same picture, so a refusal costs no picture.
// - Reset: gives back its server-side resources while the connection lives
//   (ServerResource.h) and forgets them otherwise; the next Prepare starts afresh.
// A peer never asks where the window is and never waits for the server in Put.
#ifndef KIVPLAT_X11_BLIT_PEER_H
#define KIVPLAT_X11_BLIT_PEER_H

#include "PictureConverter.h"
#include "WindowFormat.h"
#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <cstdint>

namespace kivplat {

class CVideoImage;

// What a blit takes from its off-screen surface: the source rectangle's picture, read where
// the surface keeps it, and for a surface on the XVideo path its image (XvImage.h), the
// rectangle in the surface's coordinates and the surface's memory.
struct CBlitSource {
    CSourcePicture picture;
    CVideoImage* video = nullptr;
    RECT rect{};
    const std::uint8_t* memory = nullptr;
};

// The window a blit draws into, as the blitter learnt it on the display's connection now.
struct CBlitWindow {
    xcb_connection_t* connection;
    xcb_window_t window;
    xcb_gcontext_t gc;
    const CVisualFormat& visual;
    CTargetLayout layout;
    xcb_visualid_t visualId;
};

// The part of the destination inside the window and inside what a request can name, in the
// destination's coordinates (from) and the window's (to); width 0 when none of it is.
struct CVisible {
    int fromX = 0, fromY = 0, toX = 0, toY = 0, width = 0, height = 0;
};

// Where a blit's destination lies in the window this time.
struct CPlacement {
    int width = 0, height = 0; // the destination's size (at most kMaxSide)
    // The destination's corner in window coordinates: may lie outside the window, and outside
    // what a request can name.
    long left = 0, top = 0;
    CVisible visible;
};

class CBlitPeer {
public:
    virtual ~CBlitPeer() = default;

    virtual HRESULT Prepare(CXcbDisplay& display, const CBlitWindow& window,
                            const CBlitSource& source, const CPlacement& place) = 0;
    virtual HRESULT Put(CXcbDisplay& display, const CBlitWindow& window,
                        const CBlitSource& source, const CPlacement& place) = 0;
    virtual HRESULT PutAgain(CXcbDisplay& display, const CBlitWindow& window,
                             const CPlacement& place) = 0;
    virtual bool Refused(xcb_connection_t*) { return false; }
    virtual void Reset(CXcbDisplay& display) = 0;
};

} // namespace kivplat

#endif
