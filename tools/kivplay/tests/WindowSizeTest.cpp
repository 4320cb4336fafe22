// SPDX-License-Identifier: MIT
#include "Picture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kivplay;

TEST(WindowSize, DisplayAspectFromTheSampleAspect)
{
    const struct {
        const char* name;
        int width, height;
        double sampleAspect;
        Size requested;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {"square samples", 640, 360, 1.0, {}, 640, 360},
        {"PAL 4:3", 720, 576, 16.0 / 15, {}, 768, 576},
        {"PAL 16:9", 720, 576, 64.0 / 45, {}, 1024, 576},
        {"NTSC 4:3, narrower", 720, 480, 8.0 / 9, {}, 640, 480},
        {"rounded", 160, 120, 16.0 / 15, {}, 171, 120},
        {"--window wins", 720, 576, 16.0 / 15, {500, 300}, 500, 300},
        {"no wider than a side may be", 16000, 100, 2.0, {}, 16384, 100},
        {"never narrower than one", 1, 100, 0.1, {}, 1, 100},
        {"unknown is square", 320, 240, 0.0, {}, 320, 240},
        {"nonsense is square", 320, 240, std::numeric_limits<double>::quiet_NaN(), {}, 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Size size = windowSizeFor(c.width, c.height, c.sampleAspect, c.requested);
        EXPECT_EQ(size.width, c.expectedWidth);
        EXPECT_EQ(size.height, c.expectedHeight);
    }
}
