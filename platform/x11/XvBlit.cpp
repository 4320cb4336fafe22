// SPDX-License-Identifier: MIT
#include "XvBlit.h"

#include "CallJournal.h"
#include "XCoordinates.h"

#include <cstdlib>

namespace kivplat {
namespace {

// The adaptor places the whole destination and the server clips it to the window, so its
// corner must be one a request can name.
bool CornerFits(const CPlacement& place) {
    return place.left >= kXCoordinateMin && place.left <= kXCoordinateMax &&
           place.top >= kXCoordinateMin && place.top <= kXCoordinateMax;
}

} // namespace

bool CXvBlit::Takes(const CXcbDisplay& display, const CBlitWindow& window,
                    const CBlitSource& source, const CPlacement& place) {
    return source.video && source.video->Usable(display) &&
           source.video->TakesVisual(window.visualId) && CornerFits(place);
}

HRESULT CXvBlit::Prepare(CXcbDisplay&, const CBlitWindow&, const CBlitSource& source,
                         const CPlacement&) {
    video = source.video;
    rect = source.rect;
    if (video->Shared())
        video->PadEdges();
    else
        video->CopyIn(source.memory);
    return DD_OK;
}

void CXvBlit::Send(CXcbDisplay& display, const CBlitWindow& window, const CPlacement& place) {
    xcb_connection_t* c = window.connection;
    Forget(display);
    putGeneration = display.Generation();
    put = video->Put(c, window.window, window.gc, rect, int(place.left), int(place.top),
                     place.width, place.height);
    putPending = true;
    xcb_flush(c);
}

HRESULT CXvBlit::Put(CXcbDisplay& display, const CBlitWindow& window, const CBlitSource&,
                     const CPlacement& place) {
    Send(display, window, place);
    return DD_OK;
}

HRESULT CXvBlit::PutAgain(CXcbDisplay& display, const CBlitWindow& window,
                          const CPlacement& place) {
    // Where the window moved beyond what the fields can name, the server clips the picture
    // away; nothing better can be sent from here, and such a window shows nothing anyway.
    if (!CornerFits(place))
        return DD_OK;
    Send(display, window, place);
    return DD_OK;
}

bool CXvBlit::Refused(xcb_connection_t* c) {
    if (!putPending)
        return false;
    putPending = false;
    const unsigned planned = TakeVideoPutRefusal();
    xcb_generic_error_t* error = xcb_request_check(c, put);
    const bool refused = error || planned;
    std::free(error);
    if (refused)
        video->MarkRefused();
    else
        NoteVideoPut();
    return refused;
}

void CXvBlit::Forget(CXcbDisplay& display) {
    // A put whose answer was never read (the blit ended early) would keep its error queued;
    // one of an earlier connection went with it.
    xcb_connection_t* c = display.Connection();
    if (putPending && putGeneration == display.Generation() && c && !xcb_connection_has_error(c))
        xcb_discard_reply(c, put.sequence);
    putPending = false;
}

void CXvBlit::Reset(CXcbDisplay& display) {
    Forget(display);
    video = nullptr;
}

} // namespace kivplat
