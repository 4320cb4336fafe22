// SPDX-License-Identifier: MIT
// What a long run of random renderer lives costs in memory: rounds of the kinds of calls a
// player's random sequences make (sizes and formats changing, windows made and destroyed,
// failing Inits, pictures), with the process's committed private memory, its heap's busy
// bytes and its handles printed every 100 rounds.
//
//   kiv_wine_memory.exe renderer [ROUNDS [WINDOW_EVERY]]   through the DLL, as a host calls it
//   kiv_wine_memory.exe ddraw [ROUNDS [WINDOW_EVERY]]      the same DirectDraw calls made
//                                    directly, without the DLL, in the order the renderer
//                                    makes them
// A new window (of a random size, up to 1280 x 720) every WINDOW_EVERY rounds, 10 by default.
//
// Prints "round N: private K KB, paged P KB, heap H KB, handles C" lines and nothing else; the figures are
// for reading, the program checks nothing.
#include "ProcessHeapFigures.h"
#include "ProcessHoldings.h"
#include "Render.h"
#include "WineScreen.h"

#include <ddraw.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace kivtest;

namespace {

// A small deterministic generator, so that both modes make the same sequence.
class Random {
public:
    std::uint32_t Next(std::uint32_t bound)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }

private:
    std::uint32_t state = 12345;
};

struct Size {
    int width, height;
};

const Size kSizes[] = {{64, 48},   {320, 240},  {352, 288}, {640, 480}, {720, 576},
                       {1280, 720}, {1920, 1080}, {33, 17},  {854, 480}, {176, 144}};

struct Step {
    bool newWindow;
    Size window;
    Size picture;
    int format;
    bool failing; // an Init the renderer refuses before any display call
    int pictures;
    int twist;    // what else the round does, as random sequences do (Twist below)
};

// Besides one plain renderer life: a second renderer on the same window alive at the same
// time, an Init on a handle that names no window (null, or one just destroyed), pictures after
// the window is destroyed, a renderer deleted without UnInit, and UnInit then Init again with
// another size and format.
// Or the whole life on a thread of its own that ends after it, as a player with one thread per
// window has it.
enum Twist { kPlain, kSecondRenderer, kNullWindow, kGoneWindow, kWindowDestroyedFirst,
             kNoUnInit, kInitAgain, kOnAThread, kTwists };

Step NextStep(Random& random, int round, int windowEvery)
{
    Step s{};
    s.newWindow = round % windowEvery == 0;
    s.window = Size{static_cast<int>(100 + random.Next(1180)),
                    static_cast<int>(80 + random.Next(640))};
    s.picture = kSizes[random.Next(sizeof kSizes / sizeof kSizes[0])];
    s.format = static_cast<int>(random.Next(4));
    s.failing = random.Next(10) == 0;
    s.pictures = static_cast<int>(1 + random.Next(3));
    s.twist = static_cast<int>(random.Next(kTwists));
    return s;
}

std::size_t PictureBytes(int format, Size s)
{
    const std::size_t w = static_cast<std::size_t>(s.width), h = static_cast<std::size_t>(s.height);
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
    case PIXFMT_RGB: return 3 * w * h;
    case PIXFMT_YUY2: return 4 * cw * h;
    default: return w * h + 2 * cw * ch;
    }
}

void Show(CRender& render, const Step& s, int format, std::vector<std::uint8_t>& picture)
{
    picture.assign(PictureBytes(format, s.picture), 0x80);
    for (int i = 0; i < s.pictures; ++i) {
        render.InputData(picture.data(), static_cast<unsigned>(picture.size()), nullptr);
        PumpMessages(5);
    }
}

// Returns the window to use from now on: a round that destroys it makes another.
HWND RendererRound(HWND window, const Step& s, std::vector<std::uint8_t>& picture)
{
    const auto code = static_cast<enuPixFmt>(s.format);
    std::unique_ptr<CRender> render(new CRender);
    if (s.failing) {
        render->Init(window, s.picture.width, s.picture.height, static_cast<enuPixFmt>(7));
        render->Init(window, 0, s.picture.height, code);
    }
    HWND target = window;
    if (s.twist == kNullWindow)
        target = nullptr;
    HWND gone = nullptr;
    if (s.twist == kGoneWindow) {
        gone = CreateTopWindow(10, 10, 64, 48);
        DestroyWindow(gone);
        target = gone;
    }
    if (render->Init(target, s.picture.width, s.picture.height, code) != 0)
        return window;
    std::unique_ptr<CRender> second;
    if (s.twist == kSecondRenderer) {
        second.reset(new CRender);
        if (second->Init(window, 320, 240, PIXFMT_YUY2) == 0)
            Show(*second, s, PIXFMT_YUY2, picture);
    }
    Show(*render, s, s.format, picture);
    if (s.twist == kWindowDestroyedFirst) {
        DestroyWindow(window);
        Show(*render, s, s.format, picture);
        render->UnInit();
        window = CreateTopWindow(20, 20, s.window.width, s.window.height);
        PumpMessages(10);
        return window;
    }
    if (s.twist == kNoUnInit)
        return window;
    render->UnInit();
    if (s.twist == kInitAgain) {
        const int other = (s.format + 1) % 4;
        const Size size = kSizes[(s.picture.width + s.picture.height) % 10];
        if (render->Init(window, size.width, size.height, static_cast<enuPixFmt>(other)) == 0) {
            Step again = s;
            again.picture = size;
            Show(*render, again, other, picture);
            render->UnInit();
        }
    }
    return window;
}

