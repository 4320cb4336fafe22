// SPDX-License-Identifier: MIT
// The X server goes away in the middle of a stream and a new one starts on the same display.
// While none answers, InputData costs next to nothing: no sleeping, a reconnect attempt at most
// every 250 ms, nothing printed and no SIGPIPE. The next Init works on the new server. And a
// renderer still bound to a window of the old server draws nothing into, and paints nothing
// over, the new server's window that has the same id, until the host binds it again.
#include "OutputCapture.h"
#include "RenderFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr Rgb kRed = {200, 40, 40};
constexpr Rgb kGreen = {40, 180, 60};
constexpr Rgb kMagenta = {255, 0, 255};
constexpr Rgb kBackground = {41, 44, 49};

::testing::AssertionResult Shows(const XTestWindow& window, Rgb colour)
{
    for (const auto& [x, y] : {std::pair{2, 2}, {48, 32}, {93, 61}}) {
        const kivtest::CRgb seen = window.PixelAt(x, y);
        if (!kivtest::Near(seen, colour.r, colour.g, colour.b, 12))
            return ::testing::AssertionFailure() << "(" << x << ", " << y << ") shows "
                                                 << kivtest::ToString(seen) << ", expected "
                                                 << ToString(colour);
    }
    return ::testing::AssertionSuccess();
}

double MillisecondsPerPicture(CRender& render, const std::vector<unsigned char>& picture, int n)
{
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
}

TEST(ServerLossTest, GoneServerCostsNothingAndItsWindowsStayItsOwn)
{
    // A write to the dead server's socket must not end the process.
    std::signal(SIGPIPE, SIG_DFL);
    kivtest::CPrivateXvfb first;
    if (!first.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    kivtest::CDisplayOverride display(first.Name());
    const std::string name = first.Name();
    const std::vector<unsigned char> red = SolidPicture(PIXFMT_I420, kWidth, kHeight, kRed);
    const std::vector<unsigned char> green = SolidPicture(PIXFMT_I420, kWidth, kHeight, kGreen);
    const auto size = static_cast<unsigned int>(red.size());

    // The window's connection is the server's first client, so that the first window made on
    // the new server gets the same id.
    auto oldWindow = std::make_unique<XTestWindow>(0, 0, 96, 64, 0x000000, true, name.c_str());
    ASSERT_TRUE(oldWindow->Valid());
    const std::uint32_t oldId = oldWindow->Id();
    CRender stale;
    ASSERT_EQ(stale.Init(oldWindow->Handle(), kWidth, kHeight, PIXFMT_I420), 0);
    ASSERT_EQ(stale.InputData(red.data(), size, nullptr), 0);
    ASSERT_TRUE(Shows(*oldWindow, kRed));
    const double live = MillisecondsPerPicture(stale, red, 20);

    kivtest::COutputCapture output;
    first.Kill();
    stale.InputData(red.data(), size, nullptr); // meets the closed socket
    // A picture every millisecond for longer than a few reconnect intervals.
    const int attemptsBefore = kivplat::ConnectAttempts();
    const auto goneStart = Clock::now();
    int pictures = 0;
    double goneTotal = 0, goneSlowest = 0;
    while (Clock::now() - goneStart < std::chrono::milliseconds(600)) {
        const double each = MillisecondsPerPicture(stale, red, 1);
        goneTotal += each;
        goneSlowest = std::max(goneSlowest, each);
        ++pictures;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto goneSpent = Clock::now() - goneStart;
    const int attempts = kivplat::ConnectAttempts() - attemptsBefore;
    EXPECT_GE(attempts, 1) << "the renderer keeps looking for a server";
    EXPECT_LE(attempts, 1 + goneSpent / std::chrono::milliseconds(250))
        << "reconnect attempts at most every 250 ms";
    oldWindow.reset(); // its connection died with the server: it must go quietly

    kivtest::CPrivateXvfb second(first.Number());
    if (!second.Started()) {
        output.Stop();
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started again on " << name);
    }
    XTestWindow newWindow(0, 0, 96, 64, 0xFF00FF, true, name.c_str());
    ASSERT_TRUE(newWindow.Valid());
    ASSERT_EQ(newWindow.Id(), oldId) << "a new server gives its first client's window the old id";

    // Longer than the reconnect interval: the stale renderer reconnects, but what it was bound
    // to was the old server's window.
    const int attemptsOnNewServer = kivplat::ConnectAttempts();
    for (const auto until = Clock::now() + std::chrono::milliseconds(400); Clock::now() < until;) {
        EXPECT_EQ(stale.InputData(green.data(), size, nullptr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(kivplat::ConnectAttempts(), attemptsOnNewServer) << "the stale renderer retried";
    EXPECT_TRUE(Shows(newWindow, kMagenta)) << "a picture for the old window reached the new one";

    // The next Init works on the new server.
    CRender fresh;
    ASSERT_EQ(fresh.Init(newWindow.Handle(), kWidth, kHeight, PIXFMT_I420), 0);
    ASSERT_EQ(fresh.InputData(red.data(), size, nullptr), 0);
    EXPECT_TRUE(Shows(newWindow, kRed));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stale.InputData(green.data(), size, nullptr), 0);
    EXPECT_TRUE(Shows(newWindow, kRed)) << "the stale renderer drew into the new renderer's window";
    stale.UnInit();
    EXPECT_TRUE(Shows(newWindow, kRed)) << "the stale renderer's UnInit painted the new window";

    const std::string printed = output.Stop();
    EXPECT_EQ(printed, "") << "the library printed while its server was gone";
    std::printf("InputData with the server gone: %.3f ms per picture, slowest %.3f ms, over %d "
                "pictures with %d reconnect attempts in %.0f ms (with the server: %.3f ms)\n",
                goneTotal / pictures, goneSlowest, pictures, attempts,
                std::chrono::duration<double, std::milli>(goneSpent).count(), live);

    fresh.UnInit();
    EXPECT_TRUE(Shows(newWindow, kBackground));
    // Bound again by the host, the renderer works on the new server.
    ASSERT_EQ(stale.Init(newWindow.Handle(), kWidth, kHeight, PIXFMT_I420), 0);
    ASSERT_EQ(stale.InputData(green.data(), size, nullptr), 0);
    EXPECT_TRUE(Shows(newWindow, kGreen));
    stale.UnInit();
    EXPECT_TRUE(Shows(newWindow, kBackground));
}

} // namespace
