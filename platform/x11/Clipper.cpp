// SPDX-License-Identifier: MIT
// The clipper: the window a primary surface's pictures go to, bound on the connection its
// DirectDraw object has when SetHWnd is called, and watched by the window calls meanwhile.
#include "CallJournal.h"
#include "DirectDrawObjects.h"
#include "ServerResource.h"
#include "WindowCalls.h"

namespace kivplat {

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
    if (!window || !generation || !OnLiveConnection(display, generation))
        return 0;
    return window;
}

} // namespace kivplat
