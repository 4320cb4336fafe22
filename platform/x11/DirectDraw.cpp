// SPDX-License-Identifier: MIT
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "WindowCalls.h"
#include "WorkPool.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

namespace kivplat {
namespace {

constexpr int kMaxSurfaceSide = 16384;

// Rows are padded past the next 64-byte boundary, so that a caller writing with the row width
// instead of the pitch shows up at once.
int PitchFor(int rowBytes) { return (rowBytes + 63) / 64 * 64 + 64; }

#if KIVPLAT_TEST_CONTROL
// Text of journal lines, made only by the test build: a rectangle as L,T,R,B or "null", and
// an off-screen description as its caps, format and size.
struct CText {
    char text[128];
};

CText RectText(const RECT* rect) {
    CText t{"null"};
    if (rect)
        std::snprintf(t.text, sizeof t.text, "%d,%d,%d,%d", rect->left, rect->top, rect->right,
                      rect->bottom);
    return t;
}

CText DescriptionText(const DDSURFACEDESC2& description) {
    char format[48] = "";
    if (description.dwFlags & DDSD_PIXELFORMAT) {
        const DDPIXELFORMAT& pf = description.ddpfPixelFormat;
        if (pf.dwFlags & DDPF_FOURCC)
            std::snprintf(format, sizeof format, " fourcc=0x%x", unsigned(pf.dwFourCC));
        else if (pf.dwFlags & DDPF_RGB)
            std::snprintf(format, sizeof format, " rgb=%u", unsigned(pf.dwRGBBitCount));
    }
    char width[24] = "", height[24] = "";
    if (description.dwFlags & DDSD_WIDTH)
        std::snprintf(width, sizeof width, " w=%u", unsigned(description.dwWidth));
    if (description.dwFlags & DDSD_HEIGHT)
        std::snprintf(height, sizeof height, " h=%u", unsigned(description.dwHeight));
    const unsigned caps =
        (description.dwFlags & DDSD_CAPS) ? unsigned(description.ddsCaps.dwCaps) : 0u;
    CText t;
    std::snprintf(t.text, sizeof t.text, "caps=0x%x%s%s%s", caps, format, width, height);
    return t;
}
#endif

// The list of live DirectDraw objects, each with its display open. An object joins it once its
// connection is made and leaves it first thing in its destructor, so one found in it under the
// lock is whole.
//
// fork() copies the objects into the child but neither their connections, which stay the
// parent's, nor the threads that may hold their locks: the child's handler gives each a fresh
// lock and has it abandon its connection. The list's own lock is taken around the fork, so that
// the child finds the list whole.
struct CLiveObjects {
    std::mutex lock;
    CDirectDraw* first = nullptr;
};

CLiveObjects* liveInStorage = nullptr;

CLiveObjects& LiveObjects() {
    alignas(CLiveObjects) static unsigned char storage[sizeof(CLiveObjects)];
    static CLiveObjects* live = [] {
        liveInStorage = new (storage) CLiveObjects;
        pthread_atfork([] { liveInStorage->lock.lock(); }, [] { liveInStorage->lock.unlock(); },
                       [] {
                           new (&liveInStorage->lock) std::mutex;
                           for (CDirectDraw* o = liveInStorage->first; o; o = o->NextLive())
                               o->AfterFork();
                       });
        return liveInStorage;
    }();
    return *live;
}

} // namespace

// --- DirectDraw object -------------------------------------------------------------------

CDirectDraw::CDirectDraw() { CWorkPool::Shared().AddUser(); }

CDirectDraw::~CDirectDraw() {
    if (listed) {
        DropWindowCallsUser();
        CLiveObjects& live = LiveObjects();
        std::lock_guard<std::mutex> hold(live.lock);
        if (previousLive)
            previousLive->nextLive = nextLive;
        else
            live.first = nextLive;
        if (nextLive)
            nextLive->previousLive = previousLive;
    }
    display.Close();
    CWorkPool::Shared().DropUser();
}

void FinishPicturesOn(xcb_window_t window) {
    // One object at a time is found under the list's lock and held by a reference while it is
    // waited for under its own lock only, so that one renderer's round trip never holds up
    // another's paint. A held object stays listed, so the walk goes on from it.
    CDirectDraw* previous = nullptr;
    for (;;) {
        CDirectDraw* next;
        {
            CLiveObjects& live = LiveObjects();
            std::lock_guard<std::mutex> hold(live.lock);
            next = previous ? previous->nextLive : live.first;
            while (next && window && next->drawnTo.load(std::memory_order_relaxed) != window)
                next = next->nextLive;
            if (next)
                next->AddReference();
        }
        if (previous)
            previous->DropReference();
        if (!next)
            return;
        {
            std::lock_guard<std::mutex> hold(next->lock);
            next->display.FinishPuts();
        }
        previous = next;
    }
}

void CDirectDraw::AfterFork() {
    new (&lock) std::mutex;
    display.Abandon();
}

CDirectDraw* CDirectDraw::Create() {
    auto* directDraw = new (std::nothrow) CDirectDraw;
    if (!directDraw)
        return nullptr;
    if (!directDraw->display.Open(nullptr, true)) {
        delete directDraw;
        return nullptr;
    }
    // The list's lock is never held while another of the layer's is taken.
    AddWindowCallsUser();
    CLiveObjects& live = LiveObjects();
    std::lock_guard<std::mutex> hold(live.lock);
    directDraw->nextLive = live.first;
    if (live.first)
        live.first->previousLive = directDraw;
    live.first = directDraw;
    directDraw->listed = true;
    return directDraw;
}

ULONG CDirectDraw::Release() {
    KIVPLAT_ENTER("Release", "object=directdraw"); // Release cannot fail: only recorded
    return DropReference();
}

ULONG CDirectDraw::DropReference() {
    const ULONG left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CDirectDraw::SetCooperativeLevel(HWND, DWORD flags) {
    const CPlannedFault planned = KIVPLAT_ENTER("SetCooperativeLevel", "flags=0x%x", unsigned(flags));
    if (planned.fail)
        return planned.result;
    // Only windowed use exists here: no exclusive mode, no display-mode change.
    return flags == DDSCL_NORMAL ? DD_OK : DDERR_INVALIDPARAMS;
}

HRESULT CDirectDraw::CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
    const CPlannedFault planned = KIVPLAT_ENTER("CreateClipper", "flags=0x%x", unsigned(flags));
    if (planned.fail)
        return planned.result;
    if (!clipper || outer || flags != 0)
        return DDERR_INVALIDPARAMS;
    auto* created = new (std::nothrow) CClipper(this);
    if (!created)
        return DDERR_OUTOFMEMORY;
    *clipper = created;
    return DD_OK;
}

HRESULT CDirectDraw::CreateSurface(LPDDSURFACEDESC2 description, IDirectDrawSurface7** surface,
                                   IUnknown* outer) {
    const CPlannedFault planned =
        description ? KIVPLAT_ENTER("CreateSurface", "%s", DescriptionText(*description).text)
                    : KIVPLAT_ENTER("CreateSurface", nullptr);
    if (planned.fail)
        return planned.result;
    if (!description || !surface || outer || description->dwSize != sizeof(DDSURFACEDESC2))
        return DDERR_INVALIDPARAMS;

    const DWORD caps = (description->dwFlags & DDSD_CAPS) ? description->ddsCaps.dwCaps : 0;
    if (caps & DDSCAPS_PRIMARYSURFACE) {
        if (caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY))
            return DDERR_INVALIDCAPS;
        // The screen has the size and format of the display; a caller may not choose them.
        if (description->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH))
            return DDERR_INVALIDPARAMS;
        std::unique_ptr<CBlitter> blitter(new (std::nothrow) CBlitter);
        if (!blitter)
            return DDERR_OUTOFMEMORY;
        auto* created = new (std::nothrow) CSurface(this, std::move(blitter));
        if (!created)
            return DDERR_OUTOFMEMORY;
        *surface = created;
        return DD_OK;
    }
    const DWORD allowed = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY;
    if ((caps & ~allowed) ||
        ((caps & DDSCAPS_VIDEOMEMORY) && (caps & DDSCAPS_SYSTEMMEMORY)))
        return DDERR_INVALIDCAPS;

    CSourceFormat format;
    int pitch;
    std::uint8_t* memory;
    const HRESULT made = MakeOffscreenMemory(*description, &format, &pitch, &memory);
    if (FAILED(made))
        return made;
    DDSURFACEDESC2 kept = *description;
    if (!(kept.dwFlags & DDSD_CAPS))
        kept.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    auto* created = new (std::nothrow) CSurface(this, kept, format, pitch, memory);
    if (!created) {
        std::free(memory);
        return DDERR_OUTOFMEMORY;
    }
    *surface = created;
    return DD_OK;
}

