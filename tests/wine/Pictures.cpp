// SPDX-License-Identifier: MIT
#include "Pictures.h"

#include <algorithm>
#include <cmath>

namespace kivtest {

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

std::uint8_t Clamp(double value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

Yuv ToYuv(Rgb c)
{
    return Yuv{Clamp(0.299 * c.r + 0.587 * c.g + 0.114 * c.b),
               Clamp(128.0 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b),
               Clamp(128.0 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b)};
}

Rgb ColourAt(const Quadrants& q, int x, int y, int width, int height)
{
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    return bottom ? (right ? q.bottomRight : q.bottomLeft) : (right ? q.topRight : q.topLeft);
}

} // namespace

std::vector<std::uint8_t> MakePicture(enuPixFmt code, int width, int height, const Quadrants& q)
{
    std::vector<std::uint8_t> bytes;
    switch (code) {
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        const int cw = width / 2, ch = height / 2;
        bytes.resize(static_cast<size_t>(width) * height + 2u * cw * ch);
        std::uint8_t* luma = bytes.data();
        std::uint8_t* first = luma + width * height;
        std::uint8_t* second = first + cw * ch;
        // I420 carries Cb then Cr; YV12 the other way round.
        std::uint8_t* cb = code == PIXFMT_I420 ? first : second;
        std::uint8_t* cr = code == PIXFMT_I420 ? second : first;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                luma[y * width + x] = ToYuv(ColourAt(q, x, y, width, height)).y;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const Yuv s = ToYuv(ColourAt(q, 2 * x, 2 * y, width, height));
                cb[y * cw + x] = s.u;
                cr[y * cw + x] = s.v;
            }
        break;
    }
    case PIXFMT_RGB:
        bytes.resize(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb c = ColourAt(q, x, y, width, height);
                std::uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = static_cast<std::uint8_t>(c.b);
                p[1] = static_cast<std::uint8_t>(c.g);
                p[2] = static_cast<std::uint8_t>(c.r);
            }
        break;
    case PIXFMT_YUY2:
        bytes.resize(static_cast<size_t>(width) * height * 2);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += 2) {
                const Yuv s0 = ToYuv(ColourAt(q, x, y, width, height));
                const Yuv s1 = ToYuv(ColourAt(q, x + 1, y, width, height));
                std::uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 2];
                p[0] = s0.y;
                p[1] = s0.u;
                p[2] = s1.y;
                p[3] = s0.v;
            }
        break;
    }
    return bytes;
}

int ColourTolerance(enuPixFmt code)
{
    return code == PIXFMT_RGB ? 3 : 16;
}

} // namespace kivtest
