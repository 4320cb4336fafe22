// SPDX-License-Identifier: MIT
// What the DirectDraw objects tell the window calls (Win32User.cpp), whose one display
// connection is shared by the process.
//
// - The connection lives while a DirectDraw object or a device context (GetDC to ReleaseDC)
//   does: it is opened by the first call that needs it and closed once the last of them is
//   gone and no call is using it, so that a host that unloads the library after its last
//   renderer leaves no X client behind. A call made while none lives opens it for that call
//   alone.
// - A window is watched (its place kept from events, see WindowWatch.h) while a clipper is
//   bound to it: WatchWindow when bound, UnwatchWindow with the token it gave when let go.
// - None of these waits for the server or holds a lock across a round trip; call them without
//   holding a DirectDraw object's lock.
#ifndef KIVPLAT_X11_WINDOW_CALLS_H
#define KIVPLAT_X11_WINDOW_CALLS_H

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace kivplat {

void AddWindowCallsUser();
void DropWindowCallsUser();

// 0 when there was no memory to watch it (its place is then asked every time).
std::uint64_t WatchWindow(xcb_window_t window);
void UnwatchWindow(xcb_window_t window, std::uint64_t token);

// How many windows the watch holds.
std::size_t WatchedWindowCount();

} // namespace kivplat

#endif
