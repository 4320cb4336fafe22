// SPDX-License-Identifier: MIT
// The DirectDraw objects of the X11 layer.
//
// Ownership: a surface and a clipper each hold a reference on the DirectDraw object that made
// them, and a surface holds one on its clipper, so the display connection lives until the
// last of them is released. Release is the only public way out; the count is atomic, every
// other member is guarded by the DirectDraw object's lock. Each live DirectDraw object is a
// user of the worker pool, which ends its threads when the last one goes, and of the window
// calls' connection, which closes then (WindowCalls.h). In a child of fork() the objects are
// there, each with a fresh lock and its connection abandoned (lost, as after a server gone).
#ifndef KIVPLAT_X11_DIRECT_DRAW_OBJECTS_H
#define KIVPLAT_X11_DIRECT_DRAW_OBJECTS_H

#include "Blitter.h"
#include "OffscreenMemory.h"
#include "XcbDisplay.h"
#include "XvImage.h"
#include "kivplat/DDraw7.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kivplat {

class CDirectDraw final : public IDirectDraw7 {
public:
    // A DirectDraw object with a reference count of 1, or null when no server answers.
    static CDirectDraw* Create();

    ULONG Release() override;
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) override;
    HRESULT CreateSurface(LPDDSURFACEDESC2 description, IDirectDrawSurface7** surface,
                          IUnknown* outer) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;

    void AddReference() { references.fetch_add(1, std::memory_order_relaxed); }
    ULONG DropReference();

    std::mutex& Lock() { return lock; }
    CXcbDisplay& Display() { return display; }

    // For the list of live objects: the next one, and what a child of fork() makes of this one
    // (a fresh lock; the parent's connection abandoned).
    CDirectDraw* NextLive() const { return nextLive; }
    void AfterFork();

private:
    CDirectDraw();
    ~CDirectDraw();

    std::atomic<ULONG> references{1};
    std::mutex lock;
    CXcbDisplay display;
    // The process's live DirectDraw objects, which an object joins once its display is open.
    bool listed = false;
    CDirectDraw* previousLive = nullptr;
    CDirectDraw* nextLive = nullptr;
};

class CClipper final : public IDirectDrawClipper {
public:
    explicit CClipper(CDirectDraw* owner);

    ULONG Release() override;
    HRESULT GetHWnd(HWND* window) override;
    HRESULT SetHWnd(DWORD flags, HWND window) override;

    void AddReference() { references.fetch_add(1, std::memory_order_relaxed); }
    ULONG DropReference();
    // The bound window, if it was bound on the connection `display` has now; 0 before SetHWnd,
    // after the connection broke, and once it was replaced (the window was the old server's).
    // The caller holds the lock of the DirectDraw object that `display` belongs to.
    xcb_window_t WindowOn(CXcbDisplay& display) const;

private:
    ~CClipper();

    std::atomic<ULONG> references{1};
    CDirectDraw* owner;
    // The connection's generation in the upper 32 bits, the window id in the lower.
    std::atomic<std::uint64_t> binding{0};
    // The window watched for this clipper and the watch's token for it (owner's lock).
    xcb_window_t watchedWindow = 0;
    std::uint64_t watchToken = 0;
};

class CSurface final : public IDirectDrawSurface7 {
public:
    // The screen, drawn on with `blitter`.
    CSurface(CDirectDraw* owner, std::unique_ptr<CBlitter> blitter);
    // Client memory of `description`'s size and format, laid out as `layout`; `memory` is
    // taken over. With `video`, the surface goes through the server's XVideo adaptor, and its
    // memory is the image's when the image is shared (XvImage.h).
    CSurface(CDirectDraw* owner, const DDSURFACEDESC2& description, const CSurfaceLayout& layout,
             std::uint8_t* memory, std::unique_ptr<CVideoImage> video);

    ULONG Release() override;
    HRESULT Blt(LPRECT destination, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags,
                LPDDBLTFX effects) override;
    HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 description, DWORD flags, HANDLE event) override;
    HRESULT Restore() override;
    HRESULT SetClipper(IDirectDrawClipper* clipper) override;
    HRESULT Unlock(LPRECT rect) override;

private:
    ~CSurface();
    bool Primary() const { return memory == nullptr; }
    // The source rectangle of a blit from this (off-screen) surface.
    bool Picture(const RECT& rect, CSourcePicture* picture) const;
    // Under the owner's lock, the surface unlocked: an image of an earlier connection (one that
    // broke, or the parent's after fork) is left, its picture moved into memory of this
    // process's own, and the connection the display has now is asked for a new one. False when
    // there was no memory to move the picture to; the old image's memory then stays.
    bool RenewVideo(CXcbDisplay& display);
    // Under the owner's lock: gives the image up, moving the picture out of it first; the
    // surface is in software from then on. False, with the image kept, when there was no
    // memory to move the picture to.
    bool LeaveVideo(CXcbDisplay& display);

    std::atomic<ULONG> references{1};
    CDirectDraw* owner;
    CClipper* clipper = nullptr;
    DDSURFACEDESC2 description{};
    CSurfaceLayout layout;
    std::uint8_t* memory = nullptr;
    std::atomic<bool> locked{false};
    std::unique_ptr<CBlitter> blitter;
    std::unique_ptr<CVideoImage> video; // an off-screen surface on the XVideo path
    bool memoryIsVideo = false;         // `memory` is video's image, not ours to free
};

} // namespace kivplat

#endif
