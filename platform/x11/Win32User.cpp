// SPDX-License-Identifier: MIT
// USER, GDI and kernel calls on one process-wide display connection.
//
// The connection is opened on first use and opened again once it has broken, so a host that
// outlives its X server gets failures, then working calls again when a server is back; while
// none answers, a call tries to reconnect at most every 250 ms and never waits. It is closed
// once no DirectDraw object is left (see WindowCalls.h).
//
// Renderers on many threads use it at once, so its lock guards only what the calls share (the
// connection's lifetime, the window watch, the sets of live handles) and is never held across a
// round trip to the server: a call takes a use of the connection under the lock (CCall), which
// keeps it from being closed or replaced, and talks to the server after letting go; libxcb
// serialises the requests themselves. Only connecting happens under the lock, as every connect
// of the process is serialised anyway (XcbDisplay.h). Device contexts and brushes are checked
// against the sets of live handles, so a stale or foreign handle fails instead of being
// dereferenced. Nothing throws: an allocation that fails fails the call. GetWindowRect
// answers a bound window from the watch, asking the server only the first time.
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "ServerResource.h"
#include "WindowCalls.h"
#include "WindowFormat.h"
#include "WindowPlace.h"
#include "WindowWatch.h"
#include "XCoordinates.h"
#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <set>

namespace kivplat {
namespace {

struct CDeviceContext {
    xcb_window_t window;
    xcb_gcontext_t gc;
    std::uint32_t generation;
    CWindowFormat format;
};

struct CBrush {
    COLORREF colour;
};

struct CSharedDisplay {
    std::mutex lock;
    CXcbDisplay display;
    CWindowWatch watch; // fed with the connection's events
    int calls = 0;      // calls using the connection outside the lock
    int asking = 0;     // watch questions on their way: events are left queued meanwhile
    int users = 0;      // live DirectDraw objects and device contexts
    std::set<CDeviceContext*> contexts;
    std::set<CBrush*> brushes;
};

CSharedDisplay* sharedInStorage = nullptr;

// A child of fork() finds the connection its parent's: abandoned, as the DirectDraw objects'
// are, with the uses of the parent's threads gone with them. The lock is taken around the
// fork, so that the watch and the sets are whole in the child.
void SharedBeforeFork() { sharedInStorage->lock.lock(); }
void SharedAfterForkInParent() { sharedInStorage->lock.unlock(); }
void SharedAfterForkInChild() {
    CSharedDisplay& shared = *sharedInStorage;
    new (&shared.lock) std::mutex;
    shared.display.Abandon();
    shared.calls = 0;
    shared.asking = 0;
}

// In static storage and never destroyed: a host may call in from its own static destructors,
// and making it allocates nothing that could fail.
CSharedDisplay& Shared() {
    alignas(CSharedDisplay) static unsigned char storage[sizeof(CSharedDisplay)];
    static CSharedDisplay* shared = [] {
        sharedInStorage = new (storage) CSharedDisplay;
        sharedInStorage->display.SetEventSink(
            [](void* context, const xcb_generic_event_t* event) {
                auto* made = static_cast<CSharedDisplay*>(context);
                made->watch.Take(made->display.Connection(), event);
            },
            sharedInStorage);
        pthread_atfork(SharedBeforeFork, SharedAfterForkInParent, SharedAfterForkInChild);
        return sharedInStorage;
    }();
    return *shared;
}

// Closes the connection once nothing needs it. Called with the lock held.
void CloseIfUnused(CSharedDisplay& shared) {
    if (shared.users > 0 || shared.calls > 0)
        return;
    if (shared.display.Connection())
        shared.display.Close();
    shared.watch.FreeIfUnused();
}

// One call's use of the live connection, opened or reopened as needed. While a use lives the
// connection is neither closed nor replaced; the caller talks to the server without the lock.
class CCall {
public:
    explicit CCall(CSharedDisplay& shared) : shared(shared) {
        std::lock_guard<std::mutex> hold(shared.lock);
        // Reading events while a watch question is out would hand the watch events about
        // windows it has not installed yet; they wait in libxcb's queue until then.
        if (shared.asking == 0)
            shared.display.ReadEvents();
        const bool broken = shared.display.Broken();
        // A broken connection is replaced only once no other call is still on it.
        if (broken && (shared.calls > 0 || !shared.display.Reconnect()))
            return;
        connection = shared.display.Connection();
        root = shared.display.Root();
        generation = shared.display.Generation();
        ++shared.calls;
    }
    ~CCall() {
        if (!connection)
            return;
        std::lock_guard<std::mutex> hold(shared.lock);
        --shared.calls;
        CloseIfUnused(shared);
    }
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;

