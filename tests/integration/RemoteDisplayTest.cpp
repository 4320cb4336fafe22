// SPDX-License-Identifier: MIT
// A display reached over TCP (at 127.0.0.1, a server that admits only its own cookie): the
// renderer connects with the host's credentials and its pictures show, sent in plain requests
// as no shared memory can be attached there.
#include "CookieXvfb.h"
#include "RenderFixture.h"

#include <memory>

namespace {

class ConnectionOverTcpTest : public RenderTest {};

TEST_F(ConnectionOverTcpTest, PicturesShowOnADisplayOverTcp)
{
    const kivtest::CCookieTcpDisplay server;
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    ASSERT_FALSE(server.ClientFile().empty());
    {
        XTestWindow window(20, 20, 128, 96);
        ASSERT_TRUE(window.Valid());
        for (const enuPixFmt code : {PIXFMT_I420, PIXFMT_YUY2, PIXFMT_RGB}) {
            SCOPED_TRACE(code);
            CRender render;
            ASSERT_EQ(render.Init(window.Handle(), 64, 48, code), 0);
            const std::vector<unsigned char> picture = QuadrantPicture(code, 64, 48);
            render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr);
            const int centres[4][2] = {{52, 44}, {116, 44}, {52, 92}, {116, 92}};
            for (int q = 0; q < 4; ++q)
                EXPECT_TRUE(ScreenShows(centres[q][0], centres[q][1], kQuadrants[q]))
                    << "quadrant " << q;
        }
    }
}

} // namespace
