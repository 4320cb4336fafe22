// SPDX-License-Identifier: MIT
#include "DDrawPresenter.h"

#include <cstring>

namespace {

void ZeroDesc(DDSURFACEDESC2* description)
{
    std::memset(description, 0, sizeof(*description));
    description->dwSize = sizeof(DDSURFACEDESC2);
}

} // namespace

CDDrawPresenter::~CDDrawPresenter() { Release(); }

HRESULT CDDrawPresenter::Setup(HWND newWindow, DDSURFACEDESC2* surfaceDesc, CopyRoutine routine)
{
    Release();

    HRESULT result = DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&directDraw),
                                        IID_IDirectDraw7, nullptr);
    if (result != DD_OK) {
        // A failing create may still have written its out parameter.
        directDraw = nullptr;
        return result;
    }

    result = directDraw->SetCooperativeLevel(newWindow, DDSCL_NORMAL);
    if (result == DD_OK) {
        DDSURFACEDESC2 primaryDesc;
        ZeroDesc(&primaryDesc);
        primaryDesc.dwFlags = DDSD_CAPS;
        primaryDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        result = directDraw->CreateSurface(&primaryDesc, &primarySurface, nullptr);
        if (result != DD_OK)
            primarySurface = nullptr;
    }
    if (result == DD_OK) {
        result = directDraw->CreateClipper(0, &clipper, nullptr);
        if (result != DD_OK)
            clipper = nullptr;
    }
    if (result == DD_OK)
        result = clipper->SetHWnd(0, newWindow);
    if (result == DD_OK) {
        // Without the clipper the blit would still land, only unclipped: not worth failing for.
        primarySurface->SetClipper(clipper);
        result = directDraw->CreateSurface(surfaceDesc, &offscreenSurface, nullptr);
        if (result != DD_OK)
            offscreenSurface = nullptr;
    }
    if (result != DD_OK) {
        Release();
        return result;
    }

    window = newWindow;
    width = surfaceDesc->dwWidth;
    height = surfaceDesc->dwHeight;
    copyRoutine = routine;
    return DD_OK;
}

HRESULT CDDrawPresenter::Present(const PlaneSet* planes)
{
    if (copyRoutine == nullptr || offscreenSurface == nullptr || width == 0 || height == 0)
        return E_INVALIDARG;

    DDSURFACEDESC2 locked;
    ZeroDesc(&locked);
    const HRESULT lockResult =
        offscreenSurface->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (lockResult != DD_OK) {
        if (lockResult == DDERR_SURFACELOST)
            RestoreSurfaces();
        return lockResult;
    }

    // The locked description, not our fields, says what the memory holds.
    copyRoutine(static_cast<std::uint8_t*>(locked.lpSurface), planes, locked.dwWidth,
                locked.dwHeight, locked.lPitch);
    offscreenSurface->Unlock(nullptr);

    RECT source = {0, 0, static_cast<LONG>(locked.dwWidth), static_cast<LONG>(locked.dwHeight)};
    RECT destination;
    // Asked for every picture, so a moved or resized window is followed without notice. A
    // window that is gone has no rectangle to draw into: the picture is dropped.
    if (!GetWindowRect(window, &destination))
        return DD_OK;

    // DDBLT_WAIT has DirectDraw wait for the blitter itself, so a busy answer is rare and
    // brief; it is asked again at once, but a display that never stops answering busy must not
    // hold the host's thread for good.
    HRESULT blitResult;
    int tries = 0;
    do {
        blitResult = primarySurface->Blt(&destination, offscreenSurface, &source, DDBLT_WAIT,
                                         nullptr);
    } while (blitResult == DDERR_WASSTILLDRAWING && ++tries < kBusyBlitTries);
    if (blitResult == DD_OK)
        blitPending = true;
    else if (blitResult == DDERR_SURFACELOST)
        RestoreSurfaces();
    return DD_OK;
}

void CDDrawPresenter::RestoreSurfaces()
{
    primarySurface->Restore();
    offscreenSurface->Restore();
}

void CDDrawPresenter::AwaitLastBlit()
{
    if (!blitPending)
        return;
    blitPending = false;
    // A lock of the surface a blit draws onto is granted once the blit is done: DirectDraw
    // answers busy until then, and a display that blits on a command thread (Wine's) finishes
    // its queued work, the blit and its presentation on the window, before it grants one. The
    // lock reads and writes nothing. GetBltStatus would be the direct question, but Wine
    // answers it "done" at once. A display that cannot lock its primary has its blits on the
    // screen at return, and refuses at once.
    DDSURFACEDESC2 locked;
    for (int tries = 0; tries < kLastBlitTries; ++tries) {
        ZeroDesc(&locked);
        const HRESULT result =
            primarySurface->Lock(nullptr, &locked, DDLOCK_READONLY | DDLOCK_NOSYSLOCK, nullptr);
        if (result == DD_OK) {
            primarySurface->Unlock(nullptr);
            return;
        }
        if (result != DDERR_WASSTILLDRAWING)
            return;
        Sleep(1);
    }
}

void CDDrawPresenter::ClearWindow()
{
    if (window == nullptr)
        return;
    // A handle is only a number: once the display the presenter was set up on has gone, the
    // same number may name someone else's window on the display that replaced it. Paint only
    // while the clipper still clips to the window, which it stops doing then.
    HWND clipped = nullptr;
    if (clipper->GetHWnd(&clipped) != DD_OK || clipped != window)
        return;
    if (!IsWindow(window))
        return;
    AwaitLastBlit();
    RECT client = {0, 0, 0, 0};
    GetClientRect(window, &client);
    InvalidateRect(window, &client, TRUE);
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return;
    HBRUSH brush = CreateSolidBrush(kBackgroundColour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

void CDDrawPresenter::Release()
{
    window = nullptr;
    width = 0;
    height = 0;
    copyRoutine = nullptr;
    blitPending = false;
    if (clipper != nullptr) {
        clipper->Release();
        clipper = nullptr;
    }
    if (primarySurface != nullptr) {
        primarySurface->SetClipper(nullptr);
        primarySurface->Release();
        primarySurface = nullptr;
    }
    if (offscreenSurface != nullptr) {
        offscreenSurface->SetClipper(nullptr);
        offscreenSurface->Release();
        offscreenSurface = nullptr;
    }
    if (directDraw != nullptr) {
        directDraw->Release();
        directDraw = nullptr;
    }
}
