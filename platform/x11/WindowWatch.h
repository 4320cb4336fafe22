// SPDX-License-Identifier: MIT
// Where windows are, kept up to date from the server's events, so that the rectangle of a
// window asked about before costs no round trip.
//
// The first question about a window selects structure events on it and on each of its
// ancestors below the root, and asks each for its geometry and parent (a round trip a level).
// From then on every move, resize or border change of any of them arrives as an event, and the
// window's root position is the sum of the chain's positions. A reparenting or a destroyed
// ancestor makes the chain be asked again at the next question; a destroyed window is
// forgotten.
//
// What callers may rely on:
// - An answer reflects every event read from the connection so far (a call reads what has
//   arrived first). The server makes the event of a change while it carries out the request
//   that makes it, before it answers that request, so a host that waited for its change to be
//   done finds it known here practically at once; no order between two clients' sockets is
//   promised, though, and a blit asks the server where the window is all the same.
// - Events older than a geometry reply (by request sequence) never overwrite it; synthetic
//   events (sent by other clients, such as a window manager's) are ignored.
// - Only the first question about a window, or one after a reparenting, allocates. Windows
//   deeper than kMaxDepth below the root are not watched (the caller asks the server).
// - Not locked: the caller holds the lock of the connection the watch belongs to.
#ifndef KIVPLAT_X11_WINDOW_WATCH_H
#define KIVPLAT_X11_WINDOW_WATCH_H

#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <cstdint>
#include <vector>

namespace kivplat {

class CWindowWatch {
public:
    static constexpr int kMaxDepth = 8;

    // The outer rectangle of `window` (border included) in root coordinates. False when the
    // window does not exist or cannot be watched (then the caller asks the server itself).
    bool OuterRect(CXcbDisplay& display, xcb_window_t window, RECT* rect);
    // An event read from the watch's connection, in the order read.
    void Take(const xcb_generic_event_t* event);

private:
    // One window of a chain: its geometry relative to its parent, as of request `asOf`.
    struct CLink {
        xcb_window_t id = 0;
        std::int32_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0, border = 0;
        std::uint32_t asOf = 0;
        std::uint32_t selectedAt = 0;
    };
    struct CWatched {
        xcb_window_t window = 0;
        int links = 0; // 0: to be asked again
        bool gone = false;
        CLink chain[kMaxDepth];
    };

    bool Ask(CXcbDisplay& display, CWatched& watched);

    std::uint32_t generation = 0;
    std::vector<CWatched> watched;
};

} // namespace kivplat

#endif
