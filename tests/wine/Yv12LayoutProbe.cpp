// SPDX-License-Identifier: MIT
// What a display makes of a YV12 off-screen surface, asked without the renderer: for each size
// given, the layout the locked surface reports, then a picture written in DirectDraw's YV12
// layout (Y, then V at pitch * height, then U after it, chroma rows pitch / 2 apart) with each
// plane in its own flat value, blitted onto a window at its own size and read back row by row
// from the screen. A display that reads the layout as written shows one colour in every row.
//
//   kiv_yv12_probe.exe [WIDTHxHEIGHT ...]
//
// Prints one line per size with the locked description and every run of rows in one colour.
#include "WineScreen.h"

#include <ddraw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kivtest;

namespace {

struct Size {
    int width, height;
    int surfaceHeight; // the surface's own height, at least `height`
};

// Flat samples of RGB(40, 200, 200) in BT.601 full range.
constexpr std::uint8_t kY = 152, kU = 155, kV = 48;

std::string Probe(IDirectDraw7* directDraw, IDirectDrawSurface7* primary, HWND window,
                  Size size)
{
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    description.dwWidth = static_cast<DWORD>(size.width);
    description.dwHeight = static_cast<DWORD>(size.surfaceHeight);
    description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    description.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    description.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
    description.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'V', '1', '2');
    description.ddpfPixelFormat.dwYUVBitCount = 8;
    IDirectDrawSurface7* surface = nullptr;
    HRESULT hr = directDraw->CreateSurface(&description, &surface, nullptr);
    char line[512];
    if (hr != DD_OK) {
        std::snprintf(line, sizeof line, "%dx%d: CreateSurface 0x%08lx", size.width, size.height,
                      static_cast<unsigned long>(hr));
        return line;
    }
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof(locked);
    hr = surface->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (hr != DD_OK) {
        surface->Release();
        std::snprintf(line, sizeof line, "%dx%d: Lock 0x%08lx", size.width, size.height,
                      static_cast<unsigned long>(hr));
        return line;
    }
    DDSURFACEDESC2 reported{};
    reported.dwSize = sizeof(reported);
    surface->GetSurfaceDesc(&reported);
    const LONG pitch = locked.lPitch;
    const int h = size.height, w = size.width, sh = size.surfaceHeight;
    auto* bytes = static_cast<std::uint8_t*>(locked.lpSurface);
    // Every byte of the three planes as DirectDraw lays them out, padding included.
    std::memset(bytes, kY, static_cast<size_t>(pitch) * sh);
    std::memset(bytes + static_cast<size_t>(pitch) * sh, kV,
                static_cast<size_t>(pitch / 2) * (sh / 2));
    std::memset(bytes + static_cast<size_t>(pitch) * sh + static_cast<size_t>(pitch / 2) * (sh / 2),
                kU, static_cast<size_t>(pitch / 2) * (sh / 2));
    surface->Unlock(nullptr);

    RECT source{0, 0, w, h};
    RECT target{};
    GetWindowRect(window, &target);
    target.right = target.left + w;
    target.bottom = target.top + h;
    SetWindowPos(window, nullptr, target.left, target.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages(30);
    for (int i = 0; i < 6; ++i) {
        primary->Blt(&target, surface, &source, DDBLT_WAIT, nullptr);
        PumpMessages(30);
    }
    const ScreenShot shot(target);
    int written = std::snprintf(
        line, sizeof line,
        "%dx%d/%d: lock pitch %ld flags 0x%lx w %lu h %lu; desc pitch %ld flags 0x%lx;", w, h, sh,
        static_cast<long>(pitch), static_cast<unsigned long>(locked.dwFlags),
        static_cast<unsigned long>(locked.dwWidth), static_cast<unsigned long>(locked.dwHeight),
        static_cast<long>(reported.lPitch), static_cast<unsigned long>(reported.dwFlags));
    std::string out(line, static_cast<size_t>(written));
    // Rows in runs of equal colour at the row's first and middle pixel.
    int runStart = 0;
    std::string previous;
    for (int y = 0; y <= h; ++y) {
        std::string here;
        if (y < h)
            here = Describe(shot.At(target.left, target.top + y)) + "/" +
                   Describe(shot.At(target.left + w / 2, target.top + y)) + "/" +
                   Describe(shot.At(target.right - 1, target.top + y));
        if (y == h || (y > 0 && here != previous)) {
            out += " rows " + std::to_string(runStart) + "-" + std::to_string(y - 1) + " " +
                   previous;
            runStart = y;
        }
        previous = here;
    }
    surface->Release();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        Size s{};
        const int got = std::sscanf(argv[i], "%dx%d/%d", &s.width, &s.height, &s.surfaceHeight);
        if (got == 2)
            s.surfaceHeight = s.height;
        if (got >= 2)
            sizes.push_back(s);
    }
    if (sizes.empty())
        for (Size s : {Size{64, 48, 48}, Size{64, 46, 46}, Size{64, 44, 44}, Size{64, 6, 6},
                       Size{64, 4, 4}, Size{64, 2, 2}, Size{30, 48, 48}, Size{36, 48, 48},
                       Size{72, 48, 48}, Size{2, 48, 48}, Size{66, 46, 46}, Size{1, 1, 1},
                       Size{7, 5, 5}, Size{64, 46, 48}, Size{64, 6, 8}})
            sizes.push_back(s);
    ShowBackdrop();
    HWND window = CreateTopWindow(100, 100, 64, 48);
    IDirectDraw7* directDraw = nullptr;
    if (DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7,
                           nullptr) != DD_OK) {
        std::printf("no DirectDraw\n");
        return 1;
    }
    directDraw->SetCooperativeLevel(window, DDSCL_NORMAL);
    DDSURFACEDESC2 primaryDesc{};
    primaryDesc.dwSize = sizeof(primaryDesc);
    primaryDesc.dwFlags = DDSD_CAPS;
    primaryDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    directDraw->CreateSurface(&primaryDesc, &primary, nullptr);
    directDraw->CreateClipper(0, &clipper, nullptr);
    clipper->SetHWnd(0, window);
    primary->SetClipper(clipper);
    for (Size s : sizes)
        std::printf("%s\n", Probe(directDraw, primary, window, s).c_str());
    primary->SetClipper(nullptr);
    clipper->Release();
    primary->Release();
    directDraw->Release();
    DestroyWindow(window);
    return 0;
}
