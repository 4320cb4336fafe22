// SPDX-License-Identifier: MIT
// A picture as the player hands it to CRender::InputData: tightly packed in the layout of its
// code (see enuPixFmt), with its presentation time on the player's clock.
#ifndef KIVPLAY_PICTURE_H
#define KIVPLAY_PICTURE_H

#include "Options.h"
#include "Render.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivplay {

struct Picture {
    std::vector<std::uint8_t> bytes;
    std::uint32_t timestampMs = 0;
};

// Bytes of one tightly packed picture of the code; chroma rounds up for odd sizes.
std::size_t pictureBytes(enuPixFmt format, int width, int height);
const char* formatName(enuPixFmt format);
enuPixFmt formatFor(FormatChoice choice, enuPixFmt sourceNative);

} // namespace kivplay

#endif
