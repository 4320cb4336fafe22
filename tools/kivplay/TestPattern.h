// SPDX-License-Identifier: MIT
// The built-in test pattern: scrolling colour bars on top, a frame counter in the middle and a
// row of static colour patches whose colours tests check after the picture went through the
// renderer. Patches are large and start on even pixels so chroma subsampling and scaling leave
// their centres untouched.
#ifndef KIVPLAY_TESTPATTERN_H
#define KIVPLAY_TESTPATTERN_H

#include "PixelConvert.h"
#include "Render.h"

#include <cstdint>
#include <vector>

namespace kivplay {

struct PatternPatch {
    Rgb colour;
    // Centre and half extent as fractions of the picture (and so of a window it is scaled to).
    double centreX, centreY, halfWidth, halfHeight;
};

const std::vector<PatternPatch>& patternPatches();

class CTestPattern {
public:
    CTestPattern(int width, int height, enuPixFmt format);
    // Writes pictureBytes(format, width, height) bytes.
    void render(long long frameIndex, std::uint8_t* out);

private:
    struct Region {
        int x, y, width, height;
    };
    void renderBgr(const Region& region, long long frameIndex, std::vector<std::uint8_t>& bgr) const;
    void place(const Region& region, long long frameIndex, std::uint8_t* out);
    void repeatRows(int firstRow, int rowCount, std::uint8_t* out) const;

    int width, height;
    enuPixFmt format;
    std::vector<std::uint8_t> base; // background and patches in the output layout
    Region bars, counter;
    int barWidth, digitScale;
    std::vector<std::uint8_t> bgrScratch, i420Scratch, formatScratch;
};

} // namespace kivplay

#endif