HRESULT MakeOffscreenMemory(const DDSURFACEDESC2& description, CSourceFormat* format, int* pitch,
                            std::uint8_t** memory) {
    const DWORD needed = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    if ((description.dwFlags & needed) != needed)
        return DDERR_INVALIDPARAMS;
    if (description.dwWidth == 0 || description.dwHeight == 0 ||
        description.dwWidth > DWORD(kMaxSurfaceSide) || description.dwHeight > DWORD(kMaxSurfaceSide))
        return DDERR_INVALIDPARAMS;
    const DDPIXELFORMAT& pf = description.ddpfPixelFormat;
    if (pf.dwSize != sizeof(DDPIXELFORMAT))
        return DDERR_INVALIDPARAMS;

    const int width = int(description.dwWidth);
    const int height = int(description.dwHeight);
    std::size_t bytes;
    if (pf.dwFlags & DDPF_FOURCC) {
        if (pf.dwFourCC == MAKEFOURCC('Y', 'V', '1', '2')) {
            *format = CSourceFormat::kYV12;
            *pitch = PitchFor(width);
            // Y, then h / 2 rows of V and h / 2 of U at half the pitch: an odd last chroma row
            // has no place, as in the display's own YV12 surfaces.
            bytes = std::size_t(*pitch) * height + std::size_t(*pitch / 2) * (height / 2) * 2;
        } else if (pf.dwFourCC == MAKEFOURCC('Y', 'U', 'Y', '2')) {
            *format = CSourceFormat::kYUY2;
            *pitch = PitchFor(4 * ((width + 1) / 2));
            bytes = std::size_t(*pitch) * height;
        } else {
            return DDERR_INVALIDPIXELFORMAT;
        }
    } else if (pf.dwFlags & DDPF_RGB) {
        if (pf.dwRGBBitCount != 32)
            return DDERR_INVALIDPIXELFORMAT;
        if (pf.dwRBitMask == 0xFF0000 && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF)
            *format = CSourceFormat::kArgb;
        else if (pf.dwRBitMask == 0xFF && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF0000)
            *format = CSourceFormat::kAbgr;
        else
            return DDERR_INVALIDPIXELFORMAT; // all-zero masks among them, as DirectDraw does
        *pitch = PitchFor(4 * width);
        bytes = std::size_t(*pitch) * height;
    } else {
        return DDERR_INVALIDPIXELFORMAT;
    }

    void* block = nullptr;
    if (posix_memalign(&block, 64, bytes) != 0)
        return DDERR_OUTOFMEMORY;
    auto* start = static_cast<std::uint8_t*>(block);
    // Black, so that a blit before the first picture shows nothing surprising.
    switch (*format) {
    case CSourceFormat::kYV12: {
        const std::size_t luma = std::size_t(*pitch) * height;
        std::memset(start, 16, luma);
        std::memset(start + luma, 128, bytes - luma);
        break;
    }
    case CSourceFormat::kYUY2:
        for (std::size_t i = 0; i < bytes; i += 2) {
            start[i] = 16;
            start[i + 1] = 128;
        }
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        std::memset(start, 0, bytes);
        break;
    }
    *memory = start;
    return DD_OK;
}

