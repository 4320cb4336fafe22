// SPDX-License-Identifier: MIT
// Shared set-up of the integration tests: the platform layer's journal, pixel checks on the
// screen (windows and read-back come from the X11 test support), and test pictures of four coloured quadrants
// in each of the four formats.
#ifndef KIVRENDER_TESTS_RENDER_FIXTURE_H
#define KIVRENDER_TESTS_RENDER_FIXTURE_H

#include "Render.h"
#include "StagingBuffer.h"
#include "kivplat/TestControl.h"

#include <gtest/gtest.h>
#include "X11TestWindow.h"

#include <cstdint>
#include <string>
#include <vector>

// Reaches the renderer's private state, which the header keeps private from hosts.
struct CRenderInspector {
    static int Initialized(const CRender& r) { return r.initialized; }
    static int BufferSize(const CRender& r) { return r.bufferSize; }
    static enuPixFmt PixelFormat(const CRender& r) { return r.pixelFormat; }
    static IPlayer* Player(const CRender& r) { return r.player; }
    static const AVFrame* Frame(const CRender& r) { return r.frame; }
    static std::size_t StagingCapacity(const CRender& r)
    {
        return CStagingBuffer::Of(r).capacity();
    }
    static const CDDrawPresenter* Presenter(const CRender& r) { return r.presenter; }
};

struct Rgb {
    int r, g, b;
};
std::string ToString(const Rgb& c);

// Quadrant colours of the test picture: top left, top right, bottom left, bottom right.
extern const Rgb kQuadrants[4];

// One picture of w x h in the layout of `code`, each quadrant one colour of kQuadrants (YUV
// as BT.601 limited range). w and h even.
std::vector<unsigned char> QuadrantPicture(enuPixFmt code, int w, int h);
// One picture of a single colour.
std::vector<unsigned char> SolidPicture(enuPixFmt code, int w, int h, Rgb colour);

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The colour on screen at root coordinates (x, y).
    Rgb ScreenPixel(int x, int y);
    // Whether the screen at (x, y) is within `tolerance` of `expected` in each channel.
    ::testing::AssertionResult ScreenShows(int x, int y, Rgb expected, int tolerance = 8);
    // Whether the screen shows QuadrantPicture's four colours at the centres of the quadrants of
    // the rectangle (x, y, w, h), in root coordinates, each within `tolerance`.
    ::testing::AssertionResult ShowsQuadrants(int x, int y, int w, int h, int tolerance);
    // Journal lines whose call name is `call`.
    std::vector<std::string> Calls(const std::string& call);
    int CountCalls(const std::string& call);

    bool displayOpen = false;
};

using XTestWindow = kivtest::CX11TestWindow;

#endif
