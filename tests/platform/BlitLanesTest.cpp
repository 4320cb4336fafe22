// SPDX-License-Identifier: MIT
// However many lanes of the worker pool a blit's scaling and conversion is shared among, the
// window receives the same bytes: every source format, scaled up and down and unscaled, odd
// sizes, odd source rectangles and the chroma a surface of odd size has no room for. Pictures
// are noise, so that a row or a chroma sample taken from the wrong place shows; the window is
// read back raw.
#include "PlatformTest.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace kivtest;

namespace {

// Noise over every byte the surface holds (rows to the pitch, the chroma planes of YV12).
HRESULT WriteNoise(IDirectDrawSurface7* surface, CTestFormat format, DWORD height,
                   std::uint32_t seed) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    const HRESULT locked = surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (locked != DD_OK)
        return locked;
    std::size_t bytes = std::size_t(d.lPitch) * height;
    if (format == CTestFormat::kYV12)
        bytes += std::size_t(d.lPitch / 2) * (height / 2) * 2;
    std::mt19937 random(seed);
    auto* memory = static_cast<std::uint8_t*>(d.lpSurface);
    for (std::size_t i = 0; i < bytes; ++i)
        memory[i] = std::uint8_t(random());
    return surface->Unlock(nullptr);
}

// The window's pixels as the server holds them once the blits have returned.
std::vector<std::uint8_t> WindowBytes(const char* display, std::uint32_t window, int width,
                                      int height) {
    std::vector<std::uint8_t> bytes;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(width),
                          std::uint16_t(height), ~0u),
            nullptr);
        if (image) {
            const std::uint8_t* data = xcb_get_image_data(image);
            bytes.assign(data, data + xcb_get_image_data_length(image));
            std::free(image);
        }
    }
    xcb_disconnect(c);
    return bytes;
}

struct CLanesCase {
    CTestFormat format;
    int surfaceWidth, surfaceHeight;
    RECT source; // all zero: the whole surface
    int windowWidth, windowHeight;
    const char* what;
};

const CLanesCase kLanesCases[] = {
    {CTestFormat::kYV12, 1920, 1080, {}, 1280, 720, "1080p to 720p"},
    {CTestFormat::kYV12, 853, 481, {}, 1003, 601, "odd, up"},
    {CTestFormat::kYV12, 853, 481, {}, 853, 481, "odd, unscaled, chroma filled in"},
    {CTestFormat::kYV12, 640, 360, {3, 5, 611, 352}, 301, 157, "odd source rectangle, down"},
    {CTestFormat::kYV12, 640, 480, {}, 480, 360, "three quarters, done whole"},
    {CTestFormat::kYUY2, 1920, 1080, {}, 1280, 720, "1080p to 720p"},
    {CTestFormat::kYUY2, 321, 241, {}, 400, 300, "odd width, last Cr filled in, up"},
    {CTestFormat::kYUY2, 320, 240, {}, 320, 240, "unscaled"},
    {CTestFormat::kYUY2, 321, 241, {}, 321, 241, "odd, unscaled"},
    {CTestFormat::kRgbMasks, 1920, 1080, {}, 1280, 720, "1080p to 720p"},
    {CTestFormat::kRgbMasks, 301, 157, {}, 640, 480, "odd, up"},
    {CTestFormat::kRgbMasks, 640, 360, {}, 320, 180, "halved"},
    {CTestFormat::kBgrMasks, 301, 157, {}, 301, 157, "unscaled, reordered"},
    {CTestFormat::kBgrMasks, 640, 360, {1, 1, 640, 359}, 1000, 563, "reordered, up"},
};

class CBlitLanesTest : public CDirectDrawTest, public ::testing::WithParamInterface<CLanesCase> {
protected:
    void TearDown() override {
        kivplat::SetBlitLanes(0);
        CDirectDrawTest::TearDown();
    }
};

