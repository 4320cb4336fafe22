// SPDX-License-Identifier: MIT
// Sizes of image rows, written once for the layer: chroma that rounds up, rows padded to a unit.
#ifndef KIVPLAT_CONVERT_IMAGE_ROWS_H
#define KIVPLAT_CONVERT_IMAGE_ROWS_H

#include <cstddef>

namespace kivplat {

// Chroma sizes round up: (n + 1) / 2 samples for n pixels.
inline int Half(int n) { return (n + 1) / 2; }

// `bytes` rounded up to a multiple of `unit`.
inline std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

} // namespace kivplat

#endif