// --- Clipper --------------------------------------------------------------------------

CClipper::CClipper(CDirectDraw* owner) : owner(owner) { owner->AddReference(); }

CClipper::~CClipper() {
    if (watchedWindow)
        UnwatchWindow(watchedWindow, watchToken);
    owner->DropReference();
}

ULONG CClipper::Release() {
    KIVPLAT_ENTER("Release", "object=clipper");
    return DropReference();
}

ULONG CClipper::DropReference() {
    const ULONG left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CClipper::SetHWnd(DWORD flags, HWND handle) {
    const std::uintptr_t id = reinterpret_cast<std::uintptr_t>(handle);
    const CPlannedFault planned =
        KIVPLAT_ENTER("SetHWnd", "flags=0x%x window=0x%x", unsigned(flags), unsigned(id));
    if (planned.fail)
        return planned.result;
    if (flags != 0 || id > 0xFFFFFFFFu)
        return DDERR_INVALIDPARAMS;
    // The window is not checked here: it may be destroyed at any later time anyway, and Blt
    // finds that out when it asks where the window is. It is bound to the server the
    // connection reaches now; bound while the connection is broken, it names nothing.
    // Watched from now on, so that asking where it is costs no round trip.
    const xcb_window_t window = xcb_window_t(id);
    const std::uint64_t token = window ? WatchWindow(window) : 0;
    xcb_window_t previousWindow;
    std::uint64_t previousToken;
    {
        std::lock_guard<std::mutex> hold(owner->Lock());
        CXcbDisplay& display = owner->Display();
        const std::uint64_t generation = display.Broken() ? 0 : display.Generation();
        binding.store(generation << 32 | id, std::memory_order_relaxed);
        previousWindow = watchedWindow;
        previousToken = watchToken;
        watchedWindow = token ? window : 0;
        watchToken = token;
    }
    if (previousWindow)
        UnwatchWindow(previousWindow, previousToken);
    return DD_OK;
}

HRESULT CClipper::GetHWnd(HWND* handle) {
    const CPlannedFault planned = KIVPLAT_ENTER("GetHWnd", nullptr);
    if (planned.fail)
        return planned.result;
    if (!handle)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> hold(owner->Lock());
    *handle = reinterpret_cast<HWND>(std::uintptr_t(WindowOn(owner->Display())));
    return DD_OK;
}

xcb_window_t CClipper::WindowOn(CXcbDisplay& display) const {
    const std::uint64_t bound = binding.load(std::memory_order_relaxed);
    const xcb_window_t window = xcb_window_t(bound & 0xFFFFFFFFu);
    const std::uint32_t generation = std::uint32_t(bound >> 32);
    if (!window || !generation || display.Broken() || display.Generation() != generation)
        return 0;
    return window;
}

// --- Surfaces -------------------------------------------------------------------------

CSurface::CSurface(CDirectDraw* owner, std::unique_ptr<CBlitter> blitter)
    : owner(owner), blitter(std::move(blitter)) {
    owner->AddReference();
    description.dwSize = sizeof(DDSURFACEDESC2);
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
}

CSurface::CSurface(CDirectDraw* owner, const DDSURFACEDESC2& description, CSourceFormat format,
                   int pitch, std::uint8_t* memory)
    : owner(owner), description(description), format(format), pitch(pitch), memory(memory) {
    owner->AddReference();
}

CSurface::~CSurface() {
    if (blitter) {
        std::lock_guard<std::mutex> hold(owner->Lock());
        blitter->Reset(owner->Display());
    }
    if (clipper)
        clipper->DropReference();
    std::free(memory);
    owner->DropReference();
}

ULONG CSurface::Release() {
    KIVPLAT_ENTER("Release", "object=surface");
    const ULONG left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CSurface::SetClipper(IDirectDrawClipper* attached) {
    const CPlannedFault planned = KIVPLAT_ENTER("SetClipper", "clipper=%s", attached ? "set" : "null");
    if (planned.fail)
        return planned.result;
    CClipper* ours = nullptr;
    if (attached) {
        ours = dynamic_cast<CClipper*>(attached);
        if (!ours)
            return DDERR_INVALIDOBJECT;
        ours->AddReference();
    }
    CClipper* previous;
    {
        std::lock_guard<std::mutex> hold(owner->Lock());
        previous = clipper;
        clipper = ours;
    }
    if (previous)
        previous->DropReference();
    return DD_OK;
}

HRESULT CSurface::Lock(LPRECT rect, LPDDSURFACEDESC2 out, [[maybe_unused]] DWORD flags, HANDLE) {
    const CPlannedFault planned =
        rect ? KIVPLAT_ENTER("Lock", "flags=0x%x rect=%s", unsigned(flags), RectText(rect).text)
             : KIVPLAT_ENTER("Lock", "flags=0x%x", unsigned(flags));
    if (planned.fail)
        return planned.result;
    if (!out || out->dwSize != sizeof(DDSURFACEDESC2))
        return DDERR_INVALIDPARAMS;
    if (SurfacesReportedLost())
        return DDERR_SURFACELOST;
    {
        std::lock_guard<std::mutex> hold(owner->Lock());
        if (owner->Display().Broken())
            return DDERR_SURFACELOST;
    }
    if (Primary())
        return DDERR_UNSUPPORTED; // the screen's memory is the server's
    std::uint8_t* first = memory;
    if (rect) {
        const bool inside = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right &&
                            rect->top < rect->bottom && DWORD(rect->right) <= description.dwWidth &&
                            DWORD(rect->bottom) <= description.dwHeight;
        if (!inside)
            return DDERR_INVALIDPARAMS;
        // For YV12 the address is that of the rectangle's first Y byte.
        const int bytesPerPixel =
            format == CSourceFormat::kYV12 ? 1 : (format == CSourceFormat::kYUY2 ? 2 : 4);
        first += std::size_t(rect->top) * pitch + std::size_t(rect->left) * bytesPerPixel;
    }
    bool expected = false;
    if (!locked.compare_exchange_strong(expected, true))
        return DDERR_SURFACEBUSY;
    const DWORD size = out->dwSize;
    std::memset(out, 0, sizeof *out);
    out->dwSize = size;
    out->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT |
                      DDSD_LPSURFACE;
    out->dwWidth = description.dwWidth;
    out->dwHeight = description.dwHeight;
    out->lPitch = pitch;
    out->lpSurface = first;
    out->ddpfPixelFormat = description.ddpfPixelFormat;
    out->ddsCaps = description.ddsCaps;
    return DD_OK;
}

HRESULT CSurface::Unlock(LPRECT) {
    const CPlannedFault planned = KIVPLAT_ENTER("Unlock", nullptr);
    if (planned.fail)
        return planned.result;
    bool expected = true;
    if (!locked.compare_exchange_strong(expected, false))
        return DDERR_NOTLOCKED;
    return DD_OK;
}

HRESULT CSurface::Restore() {
    const CPlannedFault planned =
        KIVPLAT_ENTER("Restore", "surface=%s", Primary() ? "primary" : "offscreen");
    if (planned.fail)
        return planned.result;
    if (Primary())
        ClearSurfacesReportedLost();
    std::lock_guard<std::mutex> hold(owner->Lock());
    CXcbDisplay& display = owner->Display();
    if (!display.Broken())
        return DD_OK;
    // Resources of the old connection died with it; the blitter sees the new generation and
    // makes its GC and segment again, and the clipper's window is unbound (it belonged to the
    // old server). Attempts are spaced out, so a gone server costs a lost picture no time.
    return display.Reconnect() ? DD_OK : DDERR_GENERIC;
}

bool CSurface::Picture(const RECT& rect, CSourcePicture* picture) const {
    if (rect.left < 0 || rect.top < 0 || rect.left >= rect.right || rect.top >= rect.bottom ||
        DWORD(rect.right) > description.dwWidth || DWORD(rect.bottom) > description.dwHeight)
        return false;
    picture->format = format;
    picture->width = rect.right - rect.left;
    picture->height = rect.bottom - rect.top;
    const std::size_t top = std::size_t(rect.top), left = std::size_t(rect.left);
    switch (format) {
    case CSourceFormat::kYV12: {
        // Chroma starts at the sample covering the rectangle's corner, which is exact for
        // even corners and half a sample off for odd ones.
        const int chromaPitch = pitch / 2;
        const std::size_t height = description.dwHeight;
        const std::uint8_t* v = memory + height * pitch;
        const std::uint8_t* u = v + (height / 2) * chromaPitch;
        const std::size_t chromaOffset = (top / 2) * chromaPitch + left / 2;
        picture->plane[0] = memory + top * pitch + left;
        picture->plane[1] = u + chromaOffset;
        picture->plane[2] = v + chromaOffset;
        picture->stride[0] = pitch;
        picture->stride[1] = chromaPitch;
        picture->stride[2] = chromaPitch;
        // What the surface holds from there on; the blit fills in the rest.
        picture->chromaColumns = int(description.dwWidth / 2 - left / 2);
        picture->chromaRows = int(height / 2 - top / 2);
        break;
    }
    case CSourceFormat::kYUY2:
        // A pixel pair shares its chroma, so the rectangle starts on an even column.
        picture->plane[0] = memory + top * pitch + (left & ~std::size_t(1)) * 2;
        picture->stride[0] = pitch;
        picture->lastCrMissing =
            (description.dwWidth % 2) == 1 && DWORD(rect.right) == description.dwWidth;
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        picture->plane[0] = memory + top * pitch + left * 4;
        picture->stride[0] = pitch;
        break;
    }
    if (format != CSourceFormat::kYV12) {
        picture->plane[1] = picture->plane[2] = nullptr;
        picture->stride[1] = picture->stride[2] = 0;
    }
    return true;
}

HRESULT CSurface::Blt(LPRECT destination, IDirectDrawSurface7* source, LPRECT sourceRect,
                      DWORD flags, LPDDBLTFX effects) {
    const CPlannedFault planned = KIVPLAT_ENTER("Blt", "dst=%s src=%s flags=0x%x",
                                                RectText(destination).text,
                                                RectText(sourceRect).text, unsigned(flags));
    if (planned.fail)
        return planned.result;
    if (!source)
        return DDERR_INVALIDPARAMS; // colour fills are not offered
    if ((flags & ~DDBLT_WAIT) || effects)
        return DDERR_UNSUPPORTED;
    auto* from = dynamic_cast<CSurface*>(source);
    if (!from)
        return DDERR_INVALIDOBJECT;
    if (!Primary() || from->Primary())
        return DDERR_UNSUPPORTED; // only off-screen onto the screen
    if (SurfacesReportedLost())
        return DDERR_SURFACELOST;
    if (TakeBltBusy())
        return DDERR_WASSTILLDRAWING;
    if (from->locked.load())
        return DDERR_SURFACEBUSY;

    const RECT whole{0, 0, LONG(from->description.dwWidth), LONG(from->description.dwHeight)};
    CSourcePicture picture;
    if (!from->Picture(sourceRect ? *sourceRect : whole, &picture))
        return DDERR_INVALIDPARAMS;

    std::lock_guard<std::mutex> hold(owner->Lock());
    CXcbDisplay& display = owner->Display();
    if (display.Broken())
        return DDERR_SURFACELOST;
    // A window bound before the connection was replaced is not this server's window, even if
    // one of the same id exists here: nothing is drawn for it until SetHWnd binds it again.
    const xcb_window_t window = clipper ? clipper->WindowOn(display) : 0;
    if (!window)
        return DDERR_NOCLIPLIST;
    RECT target;
    if (destination) {
        target = *destination;
    } else {
        // The whole screen, of which the clipper lets the window's part through.
        CSigPipeGuard guard;
        xcb_connection_t* c = display.Connection();
        auto geometry = TakeReply(c, xcb_get_geometry(c, display.Root()), xcb_get_geometry_reply);
        if (!geometry)
            return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
        target = RECT{0, 0, LONG(geometry->width), LONG(geometry->height)};
    }
    owner->NoteDrawnTo(window);
    return blitter->Blit(display, window, target, picture);
}

} // namespace kivplat

using namespace kivplat;

extern "C" {

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
extern const GUID IID_IDirectDraw7 = {
    0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

HRESULT DirectDrawCreateEx(GUID* driver, LPVOID* object, REFIID iid,
                                       IUnknown* outer) {
    const CPlannedFault planned = KIVPLAT_ENTER("DirectDrawCreateEx", nullptr);
    if (planned.fail)
        return planned.result;
    if (!object)
        return DDERR_INVALIDPARAMS;
    *object = nullptr;
    if (driver || outer || std::memcmp(&iid, &IID_IDirectDraw7, sizeof(GUID)) != 0)
        return DDERR_INVALIDPARAMS;
    CDirectDraw* directDraw = CDirectDraw::Create();
    if (!directDraw)
        return DDERR_GENERIC; // no display server answered
    *object = static_cast<IDirectDraw7*>(directDraw);
    return DD_OK;
}

} // extern "C"
