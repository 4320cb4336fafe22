// SPDX-License-Identifier: MIT
// Test pictures for the end-to-end suite: four quadrants of flat colour, laid out as a host
// hands them to InputData for each format code. Quadrants tell a picture shown upside down,
// mirrored, cropped or with its chroma planes exchanged from a correct one; flat areas keep the
// read-back away from the blit's filtering at the edges.
#ifndef KIVRENDER_TESTS_WINE_PICTURES_H
#define KIVRENDER_TESTS_WINE_PICTURES_H

#include "Render.h"
#include "WineScreen.h"

#include <cstdint>
#include <vector>

namespace kivtest {

struct Quadrants {
    Rgb topLeft, topRight, bottomLeft, bottomRight;
};

// Colours well inside the YUV range, so that no channel clips on the way through.
constexpr Quadrants kPictureA{{200, 60, 60}, {60, 180, 60}, {60, 60, 200}, {220, 220, 120}};
constexpr Quadrants kPictureB{{220, 220, 120}, {60, 60, 200}, {200, 60, 60}, {60, 180, 60}};

// The picture's bytes for `code` at an even width and height. YUV samples come from BT.601 full
// range, the conversion Wine's DirectDraw applies, so the screen shows the quadrant colours
// again within a small tolerance.
std::vector<std::uint8_t> MakePicture(enuPixFmt code, int width, int height, const Quadrants& q);

// How far a colour read back may stray: YUV goes through a conversion that rounds (and that a
// display may do differently); RGB reaches the screen unchanged.
int ColourTolerance(enuPixFmt code);

} // namespace kivtest

#endif
