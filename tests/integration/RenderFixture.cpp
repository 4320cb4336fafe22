// SPDX-License-Identifier: MIT
#include "RenderFixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const Rgb kQuadrants[4] = {{200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {220, 220, 220}};

std::string ToString(const Rgb& c)
{
    return "RGB(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

namespace {

struct Yuv {
    unsigned char y, u, v;
};

unsigned char Clamp(double value)
{
    return static_cast<unsigned char>(std::clamp(value + 0.5, 0.0, 255.0));
}

// BT.601, limited range: what the display applies to YUV surfaces.
Yuv ToYuv(Rgb c)
{
    return {Clamp(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255),
            Clamp(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255),
            Clamp(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255)};
}

template <typename ColourAt>
std::vector<unsigned char> MakePicture(enuPixFmt code, int w, int h, ColourAt colourAt)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<unsigned char> p;
    switch (code) {
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        p.resize(std::size_t(w) * h + 2 * std::size_t(cw) * ch);
        unsigned char* y = p.data();
        unsigned char* first = y + std::size_t(w) * h;
        unsigned char* second = first + std::size_t(cw) * ch;
        unsigned char* u = code == PIXFMT_I420 ? first : second;
        unsigned char* v = code == PIXFMT_I420 ? second : first;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                y[row * w + x] = ToYuv(colourAt(x, row)).y;
        for (int row = 0; row < ch; ++row)
            for (int x = 0; x < cw; ++x) {
                const Yuv c = ToYuv(colourAt(2 * x, 2 * row));
                u[row * cw + x] = c.u;
                v[row * cw + x] = c.v;
            }
        break;
    }
    case PIXFMT_RGB:
        p.resize(std::size_t(3) * w * h);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                const Rgb c = colourAt(x, row);
                unsigned char* d = &p[(std::size_t(row) * w + x) * 3];
                d[0] = static_cast<unsigned char>(c.b);
                d[1] = static_cast<unsigned char>(c.g);
                d[2] = static_cast<unsigned char>(c.r);
            }
        break;
    case PIXFMT_YUY2:
        p.resize(std::size_t(4) * cw * h);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < cw; ++x) {
                const Yuv a = ToYuv(colourAt(2 * x, row));
                const Yuv b = ToYuv(colourAt(std::min(2 * x + 1, w - 1), row));
                unsigned char* d = &p[std::size_t(row) * 4 * cw + 4 * x];
                d[0] = a.y;
                d[1] = a.u;
                d[2] = b.y;
                d[3] = a.v;
            }
        break;
    }
    return p;
}

} // namespace

std::vector<unsigned char> QuadrantPicture(enuPixFmt code, int w, int h)
{
    return MakePicture(code, w, h, [w, h](int x, int y) {
        return kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
    });
}

std::vector<unsigned char> SolidPicture(enuPixFmt code, int w, int h, Rgb colour)
{
    return MakePicture(code, w, h, [colour](int, int) { return colour; });
}

void RenderTest::SetUp()
{
    displayOpen = kivtest::EnsureDisplay();
    if (!displayOpen)
        KIVTEST_SKIP_OR_FAIL("no X display could be opened");
    kivplat::ClearFaults();
    kivplat::JournalClear();
}

void RenderTest::TearDown() { kivplat::ClearFaults(); }

Rgb RenderTest::ScreenPixel(int x, int y)
{
    const std::vector<kivtest::CRgb> pixel = XTestWindow::ReadRoot(x, y, 1, 1);
    if (pixel.empty())
        return {-1, -1, -1};
    return {pixel[0].r, pixel[0].g, pixel[0].b};
}

::testing::AssertionResult RenderTest::ScreenShows(int x, int y, Rgb expected, int tolerance)
{
    const Rgb seen = ScreenPixel(x, y);
    if (std::abs(seen.r - expected.r) <= tolerance && std::abs(seen.g - expected.g) <= tolerance &&
        std::abs(seen.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") the screen shows "
                                         << ToString(seen) << ", expected " << ToString(expected);
}

::testing::AssertionResult RenderTest::ShowsQuadrants(int x, int y, int w, int h, int tolerance)
{
    for (int q = 0; q < 4; ++q) {
        const int px = x + (q % 2 == 0 ? w / 4 : 3 * w / 4);
        const int py = y + (q < 2 ? h / 4 : 3 * h / 4);
        ::testing::AssertionResult shown = ScreenShows(px, py, kQuadrants[q], tolerance);
        if (!shown)
            return shown << " (quadrant " << q << ")";
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> RenderTest::Calls(const std::string& call)
{
    std::vector<std::string> found;
    for (const std::string& line : kivplat::JournalLines())
        if (line.compare(0, call.size(), call) == 0 &&
            (line.size() == call.size() || line[call.size()] == ' '))
            found.push_back(line);
    return found;
}

int RenderTest::CountCalls(const std::string& call) { return static_cast<int>(Calls(call).size()); }
