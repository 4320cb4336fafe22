// SPDX-License-Identifier: MIT
// Band-wise bilinear scaling with libyuv's kernels. The choice of method and of kernels follows
// libyuv's ScalePlane, ScalePlaneBilinearDown/Up, ScaleARGB and ScaleARGBBilinearDown/Up line
// by line (x86 kernels and the portable ones), so that each destination row comes out as one
// whole call would make it; the tests hold the result against those calls.
#include "BandScale.h"

#include "ImageRows.h"

#include <libyuv.h>
#include <libyuv/row.h>
#include <libyuv/scale_row.h>

#include <algorithm>
#include <climits>

namespace kivplat {
namespace {

using libyuv::FilterMode;

bool Aligned(int value, int alignment) { return value % alignment == 0; }

bool Has(int flag) { return libyuv::TestCpuFlag(flag) != 0; }

// libyuv's choice of InterpolateRow for rows of `alignedOn` bytes, pixels or columns (each
// caller says which, as libyuv does), with its SSSE3 and AVX2 alignments.
void (*ChooseInterpolate(int alignedOn, int ssse3Alignment, int avx2Alignment))(
    std::uint8_t*, const std::uint8_t*, std::ptrdiff_t, int, int) {
    void (*chosen)(std::uint8_t*, const std::uint8_t*, std::ptrdiff_t, int, int) =
        libyuv::InterpolateRow_C;
#if defined(HAS_INTERPOLATEROW_SSSE3)
    if (Has(libyuv::kCpuHasSSSE3))
        chosen = Aligned(alignedOn, ssse3Alignment) ? libyuv::InterpolateRow_SSSE3
                                                    : libyuv::InterpolateRow_Any_SSSE3;
#endif
#if defined(HAS_INTERPOLATEROW_AVX2)
    if (Has(libyuv::kCpuHasAVX2))
        chosen = Aligned(alignedOn, avx2Alignment) ? libyuv::InterpolateRow_AVX2
                                                   : libyuv::InterpolateRow_Any_AVX2;
#endif
    (void)ssse3Alignment;
    (void)avx2Alignment;
    return chosen;
}

// libyuv's filtering column kernels of a plane and of ARGB rows.
void (*PlaneColumns(int sourceWidth))(std::uint8_t*, const std::uint8_t*, int, int, int) {
    void (*chosen)(std::uint8_t*, const std::uint8_t*, int, int, int) =
        sourceWidth >= 32768 ? libyuv::ScaleFilterCols64_C : libyuv::ScaleFilterCols_C;
#if defined(HAS_SCALEFILTERCOLS_SSSE3)
    if (Has(libyuv::kCpuHasSSSE3) && sourceWidth < 32768)
        chosen = libyuv::ScaleFilterCols_SSSE3;
#endif
    return chosen;
}

void (*ArgbColumns(int sourceWidth))(std::uint8_t*, const std::uint8_t*, int, int, int) {
    void (*chosen)(std::uint8_t*, const std::uint8_t*, int, int, int) =
        sourceWidth >= 32768 ? libyuv::ScaleARGBFilterCols64_C : libyuv::ScaleARGBFilterCols_C;
#if defined(HAS_SCALEARGBFILTERCOLS_SSSE3)
    if (Has(libyuv::kCpuHasSSSE3) && sourceWidth < 32768)
        chosen = libyuv::ScaleARGBFilterCols_SSSE3;
#endif
    return chosen;
}

// Room past the row for kernels that read a little beyond it.
std::size_t Padded(std::size_t bytes) { return RoundUp(bytes, 64) + 64; }

int UpRowBytes(int width, int bytesPerPixel) { return (width * bytesPerPixel + 31) & ~31; }

} // namespace

void CBandScale::Plan(int pixelBytes, int fromWidth, int fromHeight, int toWidth, int toHeight) {
    bytesPerPixel = pixelBytes;
    sourceWidth = fromWidth;
    sourceHeight = fromHeight;
    width = toWidth;
    height = toHeight;
    clipLeft = clipBytes = 0;
    rowBufferBytes = 0;
    interpolate = nullptr;
    columns = nullptr;
    int f = libyuv::ScaleFilterReduce(fromWidth, fromHeight, toWidth, toHeight,
                                      libyuv::kFilterBilinear);
    const bool down = toWidth <= fromWidth && toHeight <= fromHeight;

    if (pixelBytes == 1) {
        // ScalePlane's order of special cases.
        if (toWidth == fromWidth && toHeight == fromHeight) {
            method = CMethod::kCopy;
        } else if (toWidth == fromWidth) {
            method = CMethod::kVertical;
            libyuv::ScaleSlope(fromWidth, fromHeight, toWidth, toHeight, libyuv::kFilterBilinear,
                               &x, &y, &dx, &dy);
            x = 0;
        } else if (down && 4 * toWidth == 3 * fromWidth && 4 * toHeight == 3 * fromHeight) {
            method = CMethod::kWhole;
        } else if (down && 2 * toWidth == fromWidth && 2 * toHeight == fromHeight) {
            method = CMethod::kHalf;
        } else if (down && 8 * toWidth == 3 * fromWidth && 8 * toHeight == 3 * fromHeight) {
            method = CMethod::kWhole;
        } else if (down && 4 * toWidth == fromWidth && 4 * toHeight == fromHeight &&
                   (f == libyuv::kFilterBox || f == libyuv::kFilterNone)) {
            method = CMethod::kWhole;
        } else if ((toWidth + 1) / 2 == fromWidth && f == libyuv::kFilterLinear) {
            method = CMethod::kWhole;
        } else if ((toHeight + 1) / 2 == fromHeight && (toWidth + 1) / 2 == fromWidth &&
                   (f == libyuv::kFilterBilinear || f == libyuv::kFilterBox)) {
            method = CMethod::kWhole;
        } else if (f && toHeight > fromHeight) {
            method = CMethod::kUp;
            libyuv::ScaleSlope(fromWidth, fromHeight, toWidth, toHeight, FilterMode(f), &x, &y,
                               &dx, &dy);
            interpolate = ChooseInterpolate(toWidth, 16, 32);
            columns = PlaneColumns(fromWidth);
            rowBufferBytes = Padded(2 * std::size_t(UpRowBytes(toWidth, 1)));
        } else if (f) {
            method = CMethod::kDown;
            libyuv::ScaleSlope(fromWidth, fromHeight, toWidth, toHeight, FilterMode(f), &x, &y,
                               &dx, &dy);
            interpolate = ChooseInterpolate(fromWidth, 16, 32);
            columns = PlaneColumns(fromWidth);
            rowBufferBytes = Padded(std::size_t(fromWidth));
        } else {
            method = CMethod::kWhole;
        }
        filter = f;
        return;
    }

    // ScaleARGB's order of special cases.
    libyuv::ScaleSlope(fromWidth, fromHeight, toWidth, toHeight, FilterMode(f), &x, &y, &dx, &dy);
    method = CMethod::kClipped;
    bool decided = false;
    if (((dx | dy) & 0xFFFF) == 0) {
        if (!dx || !dy) {
            f = libyuv::kFilterNone;
        } else if (!(dx & 0x10000) && !(dy & 0x10000)) {
            decided = true; // even steps down: libyuv's own rows without a buffer
        } else if ((dx & 0x10000) && (dy & 0x10000)) {
            f = libyuv::kFilterNone;
            if (dx == 0x10000 && dy == 0x10000) {
                method = CMethod::kCopy;
                decided = true;
            }
        }
    }
    if (!decided) {
        if (dx == 0x10000 && (x & 0xFFFF) == 0) {
            method = CMethod::kVertical;
        } else if (f && dy < 65536) {
            method = CMethod::kUp;
            interpolate = ChooseInterpolate(toWidth, 4, 8);
            columns = ArgbColumns(fromWidth);
            rowBufferBytes = Padded(2 * std::size_t(UpRowBytes(toWidth, 4)));
        } else if (f) {
            method = CMethod::kDown;
            const std::int64_t last = x + std::int64_t(toWidth - 1) * dx;
            const std::int64_t left = ((dx >= 0 ? x : last) >> 16) & ~3;
            std::int64_t right = ((dx >= 0 ? last : x) >> 16) + 1;
            right = std::min<std::int64_t>((right + 1 + 3) & ~3, fromWidth);
            clipLeft = int(left);
            clipBytes = int(right - left) * 4;
            x -= int(left << 16);
            interpolate = ChooseInterpolate(clipBytes, 16, 32);
            columns = ArgbColumns(fromWidth);
            rowBufferBytes = Padded(std::size_t(clipBytes));
        }
    }
    filter = f;
}

void CBandScale::Rows(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                      int destinationStride, int first, int end, std::uint8_t* rowBuffer) const {
    if (first >= end)
        return;
    const int rows = end - first;
    std::uint8_t* to = destination + std::ptrdiff_t(first) * destinationStride;
    switch (method) {
    case CMethod::kCopy:
    case CMethod::kVertical:
        RowsInto(source, sourceStride, to, destinationStride, first, end);
        return;
    case CMethod::kHalf:
        libyuv::ScalePlane(source + std::ptrdiff_t(2 * first) * sourceStride, sourceStride,
                           sourceWidth, 2 * rows, to, destinationStride, width, rows,
                           libyuv::kFilterBilinear);
        return;
    case CMethod::kDown:
        RowsDown(source, sourceStride, destination, destinationStride, first, end, rowBuffer);
        return;
    case CMethod::kUp:
        RowsUp(source, sourceStride, destination, destinationStride, first, end, rowBuffer);
        return;
    case CMethod::kClipped:
        libyuv::ARGBScaleClip(source, sourceStride, sourceWidth, sourceHeight, destination,
                              destinationStride, width, height, 0, first, width, rows,
                              libyuv::kFilterBilinear);
        return;
    case CMethod::kWhole:
        if (first == 0 && end == height)
            libyuv::ScalePlane(source, sourceStride, sourceWidth, sourceHeight, destination,
                               destinationStride, width, height, libyuv::kFilterBilinear);
        return;
    }
}

void CBandScale::RowsInto(const std::uint8_t* source, int sourceStride, std::uint8_t* to,
                          int toStride, int first, int end) const {
    if (first >= end)
        return;
    const int rows = end - first;
    if (method == CMethod::kCopy) {
        libyuv::CopyPlane(source + std::ptrdiff_t(first) * sourceStride, sourceStride, to,
                          toStride, width * bytesPerPixel, rows);
        return;
    }
    // ScalePlaneVertical clamps the position before every row, so a later start is clamped the
    // same way.
    const int start = int(std::min<std::int64_t>(y + std::int64_t(first) * dy, INT_MAX));
    libyuv::ScalePlaneVertical(sourceHeight, width, rows, sourceStride, toStride, source, to, x,
                               start, dy, bytesPerPixel, FilterMode(filter));
}

void CBandScale::RowsDown(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                          int destinationStride, int first, int end,
                          std::uint8_t* rowBuffer) const {
    // Row j samples at min(y + j * dy, the last row): libyuv steps and clamps, to the same end.
    const std::int64_t lastRow = std::int64_t(sourceHeight - 1) << 16;
    const std::uint8_t* from = source + std::ptrdiff_t(clipLeft) * bytesPerPixel;
    const int rowBytes = bytesPerPixel == 1 ? sourceWidth : clipBytes;
    std::uint8_t* to = destination + std::ptrdiff_t(first) * destinationStride;
    for (int j = first; j < end; ++j, to += destinationStride) {
        const int at = int(std::min<std::int64_t>(y + std::int64_t(j) * dy, lastRow));
        const std::uint8_t* row = from + std::ptrdiff_t(at >> 16) * sourceStride;
        if (filter == libyuv::kFilterLinear) {
            columns(to, row, width, x, dx);
        } else {
            interpolate(rowBuffer, row, sourceStride, rowBytes, (at >> 8) & 255);
            columns(to, rowBuffer, width, x, dx);
        }
    }
}

void CBandScale::RowsUp(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                        int destinationStride, int first, int end, std::uint8_t* rowBuffer) const {
    // libyuv keeps two rows scaled across and fetches the next source row whenever the integer
    // position moves on, with its own rules at the bottom. The bookkeeping is replayed without
    // pixels up to the band, then the two rows held at that point are scaled and the band goes
    // on as the whole call would.
    const int lastRow = (sourceHeight - 1) << 16;
    const std::ptrdiff_t rowSize = UpRowBytes(width, bytesPerPixel);
    std::uint8_t* buffer[2] = {rowBuffer, rowBuffer + rowSize};
    int at = std::min(y, lastRow);
    int next = at >> 16;      // the source row fetched next
    int last = next;          // the integer position of the rows held
    int held[2];              // the source row in each buffer
    int current = 0;          // the buffer of the upper of the two rows
    held[0] = next;
    if (sourceHeight > 1)
        ++next;
    held[1] = next;
    if (sourceHeight > 2)
        ++next;
    auto fetch = [&](bool scale) {
        if (scale)
            columns(buffer[current], source + std::ptrdiff_t(next) * sourceStride, width, x, dx);
        held[current] = next;
        current = 1 - current;
    };
    auto step = [&](bool scale) {
        int whole = at >> 16;
        if (whole != last) {
            if (at > lastRow) {
                at = lastRow;
                whole = at >> 16;
                next = whole;
            }
            if (whole != last) {
                fetch(scale);
                last = whole;
                if (at + 65536 < lastRow)
                    ++next;
            }
        }
    };
    for (int j = 0; j < first; ++j) {
        step(false);
        at += dy;
    }
    for (int b = 0; b < 2; ++b)
        columns(buffer[b], source + std::ptrdiff_t(held[b]) * sourceStride, width, x, dx);
    const int rowBytes = width * bytesPerPixel;
    std::uint8_t* to = destination + std::ptrdiff_t(first) * destinationStride;
    for (int j = first; j < end; ++j, to += destinationStride) {
        step(true);
        if (filter == libyuv::kFilterLinear)
            interpolate(to, buffer[current], 0, rowBytes, 0);
        else
            interpolate(to, buffer[current], buffer[1 - current] - buffer[current], rowBytes,
                        (at >> 8) & 255);
        at += dy;
    }
}

} // namespace kivplat
