// SPDX-License-Identifier: MIT
// The window watch: chains of windows up to the root, their geometry from replies and then from
// structure events.
#include "WindowWatch.h"

#include <algorithm>
#include <new>

namespace kivplat {
namespace {

bool NotOlder(std::uint32_t sequence, std::uint32_t than) {
    return std::int32_t(sequence - than) >= 0;
}

} // namespace

std::uint64_t CWindowWatch::Use(xcb_window_t window) {
    auto found = std::find_if(watched.begin(), watched.end(),
                              [window](const CWatched& w) { return w.window == window; });
    if (found == watched.end()) {
        try {
            watched.emplace_back();
        } catch (const std::bad_alloc&) {
            return 0;
        }
        found = watched.end() - 1;
        found->window = window;
        found->token = nextToken++;
    }
    ++found->users;
    return found->token;
}

void CWindowWatch::Unuse(xcb_connection_t* connection, xcb_window_t window,
                         std::uint64_t token) {
    auto found = std::find_if(watched.begin(), watched.end(), [&](const CWatched& w) {
        return w.window == window && w.token == token;
    });
    if (found == watched.end() || --found->users > 0)
        return; // destroyed meanwhile, and forgotten then
    const CChain chain = found->chain;
    watched.erase(found);
    Withdraw(connection, chain);
}

bool CWindowWatch::Needed(xcb_window_t id) const {
    for (const CWatched& w : watched)
        for (int i = 0; i < w.chain.links; ++i)
            if (w.chain.link[i].id == id)
                return true;
    return false;
}

void CWindowWatch::Withdraw(xcb_connection_t* connection, const CChain& chain) {
    if (!connection)
        return;
    bool sent = false;
    for (int i = 0; i < chain.links; ++i) {
        if (Needed(chain.link[i].id))
            continue;
        // Our own client's selection only; the host's selections on the window are its own.
        // Unchecked: a window destroyed meanwhile answers with an error that is dropped.
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        xcb_change_window_attributes(connection, chain.link[i].id, XCB_CW_EVENT_MASK, none);
        sent = true;
    }
    if (sent)
        xcb_flush(connection);
}

void CWindowWatch::FreeIfUnused() {
    if (watched.empty())
        std::vector<CWatched>().swap(watched);
}

void CWindowWatch::Reset(std::uint32_t displayGeneration) {
    generation = displayGeneration;
    for (CWatched& w : watched)
        w.chain.links = 0;
}

void CWindowWatch::RectOf(const CChain& chain, RECT* rect) {
    std::int64_t left = 0, top = 0;
    for (int i = 0; i < chain.links; ++i) {
        left += chain.link[i].x + std::int64_t(chain.link[i].border);
        top += chain.link[i].y + std::int64_t(chain.link[i].border);
    }
    const CLink& own = chain.link[0];
    rect->left = LONG(left - own.border);
    rect->top = LONG(top - own.border);
    rect->right = LONG(left + own.width + own.border);
    rect->bottom = LONG(top + own.height + own.border);
}

bool CWindowWatch::OuterRect(std::uint32_t displayGeneration, xcb_window_t window, RECT* rect) {
    if (generation != displayGeneration)
        Reset(displayGeneration); // windows asked on another connection
    for (const CWatched& w : watched) {
        if (w.window != window)
            continue;
        if (w.chain.links == 0)
            return false;
        RectOf(w.chain, rect);
        return true;
    }
    return false;
}

bool CWindowWatch::NeedsAsking(xcb_window_t window) const {
    for (const CWatched& w : watched)
        if (w.window == window)
            return w.chain.links == 0;
    return false;
}

bool CWindowWatch::Ask(xcb_connection_t* c, xcb_window_t window, CChain* chain) {
    chain->links = 0;
    xcb_window_t current = window;
    for (int links = 0; links < kMaxDepth; ++links) {
        // Selected before the questions, so that no change after their answers goes unheard.
        const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        const xcb_void_cookie_t select =
            xcb_change_window_attributes_checked(c, current, XCB_CW_EVENT_MASK, mask);
        const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, current);
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, current);
        auto tree = TakeReply(c, treeCookie, xcb_query_tree_reply);
        auto geometry = TakeReply(c, geometryCookie, xcb_get_geometry_reply);
        const bool selected = RequestSucceeded(c, select);
        CLink& link = chain->link[links];
        link.id = current;
        if (selected) // recorded so that a failure below still withdraws it
            chain->links = links + 1;
        if (!selected || !tree || !geometry)
            return false;
        link.x = geometry->x;
        link.y = geometry->y;
        link.width = geometry->width;
        link.height = geometry->height;
        link.border = geometry->border_width;
        link.asOf = geometryCookie.sequence;
        link.selectedAt = select.sequence;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return true;
        current = tree->parent;
    }
    return false;
}

