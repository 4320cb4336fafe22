// SPDX-License-Identifier: MIT
#include "JournalText.h"

#include <cstdio>

namespace kivplat {

CText RectText(const RECT* rect) {
    CText t{"null"};
    if (rect)
        std::snprintf(t.text, sizeof t.text, "%d,%d,%d,%d", rect->left, rect->top, rect->right,
                      rect->bottom);
    return t;
}

CText DescriptionText(const DDSURFACEDESC2& description) {
    char format[48] = "";
    if (description.dwFlags & DDSD_PIXELFORMAT) {
        const DDPIXELFORMAT& pf = description.ddpfPixelFormat;
        if (pf.dwFlags & DDPF_FOURCC)
            std::snprintf(format, sizeof format, " fourcc=0x%x", unsigned(pf.dwFourCC));
        else if (pf.dwFlags & DDPF_RGB)
            std::snprintf(format, sizeof format, " rgb=%u", unsigned(pf.dwRGBBitCount));
    }
    char width[24] = "", height[24] = "";
    if (description.dwFlags & DDSD_WIDTH)
        std::snprintf(width, sizeof width, " w=%u", unsigned(description.dwWidth));
    if (description.dwFlags & DDSD_HEIGHT)
        std::snprintf(height, sizeof height, " h=%u", unsigned(description.dwHeight));
    const unsigned caps =
        (description.dwFlags & DDSD_CAPS) ? unsigned(description.ddsCaps.dwCaps) : 0u;
    CText t;
    std::snprintf(t.text, sizeof t.text, "caps=0x%x%s%s%s", caps, format, width, height);
    return t;
}

} // namespace kivplat
