// SPDX-License-Identifier: MIT
#include "Blitter.h"

#include "ServerResource.h"
#include "WindowPlace.h"
#include "kivplat/DDraw7.h"

#include <algorithm>

namespace kivplat {

void CBlitter::Reset(CXcbDisplay& display) {
    software.Reset(display);
    video.Reset(display);
    if (gc && OnLiveConnection(display, windowGeneration)) {
        CSigPipeGuard guard;
        FreeGc(display.Connection(), gc);
    }
    gc = 0;
    cachedWindow = 0;
    windowGeneration = 0;
    placeKnown = false;
}

HRESULT CBlitter::PrepareWindow(CXcbDisplay& display, xcb_window_t window) {
    if (window == cachedWindow && windowGeneration == display.Generation() && gc)
        return DD_OK;
    xcb_connection_t* c = display.Connection();
    // Blit has just found the connection whole, so its state alone tells.
    if (gc && OnLiveConnection(display, windowGeneration, CBreakCheck::kStateOnly))
        xcb_free_gc(c, gc);
    gc = 0;
    cachedWindow = 0;

    CWindowFormat format;
    switch (ReadWindowFormat(display, c, window, &format)) {
    case CWindowFormatAnswer::kKnown:
        break;
    case CWindowFormatAnswer::kNoAnswer:
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
    case CWindowFormatAnswer::kUnlisted:
        return DDERR_UNSUPPORTED;
    }
    CTargetLayout kind;
    if (!HasMaskedPixels(format.visual) || !TargetLayoutOf(format.visual, &kind))
        return DDERR_UNSUPPORTED;

    xcb_gcontext_t created;
    if (!MakeWindowGc(c, window, &created))
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
    gc = created;
    cachedWindow = window;
    placeKnown = false;
    windowGeneration = display.Generation();
    visual = format.visual;
    visualId = format.visualId;
    layout = kind;
    return DD_OK;
}

CBlitPeer& CBlitter::PeerFor(CXcbDisplay& display, const CBlitWindow& window,
                             const CBlitSource& source, const CPlacement& place) {
    if (CXvBlit::Takes(display, window, source, place))
        return video;
    return software;
}

bool CBlitter::AskPlace(CXcbDisplay& display, bool closing, std::int32_t* x, std::int32_t* y) {
    xcb_connection_t* c = display.Connection();
    const CWindowPlaceQuestion question = AskWindowPlace(c, display.Root(), cachedWindow, false);
    if (closing)
        display.NotePut(question.translate.sequence); // it stands for the puts before it
    CWindowPlace place;
    bool answered = false;
    const bool known = ReadWindowPlace(c, question, &place, &answered);
    if (answered)
        display.NoteReply(question.translate.sequence);
    if (!known)
        return false;
    *x = place.rootX;
    *y = place.rootY;
    return true;
}

CPlacement CBlitter::PlacementOf(const RECT& destination, std::int32_t placeX,
                                 std::int32_t placeY) {
    CPlacement place;
    place.width = destination.right - destination.left;
    place.height = destination.bottom - destination.top;
    place.left = long(destination.left) - placeX;
    place.top = long(destination.top) - placeY;
    // Cut where the window begins and where request fields end; the server clips the rest to
    // the window.
    xcb_rectangle_t cut;
    if (!ToXRectangle(std::max(place.left, 0L), std::max(place.top, 0L),
                      place.left + place.width, place.top + place.height, &cut))
        return place;
    CVisible& visible = place.visible;
    visible.fromX = int(cut.x - place.left);
    visible.fromY = int(cut.y - place.top);
    visible.toX = cut.x;
    visible.toY = cut.y;
    visible.width = cut.width;
    visible.height = cut.height;
    return place;
}

void CBlitter::ExposeUncovered(xcb_connection_t* c, const CVisible& was,
                               const CVisible& now) const {
    if (was.width <= 0)
        return;
    const int left = was.toX, top = was.toY;
    const int right = left + was.width, bottom = top + was.height;
    // `now` as a rectangle that may be empty; the parts of `was` outside it in four strips.
    const int nowLeft = now.width > 0 ? now.toX : right;
    const int nowRight = now.width > 0 ? now.toX + now.width : right;
    const int nowTop = now.width > 0 ? std::clamp(now.toY, top, bottom) : bottom;
    const int nowBottom = now.width > 0 ? std::clamp(now.toY + now.height, nowTop, bottom) : bottom;
    auto clear = [&](int x0, int y0, int x1, int y1) {
        if (x1 > x0 && y1 > y0) // a zero size would reach to the window's edge
            xcb_clear_area(c, 1, cachedWindow, std::int16_t(x0), std::int16_t(y0),
                           std::uint16_t(x1 - x0), std::uint16_t(y1 - y0));
    };
    clear(left, top, right, nowTop);
    clear(left, nowBottom, right, bottom);
    clear(left, nowTop, std::min(right, nowLeft), nowBottom);
    clear(std::max(left, nowRight), nowTop, right, nowBottom);
}

HRESULT CBlitter::Blit(CXcbDisplay& display, xcb_window_t window, const RECT& destination,
                       const CBlitSource& source) {
    const int width = destination.right - destination.left;
    const int height = destination.bottom - destination.top;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return DDERR_INVALIDPARAMS;
    if (display.Broken())
        return DDERR_SURFACELOST;
    CSigPipeGuard guard;
    xcb_connection_t* c = display.Connection();
    auto lost = [&display] { return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC; };

    HRESULT result = PrepareWindow(display, window);
    if (FAILED(result))
        return result;
    // Puts of a blit that failed before its end may still be read from the image.
    if (!display.FinishPuts())
        return DDERR_SURFACELOST;
    // A destination that moved means a window that moved: where to is asked before anything
    // is put. Otherwise the window is taken to be where the last blit left it, and the answer
    // that ends this blit tells whether it still was.
    if (!placeKnown || destination.left != lastLeft || destination.top != lastTop) {
        placeKnown = AskPlace(display, false, &placeX, &placeY);
        if (!placeKnown)
            return lost();
    }
    lastLeft = destination.left;
    lastTop = destination.top;
    CPlacement place = PlacementOf(destination, placeX, placeY);

    const CBlitWindow target{c, cachedWindow, gc, visual, layout, visualId};
    CBlitPeer* peer = &PeerFor(display, target, source, place);
    result = peer->Prepare(display, target, source, place);
    if (FAILED(result))
        return result;
    result = peer->Put(display, target, source, place);

    // The answer to a request sent after the puts means that they are carried out.
    for (int round = 0;; ++round) {
        std::int32_t x = 0, y = 0;
        placeKnown = AskPlace(display, true, &x, &y);
        if (FAILED(result))
            return result;
        if (!placeKnown)
            return lost();
        const bool moved = x != placeX || y != placeY;
        placeX = x;
        placeY = y;
        if (peer->Refused(c)) {
            // Refused after the surface was made (the port taken, the server out of memory,
            // the window changed under it): the same picture goes in software where the window
            // is now, and is closed as any other. Nothing of the refused put was drawn.
            peer = &software;
            place = PlacementOf(destination, placeX, placeY);
            result = peer->Prepare(display, target, source, place);
            if (FAILED(result))
                return result;
            result = peer->Put(display, target, source, place);
            round = -1;
            continue;
        }
        if (!moved || round > 0)
            return DD_OK;
        // The window moved between the last blit and this one's puts: the picture is put again
        // where it belongs, and what only the misplaced one covered is cleared and exposed, for
        // the host to paint as it paints any part of its window that lost its contents.
        const CVisible misplaced = place.visible;
        place = PlacementOf(destination, placeX, placeY);
        ExposeUncovered(c, misplaced, place.visible);
        result = peer->PutAgain(display, target, place);
    }
}

} // namespace kivplat
