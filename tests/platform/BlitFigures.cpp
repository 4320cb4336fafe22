// SPDX-License-Identifier: MIT
// Prints what one blit of the X11 layer costs: a 1080p picture into a 1280x720 window, per
// format, over MIT-SHM (and, in the test build of the layer, over plain puts), beside libyuv's
// own 1080p I420-to-ARGB kernel measured in the same run as the reference; and what a call
// that needs no server costs (a Lock and Unlock pair). Built against the layer as the library
// ships it and against its test build, which records every call in its journal. Figures only;
// nothing is asserted.
#include "PlatformTest.h"

#include <libyuv.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace kivtest;

namespace {

double MillisecondsPer(int runs, const std::function<void()>& work) {
    work();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

} // namespace

int main() {
    if (!EnsureDisplay()) {
        std::printf("no X display\n");
        return 1;
    }
    const int runs = 100;
    std::vector<std::uint8_t> y(1920 * 1080, 100), u(960 * 540, 90), v(960 * 540, 200);
    std::vector<std::uint8_t> argb(1920 * 1080 * 4);
    const double reference = MillisecondsPer(runs, [&] {
        libyuv::I420ToARGB(y.data(), 1920, u.data(), 960, v.data(), 960, argb.data(), 1920 * 4,
                           1920, 1080);
    });
#if KIVPLAT_TEST_CONTROL
    std::printf("layer: test build (journal and fault plan)\n");
#else
    std::printf("layer: as the library ships it\n");
#endif
    std::printf("reference: libyuv I420ToARGB 1080p %.3f ms\n", reference);

    CX11TestWindow window(0, 0, 1280, 720);
    if (!window.Valid())
        return 1;
#if KIVPLAT_TEST_CONTROL
    const bool transports[] = {true, false};
#else
    const bool transports[] = {true}; // the shipped layer uses MIT-SHM wherever it can
#endif
    for (bool sharedMemory : transports) {
        for (CTestFormat format : {CTestFormat::kYV12, CTestFormat::kYUY2, CTestFormat::kRgbMasks}) {
#if KIVPLAT_TEST_CONTROL
            kivplat::AllowSharedMemory(sharedMemory);
#endif
            void* object = nullptr;
            if (DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr) != DD_OK)
                return 1;
            auto* directDraw = static_cast<IDirectDraw7*>(object);
            directDraw->SetCooperativeLevel(window.Handle(), DDSCL_NORMAL);
            DDSURFACEDESC2 d = PrimaryDescription();
            IDirectDrawSurface7* primary = nullptr;
            IDirectDrawSurface7* offscreen = nullptr;
            IDirectDrawClipper* clipper = nullptr;
            directDraw->CreateSurface(&d, &primary, nullptr);
            directDraw->CreateClipper(0, &clipper, nullptr);
            clipper->SetHWnd(0, window.Handle());
            primary->SetClipper(clipper);
            d = OffscreenDescription(format, 1920, 1080);
            directDraw->CreateSurface(&d, &offscreen, nullptr);
            WriteQuadrants(offscreen, format, kQuadrants);
            RECT destination{0, 0, 1280, 720};
            HRESULT result = DD_OK;
            const double blit = MillisecondsPer(runs, [&] {
                result = primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr);
            });
            std::printf("%-5s 1080p -> 1280x720 %-5s: %.3f ms per blit (%.2f x reference)%s\n",
                        Name(format), sharedMemory ? "shm" : "plain", blit, blit / reference,
                        result == DD_OK ? "" : " FAILED");
            if (format == CTestFormat::kYV12 && sharedMemory) {
                DDSURFACEDESC2 locked{};
                locked.dwSize = sizeof locked;
                const double pair = MillisecondsPer(100 * runs, [&] {
                    if (offscreen->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY,
                                        nullptr) == DD_OK)
                        offscreen->Unlock(nullptr);
                });
                std::printf("Lock and Unlock: %.2f us per pair\n", pair * 1000);
            }
            offscreen->Release();
            primary->SetClipper(nullptr);
            primary->Release();
            clipper->Release();
            directDraw->Release();
        }
    }
    return 0;
}
