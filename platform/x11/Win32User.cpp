// SPDX-License-Identifier: MIT
// USER, GDI and kernel calls on one process-wide display connection.
//
// The connection is opened on first use and opened again once it has broken, so a host that
// outlives its X server gets failures, then working calls again when a server is back; while
// none answers, a call tries to reconnect at most every 250 ms and never waits. One lock
// serialises every call on it (it is the one piece of state the calls share); device contexts
// and brushes are checked against the sets of live handles, so a stale or foreign handle fails
// instead of being dereferenced. Nothing throws: an allocation that fails fails the call.
// GetWindowRect answers from a watch of the window kept by the connection's events, asking
// the server only the first time (see WindowWatch.h).
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "WindowWatch.h"
#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <sched.h>
#include <set>

namespace kivplat {
namespace {

struct CDeviceContext {
    xcb_window_t window;
    xcb_gcontext_t gc;
    xcb_colormap_t colormap;
    std::uint32_t generation;
    CVisualFormat format;
};

struct CBrush {
    COLORREF colour;
};

struct CSharedDisplay {
    std::mutex lock;
    CXcbDisplay display;
    CWindowWatch watch; // fed with the connection's events
    std::set<CDeviceContext*> contexts;
    std::set<CBrush*> brushes;
};

// In static storage and never destroyed: a host may call in from its own static destructors,
// and making it allocates nothing that could fail.
CSharedDisplay& Shared() {
    alignas(CSharedDisplay) static unsigned char storage[sizeof(CSharedDisplay)];
    static CSharedDisplay* shared = [] {
        auto* made = new (storage) CSharedDisplay;
        made->display.SetEventSink(
            [](void* watch, const xcb_generic_event_t* event) {
                static_cast<CWindowWatch*>(watch)->Take(event);
            },
            &made->watch);
        return made;
    }();
    return *shared;
}

// Adds a handle just made (null when making it failed) to the set of live ones; null, with the
// handle deleted, when there is no memory for that either.
template <typename Handle>
Handle* Register(std::set<Handle*>& live, Handle* made) {
    if (!made)
        return nullptr;
    try {
        live.insert(made);
    } catch (const std::bad_alloc&) {
        delete made;
        return nullptr;
    }
    return made;
}

// The live connection, opened or reopened as needed (to DISPLAY as it is when first opened);
// null when no server can be reached. Must be called with the lock held.
xcb_connection_t* Usable(CSharedDisplay& shared) {
    if (shared.display.Broken() && !shared.display.Reconnect())
        return nullptr;
    return shared.display.Connection();
}

xcb_window_t WindowId(HWND window) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(window);
    return value > 0xFFFFFFFFu ? 0 : xcb_window_t(value);
}

#if KIVPLAT_TEST_CONTROL
unsigned WindowArg(HWND window) { return unsigned(reinterpret_cast<std::uintptr_t>(window)); }
#endif

// Runs `body(connection, windowId, shared)` on the live shared connection with the lock held
// and SIGPIPE blocked; answers `failure` for a handle that cannot name a window or when no
// server can be reached.
template <typename Result, typename Body>
Result OnWindow(HWND window, Result failure, Body body) {
    const xcb_window_t id = WindowId(window);
    if (!id)
        return failure;
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    CSigPipeGuard guard;
    xcb_connection_t* c = Usable(shared);
    if (!c)
        return failure;
    return body(c, id, shared);
}

// A RECT clipped to what one X request can carry; false when nothing is left.
bool ToXRectangle(const RECT& rect, xcb_rectangle_t* out) {
    const long left = std::max<long>(rect.left, -32768);
    const long top = std::max<long>(rect.top, -32768);
    const long right = std::min<long>(rect.right, 32767);
    const long bottom = std::min<long>(rect.bottom, 32767);
    if (right <= left || bottom <= top)
        return false;
    out->x = std::int16_t(left);
    out->y = std::int16_t(top);
    out->width = std::uint16_t(std::min<long>(right - left, 65535));
    out->height = std::uint16_t(std::min<long>(bottom - top, 65535));
    return true;
}

std::uint32_t ScaleToMask(unsigned component, std::uint32_t mask) {
    if (!mask)
        return 0;
    const int shift = __builtin_ctz(mask);
    const std::uint32_t maximum = mask >> shift;
    return ((component * maximum + 127u) / 255u) << shift;
}

bool PixelOf(CSharedDisplay& shared, const CDeviceContext& dc, COLORREF colour,
             std::uint32_t* pixel) {
    const unsigned r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (dc.format.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR ||
        dc.format.visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR) {
        *pixel = ScaleToMask(r, dc.format.redMask) | ScaleToMask(g, dc.format.greenMask) |
                 ScaleToMask(b, dc.format.blueMask);
        return true;
    }
    xcb_connection_t* c = shared.display.Connection();
    auto allocated = TakeReply(
        c, xcb_alloc_color(c, dc.colormap, std::uint16_t(r * 257), std::uint16_t(g * 257),
                           std::uint16_t(b * 257)),
        xcb_alloc_color_reply);
    if (!allocated)
        return false;
    *pixel = allocated->pixel;
    return true;
}

} // namespace
} // namespace kivplat

