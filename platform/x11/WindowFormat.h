// SPDX-License-Identifier: MIT
// A window's pixels as a client writes or names them: the layout from its visual, the GC to
// draw with, and the pixel value of a colour. The blitter and the window calls both learn a
// window's format here.
//
// What callers may rely on:
// - ReadWindowFormat costs one round trip (attributes and geometry asked together) and reads
//   the rest from the connection's setup, which never changes.
// - Nothing here keeps state: the caller caches what it learnt, with the generation it learnt
//   it under (ServerResource.h).
// - Every refusal is a value: a window gone or a broken connection, a visual the server does
//   not list, a layout the converter cannot write.
#ifndef KIVPLAT_X11_WINDOW_FORMAT_H
#define KIVPLAT_X11_WINDOW_FORMAT_H

#include "PictureConverter.h"
#include "XcbDisplay.h"

#include <cstdint>

namespace kivplat {

struct CWindowFormat {
    CVisualFormat visual;
    xcb_visualid_t visualId = 0;
    xcb_colormap_t colormap = 0;
};

enum class CWindowFormatAnswer {
    kKnown,
    kNoAnswer, // the window is gone, or the connection broke
    kUnlisted, // the server lists no such visual at the window's depth
};

// Asks the server for `window`'s visual, depth and colormap on `connection` (the connection
// `display` has now) and looks the pixel layout up.
CWindowFormatAnswer ReadWindowFormat(const CXcbDisplay& display, xcb_connection_t* connection,
                                     xcb_window_t window, CWindowFormat* format);

// TrueColor and DirectColor visuals: a pixel is the colour's fields under the masks, with no
// colormap to ask.
bool HasMaskedPixels(const CVisualFormat& visual);

// The byte order the converter writes for `visual`; false for one it cannot write.
bool TargetLayoutOf(const CVisualFormat& visual, CTargetLayout* layout);

inline int BytesPerPixel(const CVisualFormat& visual) { return visual.bitsPerPixel / 8; }
// The bytes of one image row of `width` pixels, padded as the server reads them.
int PaddedRowBytes(int width, const CVisualFormat& visual);

// The pixel of an 8-bit-per-channel colour on a visual with masked pixels, each channel
// scaled to its mask's width.
std::uint32_t MaskedPixel(const CVisualFormat& visual, unsigned red, unsigned green,
                          unsigned blue);

// Makes a GC for drawing into `window`, without graphics exposures (a copy into the window
// raises none); false, with nothing made, when the server refuses. Freed with FreeGc under
// ServerResource.h's rule.
bool MakeWindowGc(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t* gc);

} // namespace kivplat

#endif
