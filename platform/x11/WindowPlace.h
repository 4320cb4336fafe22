// SPDX-License-Identifier: MIT
// Where a window is: the one way the layer learns it from the server.
//
// The answer that is right is the server's, on the connection that uses it: the server carries
// out a client's requests in order, so a blit that asks before it puts learns where the window
// is for that put, whatever the window did before. Everything that needs a window's place asks
// through here: the blitter (the origin only: once after its puts, whose answer also tells that
// the puts are carried out, and first as well when the destination moved) and the window
// calls, whose watch (WindowWatch.h) keeps the same answer from the window's events and asks
// here only for what it does not watch (GetWindowRect's fallback; the watch's own first
// questions go per ancestor).
//
// - The question is unchecked, so that libxcb keeps no record (an allocation) for it; a
//   missing window shows as a missing answer, its error going to the event queue, which the
//   connection's owner drains.
// - Both answers are always read, so that none stays queued.
#ifndef KIVPLAT_X11_WINDOW_PLACE_H
#define KIVPLAT_X11_WINDOW_PLACE_H

#include "XcbDisplay.h"

#include <cstdint>

namespace kivplat {

// The window's client origin in root coordinates and, when asked for, its geometry.
struct CWindowPlace {
    std::int32_t rootX = 0;
    std::int32_t rootY = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t border = 0;
    std::uint8_t depth = 0;
};

struct CWindowPlaceQuestion {
    xcb_translate_coordinates_cookie_t translate{};
    xcb_get_geometry_cookie_t geometry{};
    bool withGeometry = false;
};

// Sends the question (not flushed); with `withGeometry` the size, border and depth are asked
// too, in the same round trip.
CWindowPlaceQuestion AskWindowPlace(xcb_connection_t* connection, xcb_window_t root,
                                    xcb_window_t window, bool withGeometry);
// Waits for the answer; false when the window is gone, is not on the root's screen, or the
// connection broke. `answered`, when given, tells whether the server answered at all (an error
// is an answer: every request before the question has been carried out).
bool ReadWindowPlace(xcb_connection_t* connection, const CWindowPlaceQuestion& question,
                     CWindowPlace* place, bool* answered = nullptr);

} // namespace kivplat

#endif
