// The window calls' process-wide connection: opened on first use, failing while its server is
// gone, opened again when one is back. Its own program, so that the first use is this test's.
#include "X11TestWindow.h"
#include "kivplat/Win32.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kivtest;

TEST(CSharedConnectionTest, FailsWhileTheServerIsGoneAndReconnectsAfter) {
    CPrivateXvfb server;
    if (!server.Started())
        GTEST_SKIP() << "Xvfb could not be started";
    setenv("DISPLAY", server.Name().c_str(), 1);
    {
        CX11TestWindow window(5, 6, 30, 20);
        ASSERT_TRUE(window.Valid());
        RECT rect;
        ASSERT_TRUE(GetWindowRect(window.Handle(), &rect));
        EXPECT_EQ(5, rect.left);
        server.Kill();
        EXPECT_FALSE(IsWindow(window.Handle()));
        EXPECT_FALSE(GetWindowRect(window.Handle(), &rect));
        EXPECT_FALSE(GetClientRect(window.Handle(), &rect));
        EXPECT_EQ(nullptr, GetDC(window.Handle()));
        RECT all{0, 0, 30, 20};
        EXPECT_FALSE(InvalidateRect(window.Handle(), &all, TRUE));
    }
    CPrivateXvfb again(server.Number());
    if (!again.Started())
        GTEST_SKIP() << "Xvfb could not be started again";
    CX11TestWindow window(7, 8, 30, 20);
    ASSERT_TRUE(window.Valid());
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window.Handle(), &rect));
    EXPECT_EQ(7, rect.left);
    EXPECT_EQ(8, rect.top);
    EXPECT_TRUE(IsWindow(window.Handle()));
}