    explicit operator bool() const { return connection != nullptr; }

    CSharedDisplay& shared;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint32_t generation = 0;
};

// Adds a handle just made (null when making it failed) to the set of live ones; null, with the
// handle deleted, when there is no memory for that either. Called with the lock held.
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

xcb_window_t WindowId(HWND window) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(window);
    return value > 0xFFFFFFFFu ? 0 : xcb_window_t(value);
}

#if KIVPLAT_TEST_CONTROL
unsigned WindowArg(HWND window) { return unsigned(reinterpret_cast<std::uintptr_t>(window)); }
#endif

// Runs `body(call, windowId)` on a use of the live connection with SIGPIPE blocked; answers
// `failure` for a handle that cannot name a window or when no server can be reached.
template <typename Result, typename Body>
Result OnWindow(HWND window, Result failure, Body body) {
    const xcb_window_t id = WindowId(window);
    if (!id)
        return failure;
    CSigPipeGuard guard;
    CCall call(Shared());
    if (!call)
        return failure;
    return body(call, id);
}

// A RECT clipped to what one X request can carry; false when nothing is left.
bool RectToX(const RECT& rect, xcb_rectangle_t* out) {
    return ToXRectangle(rect.left, rect.top, rect.right, rect.bottom, out);
}

bool PixelOf(xcb_connection_t* c, const CDeviceContext& dc, COLORREF colour,
             std::uint32_t* pixel) {
    const unsigned r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (HasMaskedPixels(dc.format.visual)) {
        *pixel = MaskedPixel(dc.format.visual, r, g, b);
        return true;
    }
    auto allocated = TakeReply(
        c, xcb_alloc_color(c, dc.format.colormap, std::uint16_t(r * 257), std::uint16_t(g * 257),
                           std::uint16_t(b * 257)),
        xcb_alloc_color_reply);
    if (!allocated)
        return false;
    *pixel = allocated->pixel;
    return true;
}

// The outer rectangle of a window: from the watch, where it is watched (asking its chain the
// first time), or else asked of the server (WindowPlace.h).
BOOL OuterRectOf(CCall& call, xcb_window_t id, RECT* rect) {
    CSharedDisplay& shared = call.shared;
    bool ask;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (shared.watch.OuterRect(call.generation, id, rect))
            return TRUE;
        ask = shared.watch.NeedsAsking(id);
        if (ask)
            ++shared.asking;
    }
    if (ask) {
        CWindowWatch::CChain chain;
        const bool asked = CWindowWatch::Ask(call.connection, id, &chain);
        std::lock_guard<std::mutex> hold(shared.lock);
        --shared.asking;
        if (asked && shared.display.Generation() == call.generation) {
            if (shared.watch.Install(call.connection, id, chain, rect))
                return TRUE;
            // Let go meanwhile (Install withdrew the selections again).
        } else {
            shared.watch.Withdraw(call.connection, chain);
        }
        if (asked) {
            CWindowWatch::RectOf(chain, rect); // the server's answer all the same
            return TRUE;
        }
    }
    CWindowPlace place;
    if (!ReadWindowPlace(call.connection, AskWindowPlace(call.connection, call.root, id, true),
                         &place))
        return FALSE;
    const LONG border = LONG(place.border);
    rect->left = place.rootX - border;
    rect->top = place.rootY - border;
    rect->right = place.rootX + LONG(place.width) + border;
    rect->bottom = place.rootY + LONG(place.height) + border;
    return TRUE;
}

} // namespace

void AddWindowCallsUser() {
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    ++shared.users;
}

void DropWindowCallsUser() {
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    --shared.users;
    CSigPipeGuard guard;
    CloseIfUnused(shared);
}

std::uint64_t WatchWindow(xcb_window_t window) {
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    // Events read now take the entries of windows destroyed since.
    if (shared.asking == 0) {
        CSigPipeGuard guard;
        shared.display.ReadEvents();
    }
    return shared.watch.Use(window);
}

void UnwatchWindow(xcb_window_t window, std::uint64_t token) {
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    CSigPipeGuard guard;
    xcb_connection_t* c = shared.display.Connection();
    shared.watch.Unuse(c && !xcb_connection_has_error(c) ? c : nullptr, window, token);
}