TEST_P(CBlitLanesTest, EveryLaneCountDrawsTheSameBytes) {
    const CLanesCase& c = GetParam();
    CX11TestWindow window(0, 0, c.windowWidth, c.windowHeight);
    ASSERT_TRUE(window.Valid());
    BindTo(window.Handle());
    offscreen = CreateOffscreen(c.format, DWORD(c.surfaceWidth), DWORD(c.surfaceHeight));
    ASSERT_NE(nullptr, offscreen);
    ASSERT_EQ(DD_OK, WriteNoise(offscreen, c.format, DWORD(c.surfaceHeight), 17));
    RECT destination = WindowRect(window.Handle());
    RECT source = c.source;
    RECT* sourceRect = source.right ? &source : nullptr;

    std::vector<std::uint8_t> oneLane;
    for (int lanes : {1, 2, 3, 8}) {
        kivplat::SetBlitLanes(lanes);
        ASSERT_EQ(DD_OK, primary->Blt(&destination, offscreen, sourceRect, DDBLT_WAIT, nullptr));
        const std::vector<std::uint8_t> seen =
            WindowBytes(nullptr, window.Id(), c.windowWidth, c.windowHeight);
        ASSERT_FALSE(seen.empty());
        if (lanes == 1) {
            oneLane = seen;
            continue;
        }
        ASSERT_EQ(oneLane.size(), seen.size());
        const auto differs = std::mismatch(seen.begin(), seen.end(), oneLane.begin());
        EXPECT_TRUE(differs.first == seen.end())
            << Name(c.format) << " " << c.what << ": " << lanes << " lanes differ from one at byte "
            << (differs.first - seen.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CBlitLanesTest, ::testing::ValuesIn(kLanesCases),
                         [](const ::testing::TestParamInfo<CLanesCase>& info) {
                             return std::string(Name(info.param.format)) + "_" +
                                    std::to_string(info.index);
                         });

// A 16-bit screen, where the conversion goes on from ARGB to RGB565 band by band.
TEST(CBlitLanesLayoutTest, SixteenBitWindowGetsTheSameBytes) {
    CPrivateXvfb server(-1, 800, 600, 16);
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    const std::string name = server.Name();
    void* object = nullptr;
    {
        CDisplayOverride display(name);
        ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr));
    }
    auto* directDraw = static_cast<IDirectDraw7*>(object);
    CX11TestWindow window(0, 0, 401, 233, 0x000000, true, name.c_str());
    ASSERT_TRUE(window.Valid());
    DDSURFACEDESC2 d = PrimaryDescription();
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    IDirectDrawSurface7* offscreen = nullptr;
    ASSERT_EQ(DD_OK, directDraw->CreateSurface(&d, &primary, nullptr));
    ASSERT_EQ(DD_OK, directDraw->CreateClipper(0, &clipper, nullptr));
    ASSERT_EQ(DD_OK, clipper->SetHWnd(0, window.Handle()));
    ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
    d = OffscreenDescription(CTestFormat::kYV12, 640, 360);
    ASSERT_EQ(DD_OK, directDraw->CreateSurface(&d, &offscreen, nullptr));
    ASSERT_EQ(DD_OK, WriteNoise(offscreen, CTestFormat::kYV12, 360, 5));
    RECT destination{0, 0, 401, 233};
    std::vector<std::uint8_t> oneLane;
    for (int lanes : {1, 4}) {
        kivplat::SetBlitLanes(lanes);
        EXPECT_EQ(DD_OK, primary->Blt(&destination, offscreen, nullptr, DDBLT_WAIT, nullptr));
        const std::vector<std::uint8_t> seen = WindowBytes(name.c_str(), window.Id(), 401, 233);
        EXPECT_GE(seen.size(), std::size_t(401) * 233 * 2);
        if (lanes == 1)
            oneLane = seen;
        else
            EXPECT_TRUE(seen == oneLane) << "four lanes differ from one";
    }
    kivplat::SetBlitLanes(0);
    offscreen->Release();
    primary->SetClipper(nullptr);
    primary->Release();
    clipper->Release();
    directDraw->Release();
}

} // namespace
