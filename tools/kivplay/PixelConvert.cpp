// SPDX-License-Identifier: MIT
#include "PixelConvert.h"

#include <algorithm>
#include <cstring>

namespace kivplay {

namespace {

std::uint8_t clamp8(int v)
{
    return static_cast<std::uint8_t>(std::min(255, std::max(0, v)));
}

} // namespace

// Fixed-point BT.601 limited range, coefficients scaled by 2^16 and rounded.
void rgbToYuv(Rgb c, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v)
{
    const int r = c.r, g = c.g, b = c.b;
    y = clamp8(((16829 * r + 33039 * g + 6416 * b + 32768) >> 16) + 16);
    u = clamp8(((-9714 * r - 19070 * g + 28784 * b + 32768) >> 16) + 128);
    v = clamp8(((28784 * r - 24103 * g - 4681 * b + 32768) >> 16) + 128);
}

Rgb yuvToRgb(std::uint8_t y, std::uint8_t u, std::uint8_t v)
{
    const int c = (y - 16) * 76309, d = u - 128, e = v - 128;
    return Rgb{clamp8((c + 104597 * e + 32768) >> 16),
               clamp8((c - 25675 * d - 53279 * e + 32768) >> 16),
               clamp8((c + 132201 * d + 32768) >> 16)};
}

void bgrToI420(const std::uint8_t* bgr, int width, int height, std::uint8_t* i420)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::uint8_t* yp = i420;
    std::uint8_t* up = yp + static_cast<std::size_t>(width) * height;
    std::uint8_t* vp = up + static_cast<std::size_t>(cw) * ch;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* src = bgr + static_cast<std::size_t>(row) * width * 3;
        for (int x = 0; x < width; ++x) {
            std::uint8_t y, u, v;
            rgbToYuv(Rgb{src[3 * x + 2], src[3 * x + 1], src[3 * x]}, y, u, v);
            yp[static_cast<std::size_t>(row) * width + x] = y;
        }
    }
    for (int cy = 0; cy < ch; ++cy) {
        for (int cx = 0; cx < cw; ++cx) {
            int su = 0, sv = 0, n = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    int x = 2 * cx + dx, row = 2 * cy + dy;
                    if (x >= width || row >= height)
                        continue; // odd sizes: the last block is partly outside the picture
                    const std::uint8_t* p = bgr + (static_cast<std::size_t>(row) * width + x) * 3;
                    std::uint8_t y, u, v;
                    rgbToYuv(Rgb{p[2], p[1], p[0]}, y, u, v);
                    su += u;
                    sv += v;
                    ++n;
                }
            }
            up[static_cast<std::size_t>(cy) * cw + cx] = static_cast<std::uint8_t>((su + n / 2) / n);
            vp[static_cast<std::size_t>(cy) * cw + cx] = static_cast<std::uint8_t>((sv + n / 2) / n);
        }
    }
}

I420View packedI420(const std::uint8_t* i420, int width, int height)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::uint8_t* u = i420 + static_cast<std::size_t>(width) * height;
    return I420View{{i420, u, u + static_cast<std::size_t>(cw) * ch}, {width, cw, cw}};
}

void i420ToPlain(enuPixFmt format, const I420View& from, int width, int height, std::uint8_t* out)
{
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height, chromaBytes = cw * ch;
    auto row = [&from](int plane, int index) {
        return from.plane[plane] + static_cast<std::ptrdiff_t>(index) * from.stride[plane];
    };
    auto copyPlane = [&](int plane, std::size_t rowBytes, int rows, std::uint8_t* to) {
        for (int r = 0; r < rows; ++r)
            std::memcpy(to + r * rowBytes, row(plane, r), rowBytes);
    };
    switch (format) {
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        const bool swapped = format == PIXFMT_YV12;
        copyPlane(0, width, height, out);
        copyPlane(swapped ? 2 : 1, cw, static_cast<int>(ch), out + lumaBytes);
        copyPlane(swapped ? 1 : 2, cw, static_cast<int>(ch), out + lumaBytes + chromaBytes);
        return;
    }
    case PIXFMT_YUY2:
        for (int r = 0; r < height; ++r) {
            const std::uint8_t* y = row(0, r);
            const std::uint8_t* u = row(1, r / 2);
            const std::uint8_t* v = row(2, r / 2);
            std::uint8_t* dst = out + static_cast<std::size_t>(r) * 4 * cw;
            for (std::size_t cx = 0; cx < cw; ++cx) {
                std::size_t x = 2 * cx;
                dst[4 * cx] = y[x];
                // An odd width's last pair has no second pixel: repeat the first.
                dst[4 * cx + 2] = x + 1 < static_cast<std::size_t>(width) ? y[x + 1] : y[x];
                dst[4 * cx + 1] = u[cx];
                dst[4 * cx + 3] = v[cx];
            }
        }
        return;
    case PIXFMT_RGB:
        for (int r = 0; r < height; ++r) {
            const std::uint8_t* y = row(0, r);
            const std::uint8_t* u = row(1, r / 2);
            const std::uint8_t* v = row(2, r / 2);
            std::uint8_t* dst = out + static_cast<std::size_t>(r) * 3 * width;
            for (int x = 0; x < width; ++x) {
                Rgb c = yuvToRgb(y[x], u[x / 2], v[x / 2]);
                dst[3 * x] = c.b;
                dst[3 * x + 1] = c.g;
                dst[3 * x + 2] = c.r;
            }
        }
        return;
    }
}

void i420To(enuPixFmt format, const std::uint8_t* i420, int width, int height, std::uint8_t* out)
{
    i420To(format, packedI420(i420, width, height), width, height, out);
}

void resampleChroma(const std::uint8_t* u, const std::uint8_t* v, int width, int height, int cw,
                    int ch, std::uint8_t* outU, std::uint8_t* outV)
{
    const int ow = (width + 1) / 2, oh = (height + 1) / 2;
    std::uint8_t* outPlanes[2] = {outU, outV};
    const std::uint8_t* inPlanes[2] = {u, v};
    // Each output sample covers source columns [ox*cw/ow, (ox+1)*cw/ow) and the like for rows;
    // with 4:2:0 input that is one sample, with 4:4:4 a 2x2 block.
    for (int p = 0; p < 2; ++p) {
        for (int oy = 0; oy < oh; ++oy) {
            int y0 = oy * ch / oh, y1 = std::max(y0 + 1, (oy + 1) * ch / oh);
            for (int ox = 0; ox < ow; ++ox) {
                int x0 = ox * cw / ow, x1 = std::max(x0 + 1, (ox + 1) * cw / ow);
                int sum = 0, n = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx, ++n)
                        sum += inPlanes[p][static_cast<std::size_t>(sy) * cw + sx];
                outPlanes[p][static_cast<std::size_t>(oy) * ow + ox] =
                    static_cast<std::uint8_t>((sum + n / 2) / n);
            }
        }
    }
}

} // namespace kivplay