std::size_t WatchedWindowCount() {
    CSharedDisplay& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    return shared.watch.Watched();
}

} // namespace kivplat

using namespace kivplat;

extern "C" {

BOOL IsWindow(HWND window) {
    if (KIVPLAT_ENTER("IsWindow", "window=0x%x", WindowArg(window)).fail)
        return FALSE;
    return OnWindow(window, FALSE, [](CCall& call, xcb_window_t id) {
        xcb_connection_t* c = call.connection;
        // Attributes exist for windows only; geometry would also answer for a pixmap.
        auto attributes =
            TakeReply(c, xcb_get_window_attributes(c, id), xcb_get_window_attributes_reply);
        return attributes ? TRUE : FALSE;
    });
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    if (KIVPLAT_ENTER("GetWindowRect", "window=0x%x", WindowArg(window)).fail || !rect)
        return FALSE;
    return OnWindow(window, FALSE,
                    [rect](CCall& call, xcb_window_t id) { return OuterRectOf(call, id, rect); });
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    if (KIVPLAT_ENTER("GetClientRect", "window=0x%x", WindowArg(window)).fail || !rect)
        return FALSE;
    return OnWindow(window, FALSE, [rect](CCall& call, xcb_window_t id) {
        xcb_connection_t* c = call.connection;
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
    return OnWindow(window, FALSE, [rect, erase](CCall& call, xcb_window_t id) {
        xcb_connection_t* c = call.connection;
        xcb_rectangle_t area{0, 0, 0, 0}; // a zero size reaches to the window's edges
        if (rect && !RectToX(*rect, &area))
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
    return OnWindow(window, HDC(nullptr), [](CCall& call, xcb_window_t id) -> HDC {
        xcb_connection_t* c = call.connection;
        CWindowFormat format;
        // The setup the lookup reads is the connection's own and never changes.
        if (ReadWindowFormat(call.shared.display, c, id, &format) != CWindowFormatAnswer::kKnown)
            return nullptr;
        xcb_gcontext_t gc;
        if (!MakeWindowGc(c, id, &gc))
            return nullptr;
        CSharedDisplay& shared = call.shared;
        std::lock_guard<std::mutex> hold(shared.lock);
        auto* dc = Register(shared.contexts,
                            new (std::nothrow) CDeviceContext{id, gc, call.generation, format});
        if (!dc) {
            FreeGc(c, gc);
            return nullptr;
        }
        ++shared.users; // its GC lives on this connection
        return reinterpret_cast<HDC>(dc);
    });
}

int ReleaseDC(HWND window, HDC dc) {
    if (KIVPLAT_ENTER("ReleaseDC", "window=0x%x", WindowArg(window)).fail)
        return 0;
    CSharedDisplay& shared = Shared();
    auto* context = reinterpret_cast<CDeviceContext*>(dc);
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        auto found = shared.contexts.find(context);
        if (found == shared.contexts.end() || context->window != WindowId(window))
            return 0;
        shared.contexts.erase(found);
        // Events stay queued: a watch question may be out.
        if (OnLiveConnection(shared.display, context->generation, CBreakCheck::kStateOnly)) {
            CSigPipeGuard guard;
            FreeGc(shared.display.Connection(), context->gc);
        }
        --shared.users;
        CloseIfUnused(shared);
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
    CSharedDisplay& shared = Shared();
    CDeviceContext context;
    COLORREF colour;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        auto* live = reinterpret_cast<CDeviceContext*>(dc);
        auto* solid = reinterpret_cast<CBrush*>(brush);
        if (!shared.contexts.count(live) || !shared.brushes.count(solid))
            return 0;
        context = *live;
        colour = solid->colour;
    }
    CSigPipeGuard guard;
    CCall call(shared);
    if (!call || call.generation != context.generation)
        return 0;
    xcb_rectangle_t area;
    if (!RectToX(*rect, &area))
        return 1;
    xcb_connection_t* c = call.connection;
    std::uint32_t pixel;
    if (!PixelOf(c, context, colour, &pixel))
        return 0;
    xcb_change_gc(c, context.gc, XCB_GC_FOREGROUND, &pixel);
    return RequestSucceeded(c, xcb_poly_fill_rectangle_checked(c, context.window, context.gc, 1,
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
