// SPDX-License-Identifier: MIT
// Where the windows that renderers draw into are, kept up to date from the server's events, so
// that the rectangle of a window asked about before costs no round trip.
//
// A window is watched while a clipper is bound to it (Use, then Unuse with the token Use gave).
// The first question about it selects structure events on it and on each of its ancestors
// below the root, and asks each for its geometry and parent (a round trip a level, made by the
// caller through Ask, outside any lock, and handed in with Install). From then on every move,
// resize or border change of any of them arrives as an event, and the window's root position
// is the sum of the chain's positions. A reparenting or a destroyed ancestor makes the chain be
// asked again at the next question; a destroyed window's entry goes when its DestroyNotify is
// read. A selection no watched chain needs any more (the last user gone, an ancestor left
// behind by a reparenting) is withdrawn, so that nothing of ours stays on a host's window.
//
// What callers may rely on:
// - An answer reflects every event read from the connection so far. The server makes the
//   event of a change while it carries out the request that makes it, before it answers that
//   request, so a host that waited for its change to be done finds it known here practically
//   at once; no order between two clients' sockets is promised, though, and a blit asks the
//   server where the window is all the same.
// - Events older than a geometry reply (by request sequence) never overwrite it; synthetic
//   events (sent by other clients, such as a window manager's) are ignored.
// - The list holds the windows in use and no more. Only Use of a new window and Install
//   allocate. Windows deeper than kMaxDepth below the root are not watched (the caller asks
//   the server).
// - Not locked: the caller holds the lock of the connection the watch belongs to, except
//   around Ask, which touches no state.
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

    // One window of a chain: its geometry relative to its parent, as of request `asOf`.
    struct CLink {
        xcb_window_t id = 0;
        std::int32_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0, border = 0;
        std::uint32_t asOf = 0;
        std::uint32_t selectedAt = 0;
    };
    struct CChain {
        int links = 0; // 0: to be asked (again)
        CLink link[kMaxDepth];
    };

    // A user more for `window`; the token to hand back to Unuse, 0 when there is no memory.
    std::uint64_t Use(xcb_window_t window);
    // Drops the use that `token` names; once none is left the window is forgotten and its
    // selections withdrawn on `connection` (null: the connection is gone and took them along).
    void Unuse(xcb_connection_t* connection, xcb_window_t window, std::uint64_t token);

    // The outer rectangle of a watched `window` (border included) in root coordinates, known
    // without asking. False when it is not watched or must be asked first (NeedsAsking).
    bool OuterRect(std::uint32_t displayGeneration, xcb_window_t window, RECT* rect);
    bool NeedsAsking(xcb_window_t window) const;
    // Selects the events and asks the chain of `window` (round trips; no state touched).
    static bool Ask(xcb_connection_t* connection, xcb_window_t window, CChain* chain);
    // Takes a chain asked for `window` and answers from it; false when the window is no longer
    // watched (its selections are then withdrawn again).
    bool Install(xcb_connection_t* connection, xcb_window_t window, const CChain& chain,
                 RECT* rect);
    // The outer rectangle of a chain that Ask answered, in root coordinates.
    static void RectOf(const CChain& chain, RECT* rect);

    // Withdraws the selections of a chain that will not be installed (asking it failed),
    // where no watched chain needs them.
    void Withdraw(xcb_connection_t* connection, const CChain& chain);

    // An event read from the watch's connection, in the order read; `connection` is where
    // selections that are no longer needed are withdrawn.
    void Take(xcb_connection_t* connection, const xcb_generic_event_t* event);
    // Every chain is to be asked again (a new connection, whose selections are none yet).
    void Reset(std::uint32_t displayGeneration);

    std::size_t Watched() const { return watched.size(); }
    // Gives the list's memory back once no window is watched, so that a library unloaded after
    // its last renderer leaves no block behind.
    void FreeIfUnused();

private:
    struct CWatched {
        xcb_window_t window = 0;
        int users = 0;
        std::uint64_t token = 0;
        CChain chain;
    };

    bool Needed(xcb_window_t id) const;

    std::uint32_t generation = 0;
    std::uint64_t nextToken = 1;
    std::vector<CWatched> watched;
};

} // namespace kivplat

#endif
