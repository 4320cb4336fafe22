// SPDX-License-Identifier: MIT
// The window calls' process-wide connection: opened on first use, failing (without waiting, and
// trying the server again only now and then) while its server is gone, opened again when one
// is back. Its own program, so that the first use is this test's.
#include "X11TestWindow.h"
#include "kivplat/TestControl.h"
#include "kivplat/Win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace kivtest;

TEST(CSharedConnectionTest, FailsWhileTheServerIsGoneAndReconnectsAfter) {
    CPrivateXvfb server;
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    setenv("DISPLAY", server.Name().c_str(), 1);
    {
        CX11TestWindow window(5, 6, 30, 20);
        ASSERT_TRUE(window.Valid());
        RECT rect;
        ASSERT_TRUE(GetWindowRect(window.Handle(), &rect));
        EXPECT_EQ(5, rect.left);
        server.Kill();
        // However often the calls are made, the gone server is asked for again only now and
        // then, and none of them waits for it.
        const int attemptsBefore = kivplat::ConnectAttempts();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            EXPECT_FALSE(IsWindow(window.Handle()));
            EXPECT_FALSE(GetWindowRect(window.Handle(), &rect));
            EXPECT_FALSE(GetClientRect(window.Handle(), &rect));
            EXPECT_EQ(nullptr, GetDC(window.Handle()));
            RECT all{0, 0, 30, 20};
            EXPECT_FALSE(InvalidateRect(window.Handle(), &all, TRUE));
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        const int attempts = kivplat::ConnectAttempts() - attemptsBefore;
        EXPECT_GE(attempts, 1);
        EXPECT_LE(attempts, 1 + spent / std::chrono::milliseconds(250));
    }
    CPrivateXvfb again(server.Number());
    if (!again.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started again");
    CX11TestWindow window(7, 8, 30, 20);
    ASSERT_TRUE(window.Valid());
    RECT rect;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!GetWindowRect(window.Handle(), &rect) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(GetWindowRect(window.Handle(), &rect)) << "reconnected once a server is back";
    EXPECT_EQ(7, rect.left);
    EXPECT_EQ(8, rect.top);
    EXPECT_TRUE(IsWindow(window.Handle()));
}