void FillDescription(DDSURFACEDESC2* d, int format, Size s)
{
    std::memset(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
    d->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    d->dwWidth = static_cast<DWORD>(s.width);
    d->dwHeight = static_cast<DWORD>(s.height);
    d->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    d->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    if (format == PIXFMT_RGB) {
        d->ddpfPixelFormat.dwFlags = DDPF_RGB;
        d->ddpfPixelFormat.dwRGBBitCount = 32;
        d->ddpfPixelFormat.dwRBitMask = 0x00FF0000;
        d->ddpfPixelFormat.dwGBitMask = 0x0000FF00;
        d->ddpfPixelFormat.dwBBitMask = 0x000000FF;
    } else {
        d->ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
        d->ddpfPixelFormat.dwFourCC = format == PIXFMT_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2')
                                                            : MAKEFOURCC('Y', 'V', '1', '2');
        d->ddpfPixelFormat.dwYUVBitCount = 8;
    }
}

// The renderer's calls for one life, made directly: Setup, pictures, the last-blit lock and
// the paint of UnInit, Release. A failing Init makes no display call, so has nothing here.
void DirectDrawRound(HWND window, const Step& s)
{
    IDirectDraw7* directDraw = nullptr;
    if (DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7,
                           nullptr) != DD_OK)
        return;
    directDraw->SetCooperativeLevel(window, DDSCL_NORMAL);
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* offscreen = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    if (directDraw->CreateSurface(&d, &primary, nullptr) == DD_OK &&
        directDraw->CreateClipper(0, &clipper, nullptr) == DD_OK &&
        clipper->SetHWnd(0, window) == DD_OK) {
        primary->SetClipper(clipper);
        FillDescription(&d, s.format, s.picture);
        if (directDraw->CreateSurface(&d, &offscreen, nullptr) == DD_OK) {
            for (int i = 0; i < s.pictures; ++i) {
                DDSURFACEDESC2 locked;
                std::memset(&locked, 0, sizeof locked);
                locked.dwSize = sizeof locked;
                if (offscreen->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) !=
                    DD_OK)
                    continue;
                std::memset(locked.lpSurface, 0x80,
                            static_cast<std::size_t>(locked.lPitch) * s.picture.height);
                offscreen->Unlock(nullptr);
                RECT source{0, 0, s.picture.width, s.picture.height};
                RECT target;
                GetWindowRect(window, &target);
                primary->Blt(&target, offscreen, &source, DDBLT_WAIT, nullptr);
                PumpMessages(5);
            }
            DDSURFACEDESC2 locked;
            std::memset(&locked, 0, sizeof locked);
            locked.dwSize = sizeof locked;
            if (primary->Lock(nullptr, &locked, DDLOCK_READONLY | DDLOCK_NOSYSLOCK, nullptr) ==
                DD_OK)
                primary->Unlock(nullptr);
        }
    }
    PaintWindow(window, kClearColour);
    if (clipper != nullptr)
        clipper->Release();
    if (primary != nullptr) {
        primary->SetClipper(nullptr);
        primary->Release();
    }
    if (offscreen != nullptr) {
        offscreen->SetClipper(nullptr);
        offscreen->Release();
    }
    directDraw->Release();
}

// "private" is the committed private pages of the address space's walk; "paged" is the
// system's own figure for the process (GetProcessMemoryInfo's PagefileUsage, which under Wine
// also counts what the Unix side of the process maps: its libraries' threads and heaps).
struct Work {
    bool direct;
    HWND window;
    Step step;
    std::vector<std::uint8_t>* picture;
};

DWORD WINAPI WorkOnThread(void* argument)
{
    auto* w = static_cast<Work*>(argument);
    Step plain = w->step;
    plain.twist = kPlain;
    if (w->direct)
        DirectDrawRound(w->window, plain);
    else
        RendererRound(w->window, plain, *w->picture);
    return 0;
}

void Print(int round, const CHoldingsReader& reader)
{
    Holdings now;
    reader.Read(&now);
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    K32GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof(counters));
    std::printf("round %d: private %llu KB, paged %llu KB, heap %llu KB, handles %ld\n", round,
                static_cast<unsigned long long>(now.privateBytes / 1024),
                static_cast<unsigned long long>(counters.PagefileUsage / 1024),
                static_cast<unsigned long long>(SettledProcessHeapBusyBytes() / 1024),
                now.handles);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const bool direct = argc > 1 && std::strcmp(argv[1], "ddraw") == 0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int windowEvery = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    CHoldingsReader reader;
    if (!reader.Usable()) {
        std::printf("cannot read the process's holdings\n");
        return 1;
    }
    ShowBackdrop();
    Random random;
    HWND window = nullptr;
    std::vector<std::uint8_t> picture;
    Print(0, reader);
    for (int round = 1; round <= rounds; ++round) {
        const Step s = NextStep(random, round - 1, windowEvery);
        if (s.newWindow || window == nullptr) {
            if (window != nullptr)
                DestroyWindow(window);
            window = CreateTopWindow(static_cast<int>(random.Next(400)),
                                     static_cast<int>(random.Next(300)), s.window.width,
                                     s.window.height);
            PumpMessages(10);
        }
        if (s.twist == kOnAThread) {
            Work work{direct, window, s, &picture};
            HANDLE thread = CreateThread(nullptr, 0, WorkOnThread, &work, 0, nullptr);
            if (thread != nullptr) {
                while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) !=
                       WAIT_OBJECT_0)
                    PumpMessages(1);
                CloseHandle(thread);
            }
        } else if (direct) {
            DirectDrawRound(window, s);
        } else {
            window = RendererRound(window, s, picture);
        }
        if (round % 100 == 0)
            Print(round, reader);
    }
    DestroyWindow(window);
    return 0;
}
