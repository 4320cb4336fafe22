// SPDX-License-Identifier: MIT
#include "Picture.h"

#include <algorithm>
#include <cmath>

namespace kivplay {

std::size_t pictureBytes(enuPixFmt format, int width, int height)
{
    std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
    case PIXFMT_I420:
    case PIXFMT_YV12:
        return w * h + 2 * cw * ch;
    case PIXFMT_RGB:
        return 3 * w * h;
    case PIXFMT_YUY2:
        return 4 * cw * h;
    }
    return 0;
}

const char* formatName(enuPixFmt format)
{
    switch (format) {
    case PIXFMT_I420:
        return "i420";
    case PIXFMT_YV12:
        return "yv12";
    case PIXFMT_RGB:
        return "rgb";
    case PIXFMT_YUY2:
        return "yuy2";
    }
    return "?";
}

enuPixFmt formatFor(FormatChoice choice, enuPixFmt sourceNative)
{
    switch (choice) {
    case FormatChoice::I420:
        return PIXFMT_I420;
    case FormatChoice::YV12:
        return PIXFMT_YV12;
    case FormatChoice::YUY2:
        return PIXFMT_YUY2;
    case FormatChoice::RGB:
        return PIXFMT_RGB;
    case FormatChoice::Auto:
        break;
    }
    return sourceNative;
}

Size windowSizeFor(int width, int height, double sampleAspect, Size requested)
{
    if (requested.width > 0 && requested.height > 0)
        return requested;
    constexpr double widest = 16384;
    const double aspect = std::isfinite(sampleAspect) && sampleAspect > 0 ? sampleAspect : 1.0;
    const double shown = std::min(widest, std::max(1.0, std::round(width * aspect)));
    return Size{static_cast<int>(shown), height};
}

} // namespace kivplay
