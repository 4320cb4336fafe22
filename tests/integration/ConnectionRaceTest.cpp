// SPDX-License-Identifier: MIT
// A host that connects to the display itself, on a thread of its own, while its other threads
// make renderers: the renderers' connects share nothing with the host's (under
// ThreadSanitizer this fails on any race between them), and every renderer still shows.
#include "RenderFixture.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

class ConnectionRaceTest : public RenderTest {};

TEST_F(ConnectionRaceTest, HostConnectingOnItsOwnThreadWhileRenderersInit)
{
    constexpr int kRenderThreads = 3;
    constexpr int kRounds = 25;
    // The authority file is then found through HOME, as on most desktops: that lookup is the
    // one that keeps its answer in static storage.
    std::optional<std::string> xauthority;
    if (const char* set = std::getenv("XAUTHORITY"))
        xauthority = set;
    unsetenv("XAUTHORITY");
    if (!std::getenv("HOME"))
        setenv("HOME", "/nonexistent", 1);

    std::vector<std::unique_ptr<XTestWindow>> windows;
    for (int i = 0; i < kRenderThreads; ++i) {
        windows.push_back(std::make_unique<XTestWindow>(10 + 120 * i, 300, 80, 60));
        ASSERT_TRUE(windows.back()->Valid());
    }
    const Rgb colour{200, 40, 200};
    std::atomic<bool> done{false};
    std::atomic<int> hostConnects{0};
    std::atomic<int> hostFailures{0};
    std::thread host([&] {
        while (!done.load()) {
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(c))
                ++hostFailures;
            xcb_disconnect(c);
            ++hostConnects;
        }
    });
    std::vector<int> failures(kRenderThreads, 0);
    std::vector<std::thread> renderers;
    for (int i = 0; i < kRenderThreads; ++i)
        renderers.emplace_back([&, i] {
            const std::vector<unsigned char> picture = SolidPicture(PIXFMT_I420, 40, 30, colour);
            for (int round = 0; round < kRounds; ++round) {
                CRender render;
                if (render.Init(windows[i]->Handle(), 40, 30, PIXFMT_I420) != 0) {
                    ++failures[i];
                    continue;
                }
                render.InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                                 nullptr);
            }
        });
    for (std::thread& t : renderers)
        t.join();
    done = true;
    host.join();
    if (xauthority)
        setenv("XAUTHORITY", xauthority->c_str(), 1);

    EXPECT_GT(hostConnects.load(), 0);
    EXPECT_EQ(hostFailures.load(), 0);
    for (int i = 0; i < kRenderThreads; ++i) {
        EXPECT_EQ(failures[i], 0) << "renderer thread " << i;
        EXPECT_TRUE(ScreenShows(10 + 120 * i + 40, 300 + 30, colour, 12)) << "window " << i;
    }
}

} // namespace
