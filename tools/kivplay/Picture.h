// SPDX-License-Identifier: MIT
// A picture as the player hands it to CRender::InputData: tightly packed in the layout of its
// code (see enuPixFmt), with its presentation time on the player's clock.
#ifndef KIVPLAY_PICTURE_H
#define KIVPLAY_PICTURE_H

#include "MappedRange.h"
#include "Options.h"
#include "Render.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivplay {

struct Picture {
    std::vector<std::uint8_t> bytes;
    // Set by a source whose picture lies in a file as it is to be shown: the picture is then
    // these mapped bytes, and `bytes` is unused.
    CMappedRange mapped;
    std::uint32_t timestampMs = 0;

    const std::uint8_t* data() const { return mapped.empty() ? bytes.data() : mapped.data(); }
    std::size_t size() const { return mapped.empty() ? bytes.size() : mapped.size(); }
};

// Bytes of one tightly packed picture of the code; chroma rounds up for odd sizes.
std::size_t pictureBytes(enuPixFmt format, int width, int height);
const char* formatName(enuPixFmt format);
enuPixFmt formatFor(FormatChoice choice, enuPixFmt sourceNative);

// The window that shows a width x height picture of samples `sampleAspect` wide (per unit of
// height) in its display aspect: the height kept, the width stretched or narrowed, rounded,
// within 1..16384. `requested` (--window) wins when set.
Size windowSizeFor(int width, int height, double sampleAspect, Size requested);

} // namespace kivplay

#endif
