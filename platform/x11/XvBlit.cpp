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

void CXvBlit::Send(const CBlitWindow& window, const CPlacement& place) {
    xcb_connection_t* c = window.connection;
    putSequence = video->Put(c, window.window, window.gc, rect, int(place.left), int(place.top),
                             place.width, place.height)
                      .sequence;
    putPending = true;
    xcb_flush(c);
}

HRESULT CXvBlit::Put(CXcbDisplay&, const CBlitWindow& window, const CBlitSource&,
                     const CPlacement& place) {
    Send(window, place);
    return DD_OK;
}

HRESULT CXvBlit::PutAgain(CXcbDisplay&, const CBlitWindow& window, const CPlacement& place) {
    // Where the window moved beyond what the fields can name, the server clips the picture
    // away; nothing better can be sent from here, and such a window shows nothing anyway.
    if (!CornerFits(place))
        return DD_OK;
    Send(window, place);
    return DD_OK;
}

bool CXvBlit::Refused(xcb_connection_t* c) {
    if (!putPending)
        return false;
    putPending = false;
    bool refused = TakeVideoPutRefusal() != 0;
    // Only what is queued already: the answer that closed the blit came after the put's error.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
        if (event->response_type == 0 &&
            reinterpret_cast<xcb_generic_error_t*>(event)->full_sequence == putSequence)
            refused = true;
        std::free(event);
    }
    if (refused)
        video->MarkRefused();
    else
        NoteVideoPut();
    return refused;
}

void CXvBlit::Reset(CXcbDisplay&) {
    putPending = false;
    video = nullptr;
}

} // namespace kivplat
