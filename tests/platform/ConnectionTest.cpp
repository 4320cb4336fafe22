// SPDX-License-Identifier: MIT
// A display server that dies under the layer: calls fail, nothing ends the process, Restore
// tries again only now and then, and reconnects once a server is back; a window bound on the
// old server is not the new server's.
#include "PlatformTest.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace kivtest;

namespace {

struct CObjects {
    IDirectDraw7* directDraw = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    IDirectDrawSurface7* offscreen = nullptr;
    ~CObjects() {
        if (offscreen)
            offscreen->Release();
        if (primary)
            primary->Release();
        if (clipper)
            clipper->Release();
        if (directDraw)
            directDraw->Release();
    }
};

// Restore until it reconnects, as a renderer's pictures would: attempts are spaced out, so the
// first few may not even try.
HRESULT RestoreWithin(IDirectDrawSurface7* surface, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    HRESULT result;
    while (FAILED(result = surface->Restore()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return result;
}

TEST(CConnectionTest, KilledServerReportsLostSurfacesAndRestoreReconnects) {
    CPrivateXvfb server;
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    const std::string name = server.Name();
    kivplat::ClearFaults();

    CObjects o;
    {
        CDisplayOverride display(name);
        void* object = nullptr;
        ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr));
        o.directDraw = static_cast<IDirectDraw7*>(object);
    }
    auto window = std::make_unique<CX11TestWindow>(10, 10, 64, 48, 0x000000, true, name.c_str());
    ASSERT_TRUE(window->Valid());
    const std::uint32_t oldId = window->Id();
    ASSERT_EQ(DD_OK, o.directDraw->SetCooperativeLevel(window->Handle(), DDSCL_NORMAL));
    DDSURFACEDESC2 d = PrimaryDescription();
    ASSERT_EQ(DD_OK, o.directDraw->CreateSurface(&d, &o.primary, nullptr));
    ASSERT_EQ(DD_OK, o.directDraw->CreateClipper(0, &o.clipper, nullptr));
    ASSERT_EQ(DD_OK, o.clipper->SetHWnd(0, window->Handle()));
    ASSERT_EQ(DD_OK, o.primary->SetClipper(o.clipper));
    d = OffscreenDescription(CTestFormat::kYV12, 32, 16);
    ASSERT_EQ(DD_OK, o.directDraw->CreateSurface(&d, &o.offscreen, nullptr));
    ASSERT_EQ(DD_OK, WriteQuadrants(o.offscreen, CTestFormat::kYV12, kQuadrants));
    RECT destination{10, 10, 74, 58};
    ASSERT_EQ(DD_OK, o.primary->Blt(&destination, o.offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(*window, 0, 0, 64, 48, kQuadrants, "before the server died");
    HWND bound = nullptr;
    ASSERT_EQ(DD_OK, o.clipper->GetHWnd(&bound));
    EXPECT_EQ(window->Handle(), bound);

    server.Kill();
    // Two blits in a row: the first may be the one that meets the closed socket.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(DDERR_SURFACELOST,
                  o.primary->Blt(&destination, o.offscreen, nullptr, DDBLT_WAIT, nullptr));
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    EXPECT_EQ(DDERR_SURFACELOST, o.offscreen->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr));
    ASSERT_EQ(DD_OK, o.clipper->GetHWnd(&bound));
    EXPECT_EQ(nullptr, bound) << "the window went with its server";

    // Restore asks a server at once, then not again for a while, however often it is called.
    const int attemptsBefore = kivplat::ConnectAttempts();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FAILED(o.primary->Restore())) << "no server to reconnect to";
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(FAILED(o.offscreen->Restore()));
        EXPECT_TRUE(FAILED(o.primary->Restore()));
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    const int attempts = kivplat::ConnectAttempts() - attemptsBefore;
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, 1 + spent / std::chrono::milliseconds(250))
        << "attempts to reconnect at most every 250 ms";
    EXPECT_EQ(DDERR_SURFACELOST, o.offscreen->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr));
    window.reset(); // its connection is dead too; it must go quietly

    CPrivateXvfb again(server.Number());
    if (!again.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started again on " << name);
    ASSERT_EQ(DD_OK, RestoreWithin(o.primary, std::chrono::seconds(3)));
    EXPECT_EQ(DD_OK, o.offscreen->Restore());
    ASSERT_EQ(DD_OK, WriteQuadrants(o.offscreen, CTestFormat::kYV12, kQuadrants));
    CX11TestWindow fresh(10, 10, 64, 48, 0xFF00FF, true, name.c_str());
    ASSERT_TRUE(fresh.Valid());
    if (fresh.Id() == oldId) {
        // The same id on the new server is another window: the old binding does not reach it.
        EXPECT_EQ(DDERR_NOCLIPLIST,
                  o.primary->Blt(&destination, o.offscreen, nullptr, DDBLT_WAIT, nullptr));
        EXPECT_TRUE(Near(fresh.PixelAt(32, 24), 255, 0, 255, 0))
            << ToString(fresh.PixelAt(32, 24));
    }
    ASSERT_EQ(DD_OK, o.clipper->GetHWnd(&bound));
    EXPECT_EQ(nullptr, bound) << "bound on the old server, the clipper clips to nothing here";
    ASSERT_EQ(DD_OK, o.clipper->SetHWnd(0, fresh.Handle()));
    ASSERT_EQ(DD_OK, o.primary->Blt(&destination, o.offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(fresh, 0, 0, 64, 48, kQuadrants, "on the new server");
}

} // namespace