bool CWindowWatch::Install(xcb_connection_t* connection, xcb_window_t window,
                           const CChain& chain, RECT* rect) {
    auto found = std::find_if(watched.begin(), watched.end(),
                              [window](const CWatched& w) { return w.window == window; });
    if (found == watched.end()) {
        Withdraw(connection, chain); // let go while it was asked
        return false;
    }
    const CChain previous = found->chain;
    found->chain = chain;
    Withdraw(connection, previous); // ancestors left behind by a reparenting
    RectOf(chain, rect);
    return true;
}

void CWindowWatch::Take(xcb_connection_t* connection, const xcb_generic_event_t* event) {
    if (event->response_type & 0x80)
        return; // sent by a client, not by the server
    const std::uint32_t sequence = event->full_sequence;
    auto eachLink = [this](xcb_window_t id, auto&& change) {
        for (CWatched& w : watched)
            for (int i = 0; i < w.chain.links; ++i)
                if (w.chain.link[i].id == id)
                    change(w, i, w.chain.link[i]);
    };
    switch (event->response_type & 0x7F) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configure->event != configure->window)
            return;
        eachLink(configure->window, [&](CWatched&, int, CLink& link) {
            if (!NotOlder(sequence, link.asOf))
                return;
            link.x = configure->x;
            link.y = configure->y;
            link.width = configure->width;
            link.height = configure->height;
            link.border = configure->border_width;
        });
        return;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto* gravity = reinterpret_cast<const xcb_gravity_notify_event_t*>(event);
        eachLink(gravity->window, [&](CWatched&, int, CLink& link) {
            if (!NotOlder(sequence, link.asOf))
                return;
            link.x = gravity->x;
            link.y = gravity->y;
        });
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        eachLink(reparent->window, [&](CWatched& w, int, CLink& link) {
            if (NotOlder(sequence, link.selectedAt))
                w.chain.links = 0; // its selections stay until the chain is asked again
        });
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (destroy->event != destroy->window)
            return; // a child's, heard through its parent's selection
        // The window itself: its entry goes, with the selections only it needed. An ancestor:
        // the chain is asked again at the next question (an ancestor is destroyed only after
        // its children, so this is rare).
        std::vector<CWatched>::iterator gone = watched.end();
        for (auto w = watched.begin(); w != watched.end(); ++w) {
            for (int i = 0; i < w->chain.links; ++i) {
                if (w->chain.link[i].id != destroy->window ||
                    !NotOlder(sequence, w->chain.link[i].selectedAt))
                    continue;
                if (i == 0)
                    gone = w;
                else
                    w->chain.links = 0;
                break;
            }
        }
        if (gone != watched.end()) {
            CChain chain = gone->chain;
            watched.erase(gone);
            // The window's own selection went with it; its ancestors' may be needed no more.
            for (int i = 1; i < chain.links; ++i)
                chain.link[i - 1] = chain.link[i];
            --chain.links;
            Withdraw(connection, chain);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace kivplat
