// SPDX-License-Identifier: MIT
// The surfaces: the primary one (the screen, drawn on through its blitter) and off-screen ones
// in client memory (OffscreenMemory.h).
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "JournalText.h"

#include <cstdlib>
#include <cstring>

namespace kivplat {

CSurface::CSurface(CDirectDraw* owner, std::unique_ptr<CBlitter> blitter)
    : owner(owner), blitter(std::move(blitter)) {
    owner->AddReference();
    description.dwSize = sizeof(DDSURFACEDESC2);
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
}

CSurface::CSurface(CDirectDraw* owner, const DDSURFACEDESC2& description,
                   const CSurfaceLayout& layout, std::uint8_t* memory,
                   std::unique_ptr<CVideoImage> video)
    : owner(owner), description(description), layout(layout), memory(memory),
      video(std::move(video)) {
    owner->AddReference();
    if (this->video && this->video->Shared()) {
        // The image is the surface's memory from now on, starting as the client memory did.
        std::memcpy(this->video->Data(), memory, layout.bytes);
        std::free(memory);
        this->memory = this->video->Data();
        memoryIsVideo = true;
    }
}

CSurface::~CSurface() {
    if (blitter || video) {
        std::lock_guard<std::mutex> hold(owner->Lock());
        if (blitter)
            blitter->Reset(owner->Display());
        if (video)
            video->Drop(owner->Display());
    }
    if (clipper)
        clipper->DropReference();
    if (!memoryIsVideo)
        std::free(memory);
    owner->DropReference();
}

bool CSurface::LeaveVideo(CXcbDisplay& display) {
    if (!video)
        return true;
    if (memoryIsVideo) {
        // The picture moves into memory of our own: the image's goes with the image, and may
        // be shared with a parent process.
        void* own = nullptr;
        if (posix_memalign(&own, 64, layout.bytes) != 0)
            return false;
        std::memcpy(own, memory, layout.bytes);
        memory = static_cast<std::uint8_t*>(own);
        memoryIsVideo = false;
    }
    video->Drop(display);
    video.reset();
    return true;
}

bool CSurface::RenewVideo(CXcbDisplay& display) {
    if (!video || video->Usable(display) || video->Refused())
        return true;
    // The old image's port and segment went with their connection: nothing is sent for them.
    if (!LeaveVideo(display))
        return false;
    std::unique_ptr<CVideoImage> renewed(new (std::nothrow) CVideoImage);
    if (!renewed || display.Broken() ||
        !renewed->Make(display, layout, int(description.dwWidth), int(description.dwHeight)))
        return true; // in software, as on a server without an adaptor
    if (renewed->Shared()) {
        std::memcpy(renewed->Data(), memory, layout.bytes);
        std::free(memory);
        memory = renewed->Data();
        memoryIsVideo = true;
    }
    video = std::move(renewed);
    return true;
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
        owner->Display().ReadEvents();
        if (owner->Display().Broken())
            return DDERR_SURFACELOST;
    }
    if (Primary())
        return DDERR_UNSUPPORTED; // the screen's memory is the server's
    std::size_t first = 0;
    if (rect) {
        const bool inside = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right &&
                            rect->top < rect->bottom && DWORD(rect->right) <= description.dwWidth &&
                            DWORD(rect->bottom) <= description.dwHeight;
        if (!inside)
            return DDERR_INVALIDPARAMS;
        // For YV12 the address is that of the rectangle's first Y byte.
        first = std::size_t(rect->top) * layout.pitch[0] +
                std::size_t(rect->left) * BytesPerPixel(layout.format);
    }
    bool expected = false;
    if (!locked.compare_exchange_strong(expected, true))
        return DDERR_SURFACEBUSY;
    std::uint8_t* start;
    {
        // Memory that a parent process shares (after fork), or that belongs to an image of a
        // connection that is gone, is left for memory of this process and connection before it
        // is handed out.
        std::lock_guard<std::mutex> hold(owner->Lock());
        if (!RenewVideo(owner->Display())) {
            locked.store(false);
            return DDERR_OUTOFMEMORY;
        }
        start = memory + first;
    }
    const DWORD size = out->dwSize;
    std::memset(out, 0, sizeof *out);
    out->dwSize = size;
    out->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT |
                      DDSD_LPSURFACE;
    out->dwWidth = description.dwWidth;
    out->dwHeight = description.dwHeight;
    out->lPitch = layout.pitch[0];
    out->lpSurface = start;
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
    display.ReadEvents();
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
    const CSourceFormat format = layout.format;
    const int pitch = layout.pitch[0];
    picture->format = format;
    picture->width = rect.right - rect.left;
    picture->height = rect.bottom - rect.top;
    const std::size_t top = std::size_t(rect.top), left = std::size_t(rect.left);
    switch (format) {
    case CSourceFormat::kYV12: {
        // Chroma starts at the sample covering the rectangle's corner, which is exact for
        // even corners and half a sample off for odd ones.
        const int chromaPitch = layout.pitch[1];
        const std::uint8_t* v = memory + layout.offset[1];
        const std::uint8_t* u = memory + layout.offset[2];
        const std::size_t chromaOffset = (top / 2) * chromaPitch + left / 2;
        picture->plane[0] = memory + top * pitch + left;
        picture->plane[1] = u + chromaOffset;
        picture->plane[2] = v + chromaOffset;
        picture->stride[0] = pitch;
        picture->stride[1] = chromaPitch;
        picture->stride[2] = chromaPitch;
        // What the surface holds from there on; the blit fills in the rest.
        picture->chromaColumns = layout.columns[1] - int(left / 2);
        picture->chromaRows = layout.rows[1] - int(top / 2);
        break;
    }
    case CSourceFormat::kYUY2:
        // A pixel pair shares its chroma, so the rectangle starts on an even column.
        picture->plane[0] = memory + top * pitch + (left & ~std::size_t(1)) * BytesPerPixel(format);
        picture->stride[0] = pitch;
        picture->lastCrMissing =
            (description.dwWidth % 2) == 1 && DWORD(rect.right) == description.dwWidth;
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        picture->plane[0] = memory + top * pitch + left * BytesPerPixel(format);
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
    const RECT& taken = sourceRect ? *sourceRect : whole;
    CSourcePicture picture;
    if (!from->Picture(taken, &picture))
        return DDERR_INVALIDPARAMS;

    std::lock_guard<std::mutex> hold(owner->Lock());
    CXcbDisplay& display = owner->Display();
    display.ReadEvents();
    if (display.Broken())
        return DDERR_SURFACELOST;
    // The surface's memory may move (an image of an earlier connection left): read it again.
    // Without memory for that the old image's mapping is read, by the software path. A surface
    // of another DirectDraw object has its image on another connection: software it is.
    const bool ours = from->owner == owner;
    if (ours) {
        from->RenewVideo(display);
        from->Picture(taken, &picture);
    }
    const CBlitSource blitSource{picture, ours ? from->video.get() : nullptr, taken, from->memory};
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
    const HRESULT result = blitter->Blit(display, window, target, blitSource);
    if (ours && from->video && from->video->Refused())
        from->LeaveVideo(display);
    return result;
}

} // namespace kivplat
