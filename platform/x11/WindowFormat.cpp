// SPDX-License-Identifier: MIT
#include "WindowFormat.h"

#include <algorithm>

namespace kivplat {

CWindowFormatAnswer ReadWindowFormat(const CXcbDisplay& display, xcb_connection_t* c,
                                     xcb_window_t window, CWindowFormat* format) {
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    auto attributes = TakeReply(c, attributesCookie, xcb_get_window_attributes_reply);
    auto geometry = TakeReply(c, geometryCookie, xcb_get_geometry_reply);
    if (!attributes || !geometry)
        return CWindowFormatAnswer::kNoAnswer;
    if (!display.LookUpVisual(attributes->visual, geometry->depth, &format->visual))
        return CWindowFormatAnswer::kUnlisted;
    format->visualId = attributes->visual;
    format->colormap = attributes->colormap;
    return CWindowFormatAnswer::kKnown;
}

bool HasMaskedPixels(const CVisualFormat& visual) {
    return visual.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR ||
           visual.visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR;
}

bool TargetLayoutOf(const CVisualFormat& format, CTargetLayout* layout) {
    const bool rgbOrder = format.redMask == 0xFF0000 && format.greenMask == 0xFF00 &&
                          format.blueMask == 0xFF;
    const bool bgrOrder = format.redMask == 0xFF && format.greenMask == 0xFF00 &&
                          format.blueMask == 0xFF0000;
    if (format.bitsPerPixel == 32 && rgbOrder)
        *layout = format.lsbFirst ? CTargetLayout::kArgb : CTargetLayout::kBgra;
    else if (format.bitsPerPixel == 32 && bgrOrder && format.lsbFirst)
        *layout = CTargetLayout::kAbgr;
    else if (format.bitsPerPixel == 24 && rgbOrder && format.lsbFirst)
        *layout = CTargetLayout::kRgb24;
    else if (format.bitsPerPixel == 24 && bgrOrder && format.lsbFirst)
        *layout = CTargetLayout::kRaw;
    else if (format.bitsPerPixel == 16 && format.lsbFirst && format.redMask == 0xF800 &&
             format.greenMask == 0x7E0 && format.blueMask == 0x1F)
        *layout = CTargetLayout::kRgb565;
    else
        return false;
    return true;
}

int PaddedRowBytes(int width, const CVisualFormat& visual) {
    const std::size_t pad = std::size_t(std::max(visual.scanlinePad / 8, 1));
    return int(RoundUp(std::size_t(width) * BytesPerPixel(visual), pad));
}

namespace {

std::uint32_t ScaleToMask(unsigned component, std::uint32_t mask) {
    if (!mask)
        return 0;
    const int shift = __builtin_ctz(mask);
    const std::uint32_t maximum = mask >> shift;
    return ((component * maximum + 127u) / 255u) << shift;
}

} // namespace

std::uint32_t MaskedPixel(const CVisualFormat& visual, unsigned red, unsigned green,
                          unsigned blue) {
    return ScaleToMask(red, visual.redMask) | ScaleToMask(green, visual.greenMask) |
           ScaleToMask(blue, visual.blueMask);
}

bool MakeWindowGc(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t* gc) {
    const xcb_gcontext_t created = xcb_generate_id(c);
    const std::uint32_t values[] = {0};
    if (!RequestSucceeded(c, xcb_create_gc_checked(c, created, window, XCB_GC_GRAPHICS_EXPOSURES,
                                                   values)))
        return false;
    *gc = created;
    return true;
}

} // namespace kivplat
