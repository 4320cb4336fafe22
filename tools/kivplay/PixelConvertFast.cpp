// SPDX-License-Identifier: MIT
// i420To: libyuv's kernels where the build has libyuv (Linux), the plain loops elsewhere. The
// player converts every picture when the chosen layout is not the source's, so on a 1080p clip
// this is the difference between keeping up and not.
#include "PixelConvert.h"

#include <utility>

#if defined(KIVPLAY_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace kivplay {

#if defined(KIVPLAY_HAVE_LIBYUV)

void i420To(enuPixFmt format, const I420View& from, int width, int height, std::uint8_t* out)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    const std::size_t chromaBytes = static_cast<std::size_t>(cw) * ch;
    const std::uint8_t *y = from.plane[0], *u = from.plane[1], *v = from.plane[2];
    const int ys = from.stride[0], us = from.stride[1], vs = from.stride[2];
    switch (format) {
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        std::uint8_t* first = out + lumaBytes;
        std::uint8_t* second = first + chromaBytes;
        if (format == PIXFMT_YV12)
            std::swap(first, second);
        libyuv::I420Copy(y, ys, u, us, v, vs, out, width, first, cw, second, cw, width, height);
        return;
    }
    case PIXFMT_YUY2: {
        const int pitch = 4 * cw;
        libyuv::I420ToYUY2(y, ys, u, us, v, vs, out, pitch, width, height);
        // libyuv leaves the missing second pixel of an odd width's last pair 0; the plain loops
        // repeat the first, and so must this.
        if (width & 1)
            for (int r = 0; r < height; ++r) {
                std::uint8_t* last = out + static_cast<std::size_t>(r) * pitch + pitch - 4;
                last[2] = last[0];
            }
        return;
    }
    case PIXFMT_RGB:
        // libyuv's RGB24 is B, G, R in memory, as the renderer's code 2 is.
        libyuv::I420ToRGB24(y, ys, u, us, v, vs, out, 3 * width, width, height);
        return;
    }
}

#else

void i420To(enuPixFmt format, const I420View& from, int width, int height, std::uint8_t* out)
{
    i420ToPlain(format, from, width, height, out);
}

#endif

} // namespace kivplay