using namespace kivplat;

extern "C" {

BOOL IsWindow(HWND window) {
    if (KIVPLAT_ENTER("IsWindow", "window=0x%x", WindowArg(window)).fail)
        return FALSE;
    return OnWindow(window, FALSE, [](xcb_connection_t* c, xcb_window_t id, CSharedDisplay&) {
        // Attributes exist for windows only; geometry would also answer for a pixmap.
        auto attributes =
            TakeReply(c, xcb_get_window_attributes(c, id), xcb_get_window_attributes_reply);
        return attributes ? TRUE : FALSE;
    });
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    if (KIVPLAT_ENTER("GetWindowRect", "window=0x%x", WindowArg(window)).fail || !rect)
        return FALSE;
    return OnWindow(window, FALSE, [rect](xcb_connection_t* c, xcb_window_t id,
                                          CSharedDisplay& shared) {
        // Asked once, then kept by the window's and its ancestors' events: no round trip for
        // the rectangle the presenter asks for with every picture.
        if (shared.watch.OuterRect(shared.display, id, rect))
            return TRUE;
        CWindowPlace place;
        if (!ReadWindowPlace(c, AskWindowPlace(c, shared.display.Root(), id), &place))
            return FALSE;
        const LONG border = LONG(place.border);
        rect->left = place.rootX - border;
        rect->top = place.rootY - border;
        rect->right = place.rootX + LONG(place.width) + border;
        rect->bottom = place.rootY + LONG(place.height) + border;
        return TRUE;
    });
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    if (KIVPLAT_ENTER("GetClientRect", "window=0x%x", WindowArg(window)).fail || !rect)
        return FALSE;
    return OnWindow(window, FALSE, [rect](xcb_connection_t* c, xcb_window_t id, CSharedDisplay&) {
        auto geometry = TakeReply(c, xcb_get_geometry(c, id), xcb_get_geometry_reply);
        if (!geometry)
            return FALSE;
        rect->left = 0;
        rect->top = 0;
        rect->right = geometry->width;
        rect->bottom = geometry->height;
        return TRUE;
    });
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    const CPlannedFault planned =
        rect ? KIVPLAT_ENTER("InvalidateRect", "window=0x%x rect=%d,%d,%d,%d erase=%d",
                             WindowArg(window), rect->left, rect->top, rect->right, rect->bottom,
                             erase ? 1 : 0)
             : KIVPLAT_ENTER("InvalidateRect", "window=0x%x rect=null erase=%d",
                             WindowArg(window), erase ? 1 : 0);
    if (planned.fail)
        return FALSE;
    FinishBlits(); // pictures still on their way would land over the erase
    return OnWindow(window, FALSE, [rect, erase](xcb_connection_t* c, xcb_window_t id,
                                                 CSharedDisplay&) {
        xcb_rectangle_t area{0, 0, 0, 0}; // a zero size reaches to the window's edges
        if (rect && !ToXRectangle(*rect, &area))
            return TRUE; // nothing to invalidate, as for an empty rectangle on Windows
        if (erase) {
            return RequestSucceeded(c, xcb_clear_area_checked(c, 1, id, area.x, area.y,
                                                              area.width, area.height))
                       ? TRUE
                       : FALSE;
        }
        // Without erase nothing is painted: the owner only hears that the area needs drawing.
        auto geometry = TakeReply(c, xcb_get_geometry(c, id), xcb_get_geometry_reply);
        if (!geometry)
            return FALSE;
        xcb_expose_event_t expose;
        std::memset(&expose, 0, sizeof expose);
        expose.response_type = XCB_EXPOSE;
        expose.window = id;
        expose.x = std::uint16_t(std::max<int>(area.x, 0));
        expose.y = std::uint16_t(std::max<int>(area.y, 0));
        expose.width = area.width ? area.width : geometry->width;
        expose.height = area.height ? area.height : geometry->height;
        char event[32] = {};
        std::memcpy(event, &expose, sizeof expose);
        return RequestSucceeded(
                   c, xcb_send_event_checked(c, 0, id, XCB_EVENT_MASK_EXPOSURE, event))
                   ? TRUE
                   : FALSE;
    });
}

HDC GetDC(HWND window) {
    if (KIVPLAT_ENTER("GetDC", "window=0x%x", WindowArg(window)).fail)
        return nullptr;
    return OnWindow(window, HDC(nullptr), [](xcb_connection_t* c, xcb_window_t id,
                                             CSharedDisplay& shared) -> HDC {
        const auto attributesCookie = xcb_get_window_attributes(c, id);
        const auto geometryCookie = xcb_get_geometry(c, id);
        auto attributes = TakeReply(c, attributesCookie, xcb_get_window_attributes_reply);
        auto geometry = TakeReply(c, geometryCookie, xcb_get_geometry_reply);
        if (!attributes || !geometry)
            return nullptr;
        CVisualFormat format;
        if (!shared.display.LookUpVisual(attributes->visual, geometry->depth, &format))
            return nullptr;
        auto* dc = Register(shared.contexts, new (std::nothrow) CDeviceContext{
                                                 id, 0, attributes->colormap,
                                                 shared.display.Generation(), format});
        if (!dc)
            return nullptr;
        dc->gc = xcb_generate_id(c);
        const std::uint32_t values[] = {0};
        if (!RequestSucceeded(
                c, xcb_create_gc_checked(c, dc->gc, id, XCB_GC_GRAPHICS_EXPOSURES, values))) {
            shared.contexts.erase(dc);
            delete dc;
            return nullptr;
        }
        return reinterpret_cast<HDC>(dc);
    });
}

int ReleaseDC(HWND window, HDC dc) {
    if (KIVPLAT_ENTER("ReleaseDC", "window=0x%x", WindowArg(window)).fail)
        return 0;
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto* context = reinterpret_cast<CDeviceContext*>(dc);
    auto found = shared.contexts.find(context);
    if (found == shared.contexts.end() || context->window != WindowId(window))
        return 0;
    shared.contexts.erase(found);
    if (!shared.display.Broken() && shared.display.Generation() == context->generation) {
        CSigPipeGuard guard;
        xcb_free_gc(shared.display.Connection(), context->gc);
        xcb_flush(shared.display.Connection());
    }
    delete context;
    return 1;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    if (KIVPLAT_ENTER("CreateSolidBrush", "colour=0x%x", unsigned(colour)).fail)
        return nullptr;
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    return reinterpret_cast<HBRUSH>(
        Register(shared.brushes, new (std::nothrow) CBrush{colour & 0x00FFFFFFu}));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    const CPlannedFault planned =
        rect ? KIVPLAT_ENTER("FillRect", "rect=%d,%d,%d,%d", rect->left, rect->top, rect->right,
                             rect->bottom)
             : KIVPLAT_ENTER("FillRect", "rect=null");
    if (planned.fail || !rect)
        return 0;
    FinishBlits(); // pictures still on their way would land over the fill
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto* context = reinterpret_cast<CDeviceContext*>(dc);
    auto* solid = reinterpret_cast<CBrush*>(brush);
    if (!shared.contexts.count(context) || !shared.brushes.count(solid))
        return 0;
    CSigPipeGuard guard;
    if (shared.display.Broken() || shared.display.Generation() != context->generation)
        return 0;
    xcb_rectangle_t area;
    if (!ToXRectangle(*rect, &area))
        return 1;
    xcb_connection_t* c = shared.display.Connection();
    std::uint32_t pixel;
    if (!PixelOf(shared, *context, solid->colour, &pixel))
        return 0;
    xcb_change_gc(c, context->gc, XCB_GC_FOREGROUND, &pixel);
    return RequestSucceeded(c, xcb_poly_fill_rectangle_checked(c, context->window, context->gc, 1,
                                                               &area))
               ? 1
               : 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (KIVPLAT_ENTER("DeleteObject", nullptr).fail)
        return FALSE;
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto* brush = reinterpret_cast<CBrush*>(object);
    if (!shared.brushes.erase(brush))
        return FALSE;
    delete brush;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    KIVPLAT_ENTER("Sleep", "ms=%u", unsigned(milliseconds));
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec remaining{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

} // extern "C"
