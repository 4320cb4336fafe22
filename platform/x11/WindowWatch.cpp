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

bool CWindowWatch::OuterRect(CXcbDisplay& display, xcb_window_t window, RECT* rect) {
    if (generation != display.Generation()) {
        watched.clear(); // windows of another server
        generation = display.Generation();
    }
    auto found = std::find_if(watched.begin(), watched.end(),
                              [window](const CWatched& w) { return w.window == window; });
    if (found == watched.end()) {
        try {
            watched.emplace_back();
        } catch (const std::bad_alloc&) {
            return false;
        }
        found = watched.end() - 1;
        found->window = window;
    }
    if (found->gone) {
        // Destroyed; the id may have been given to a new window since.
        found->gone = false;
        found->links = 0;
    }
    if (found->links == 0 && !Ask(display, *found)) {
        watched.erase(found);
        return false;
    }
    std::int64_t left = 0, top = 0;
    for (int i = 0; i < found->links; ++i) {
        left += found->chain[i].x + std::int64_t(found->chain[i].border);
        top += found->chain[i].y + std::int64_t(found->chain[i].border);
    }
    const CLink& own = found->chain[0];
    rect->left = LONG(left - own.border);
    rect->top = LONG(top - own.border);
    rect->right = LONG(left + own.width + own.border);
    rect->bottom = LONG(top + own.height + own.border);
    return true;
}

bool CWindowWatch::Ask(CXcbDisplay& display, CWatched& w) {
    xcb_connection_t* c = display.Connection();
    xcb_window_t current = w.window;
    for (int links = 0; links < kMaxDepth; ++links) {
        // Selected before the questions, so that no change after their answers goes unheard.
        const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        const xcb_void_cookie_t select =
            xcb_change_window_attributes_checked(c, current, XCB_CW_EVENT_MASK, mask);
        const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, current);
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, current);
        auto tree = TakeReply(c, treeCookie, xcb_query_tree_reply);
        auto geometry = TakeReply(c, geometryCookie, xcb_get_geometry_reply);
        if (!RequestSucceeded(c, select) || !tree || !geometry)
            return false;
        CLink& link = w.chain[links];
        link.id = current;
        link.x = geometry->x;
        link.y = geometry->y;
        link.width = geometry->width;
        link.height = geometry->height;
        link.border = geometry->border_width;
        link.asOf = geometryCookie.sequence;
        link.selectedAt = select.sequence;
        if (tree->parent == tree->root || tree->parent == XCB_NONE) {
            w.links = links + 1;
            return true;
        }
        current = tree->parent;
    }
    return false;
}

void CWindowWatch::Take(const xcb_generic_event_t* event) {
    if (event->response_type & 0x80)
        return; // sent by a client, not by the server
    const std::uint32_t sequence = event->full_sequence;
    auto eachLink = [this](xcb_window_t id, auto&& change) {
        for (CWatched& w : watched)
            for (int i = 0; i < w.links; ++i)
                if (w.chain[i].id == id)
                    change(w, i, w.chain[i]);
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
                w.links = 0;
        });
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        eachLink(destroy->window, [&](CWatched& w, int i, CLink& link) {
            if (!NotOlder(sequence, link.selectedAt))
                return;
            if (i == 0)
                w.gone = true;
            w.links = 0;
        });
        return;
    }
    default:
        return;
    }
}

} // namespace kivplat
