// A display server that dies under the layer: calls fail, nothing ends the process, and
// Restore reconnects once a server is back.
#include "PlatformTest.h"

#include <cstdlib>
#include <string>

using namespace kivtest;

namespace {

// Points DISPLAY at another server while alive (DirectDrawCreateEx connects to DISPLAY).
class CDisplayOverride {
public:
    explicit CDisplayOverride(const std::string& name) {
        if (const char* old = std::getenv("DISPLAY")) {
            previous = old;
            hadPrevious = true;
        }
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~CDisplayOverride() {
        if (hadPrevious)
            setenv("DISPLAY", previous.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::string previous;
    bool hadPrevious = false;
};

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

TEST(CConnectionTest, KilledServerReportsLostSurfacesAndRestoreReconnects) {
    CPrivateXvfb server;
    if (!server.Started())
        GTEST_SKIP() << "Xvfb could not be started";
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

    server.Kill();
    // Two blits in a row: the first may be the one that meets the closed socket.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(DDERR_SURFACELOST,
                  o.primary->Blt(&destination, o.offscreen, nullptr, DDBLT_WAIT, nullptr));
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    EXPECT_EQ(DDERR_SURFACELOST, o.offscreen->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr));
    EXPECT_TRUE(FAILED(o.primary->Restore())) << "no server to reconnect to";
    EXPECT_EQ(DDERR_SURFACELOST, o.offscreen->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr));
    window.reset(); // its connection is dead too; it must go quietly

    CPrivateXvfb again(server.Number());
    if (!again.Started())
        GTEST_SKIP() << "Xvfb could not be started again on " << name;
    EXPECT_EQ(DD_OK, o.primary->Restore());
    EXPECT_EQ(DD_OK, o.offscreen->Restore());
    ASSERT_EQ(DD_OK, WriteQuadrants(o.offscreen, CTestFormat::kYV12, kQuadrants));
    CX11TestWindow fresh(10, 10, 64, 48, 0x000000, true, name.c_str());
    ASSERT_TRUE(fresh.Valid());
    ASSERT_EQ(DD_OK, o.clipper->SetHWnd(0, fresh.Handle()));
    ASSERT_EQ(DD_OK, o.primary->Blt(&destination, o.offscreen, nullptr, DDBLT_WAIT, nullptr));
    ExpectQuadrants(fresh, 0, 0, 64, 48, kQuadrants, "on the new server");
}

} // namespace
