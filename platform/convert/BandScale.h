// SPDX-License-Identifier: MIT
// A bilinear scale of one plane (1 byte a pixel) or one ARGB image (4 bytes a pixel) that can be
// done in bands of destination rows, in any order and on any thread, and gives the very bytes of
// one call of libyuv's ScalePlane or ARGBScale with kFilterBilinear.
//
// libyuv's own entry points work on whole images, and its bilinear ones allocate a row buffer
// on every call. So a plan follows libyuv's choice of method for the two sizes once, and a band
// is done by libyuv's row kernels (the same ones, chosen the same way) over the rows of the band,
// with the source position each row would have had in one whole call; methods that libyuv
// carries out without a row buffer and whose rows stand alone are called directly on the band's
// part. The few methods whose rows do not stand alone (some fixed ratios) are done whole, as
// one band.
//
// What callers may rely on:
// - Plan() is cheap and allocates nothing; Rows() allocates nothing and writes only the band's
//   destination rows and the row buffer it is given (RowBufferBytes(), 64-byte aligned, one per
//   thread).
// - Rows(first, end) for bands that cover [0, dstHeight) once give the bytes of the whole call,
//   whatever the order; when Bandable() is false the only band allowed is the whole.
// - Sizes are those of the layer's blits (1 to 16384 a side, positive).
// - RowsInto is only for plans whose width equals the source's.
#ifndef KIVPLAT_CONVERT_BAND_SCALE_H
#define KIVPLAT_CONVERT_BAND_SCALE_H

#include <cstddef>
#include <cstdint>

namespace kivplat {

class CBandScale {
public:
    void Plan(int bytesPerPixel, int sourceWidth, int sourceHeight, int width, int height);

    bool Bandable() const { return method != CMethod::kWhole; }
    bool Copies() const { return method == CMethod::kCopy; }
    std::size_t RowBufferBytes() const { return rowBufferBytes; }
    void Rows(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
              int destinationStride, int first, int end, std::uint8_t* rowBuffer) const;
    // For plans that keep the width (rows only, or the same size): destination rows
    // [first, end) written from `to` on (row `first` at `to`), so that a band can go into a
    // buffer of its own. They need no row buffer.
    void RowsInto(const std::uint8_t* source, int sourceStride, std::uint8_t* to, int toStride,
                  int first, int end) const;

private:
    enum class CMethod {
        kCopy,         // same size
        kVertical,     // rows interpolated, columns as they are
        kHalf,         // both sides halved (plane): rows of two source rows each
        kDown,         // bilinear, the source not taller than the destination's rows need
        kUp,           // bilinear, taller destination: two scaled rows kept and interpolated
        kClipped,      // ARGB methods without a row buffer, done by libyuv per band
        kWhole,        // rows that depend on their neighbours' work: one band only
    };

    void RowsDown(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                  int destinationStride, int first, int end, std::uint8_t* rowBuffer) const;
    void RowsUp(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                int destinationStride, int first, int end, std::uint8_t* rowBuffer) const;

    CMethod method = CMethod::kWhole;
    int bytesPerPixel = 1;
    int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
    int filter = 0; // libyuv::FilterMode after libyuv's own reduction
    int x = 0, y = 0, dx = 0, dy = 0;
    // ARGB down: the part of each source row the columns read, as libyuv cuts it.
    int clipLeft = 0, clipBytes = 0;
    std::size_t rowBufferBytes = 0;
    using CInterpolate = void (*)(std::uint8_t*, const std::uint8_t*, std::ptrdiff_t, int, int);
    using CColumns = void (*)(std::uint8_t*, const std::uint8_t*, int, int, int);
    CInterpolate interpolate = nullptr;
    CColumns columns = nullptr;
};

} // namespace kivplat

#endif
