// Prints what one blit of the X11 layer costs: a 1080p picture into a 1280x720 window, per
// format, over MIT-SHM and over plain puts, beside libyuv's own 1080p I420-to-ARGB kernel
// measured in the same run as the reference. Figures only; nothing is asserted.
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
    std::printf("reference: libyuv I420ToARGB 1080p %.3f ms\n", reference);

    CX11TestWindow window(0, 0, 1280, 720);
    if (!window.Valid())
        return 1;
    for (bool sharedMemory : {true, false}) {
        for (CTestFormat format : {CTestFormat::kYV12, CTestFormat::kYUY2, CTestFormat::kRgbMasks}) {
            kivplat::AllowSharedMemory(sharedMemory);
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
            offscreen->Release();
            primary->SetClipper(nullptr);
            primary->Release();
            clipper->Release();
            directDraw->Release();
        }
    }
    kivplat::JournalClear();
    return 0;
}
