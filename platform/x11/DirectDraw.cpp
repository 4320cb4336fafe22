// SPDX-License-Identifier: MIT
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "JournalText.h"
#include "OffscreenMemory.h"
#include "WindowCalls.h"
#include "WorkPool.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

namespace kivplat {
namespace {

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

    CSurfaceLayout layout;
    std::uint8_t* memory;
    const HRESULT made = MakeOffscreenMemory(*description, &layout, &memory);
    if (FAILED(made))
        return made;
    DDSURFACEDESC2 kept = *description;
    if (!(kept.dwFlags & DDSD_CAPS))
        kept.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    // A YUV surface goes through the server's adaptor where one takes it; everything else, and
    // a surface no port is free for, stays in software. Neither changes what the caller sees.
    std::unique_ptr<CVideoImage> video;
    if (layout.format == CSourceFormat::kYV12 || layout.format == CSourceFormat::kYUY2) {
        video.reset(new (std::nothrow) CVideoImage);
        std::lock_guard<std::mutex> hold(lock);
        if (video && !video->Make(display, layout, int(kept.dwWidth), int(kept.dwHeight)))
            video.reset();
    }
    auto* created = new (std::nothrow) CSurface(this, kept, layout, memory, std::move(video));
    if (!created) {
        // Not made, so `video` was not taken: its port goes back to the server.
        if (video) {
            std::lock_guard<std::mutex> hold(lock);
            video->Drop(display);
        }
        std::free(memory);
        return DDERR_OUTOFMEMORY;
    }
    *surface = created;
    return DD_OK;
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
