// SPDX-License-Identifier: MIT
// The one rule for naming, and giving back, what the layer made or bound on the server (GCs,
// shared-memory segments, a clipper's window): only on the connection it was made on, and
// only while that connection works.
//
// What callers may rely on:
// - A resource made on an earlier connection went with it; naming its id to the new server
//   would free, or fail on, something that is not ours, so nothing is sent for it.
// - Nothing is written to a broken connection: the resource is gone with it.
// - The caller has the connection's use (its owner's lock, or a window call's use) and keeps
//   SIGPIPE blocked where it frees (CSigPipeGuard).
#ifndef KIVPLAT_X11_SERVER_RESOURCE_H
#define KIVPLAT_X11_SERVER_RESOURCE_H

#include "XcbDisplay.h"

#include <cstdint>

namespace kivplat {

// How a caller learns that the connection broke before it frees.
enum class CBreakCheck {
    // CXcbDisplay::ReadEvents first, which notices a server gone before the request is
    // written.
    kReadEvents,
    // The connection's error state only, for callers that must leave events queued (the
    // window calls, while a watch question is out).
    kStateOnly,
};

// True when a resource made under the display generation `madeUnder` may still be named to
// the server.
inline bool OnLiveConnection(CXcbDisplay& display, std::uint32_t madeUnder,
                             CBreakCheck check = CBreakCheck::kReadEvents) {
    if (madeUnder != display.Generation())
        return false;
    if (check == CBreakCheck::kReadEvents)
        display.ReadEvents();
    return !display.Broken();
}

// Frees `gc` and sends the request at once, as no later request may come to carry it.
inline void FreeGc(xcb_connection_t* connection, xcb_gcontext_t gc) {
    xcb_free_gc(connection, gc);
    xcb_flush(connection);
}

} // namespace kivplat

#endif
