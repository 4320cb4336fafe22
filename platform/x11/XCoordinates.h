// SPDX-License-Identifier: MIT
// What an X request can carry of a rectangle: coordinates are signed 16-bit, sizes unsigned
// 16-bit. Every request the layer sends with a rectangle from a caller is cut here first.
#ifndef KIVPLAT_X11_X_COORDINATES_H
#define KIVPLAT_X11_X_COORDINATES_H

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>

namespace kivplat {

constexpr long kXCoordinateMin = -32768;
constexpr long kXCoordinateMax = 32767;

// Largest destination side a blit takes: X coordinates and sizes are 16-bit.
constexpr int kMaxSide = 16384;

// [left, right) x [top, bottom) cut to the coordinates a request can name; false when nothing
// is left. The server clips what remains to the drawable.
inline bool ToXRectangle(long left, long top, long right, long bottom, xcb_rectangle_t* out) {
    left = std::max(left, kXCoordinateMin);
    top = std::max(top, kXCoordinateMin);
    right = std::min(right, kXCoordinateMax);
    bottom = std::min(bottom, kXCoordinateMax);
    if (right <= left || bottom <= top)
        return false;
    out->x = std::int16_t(left);
    out->y = std::int16_t(top);
    out->width = std::uint16_t(std::min(right - left, 65535L));
    out->height = std::uint16_t(std::min(bottom - top, 65535L));
    return true;
}

} // namespace kivplat

#endif
