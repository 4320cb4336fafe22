// SPDX-License-Identifier: MIT
// The scaling and colour conversion of a blit: an off-screen picture turned into the window's
// pixel layout at the destination size, with libyuv, in horizontal bands shared among the lanes
// of the worker pool: as many lanes as the picture's size pays for, none but the caller's for
// a small one.
//
// What its owner (a blitter) may rely on:
// - The bytes written do not depend on the number of lanes: a band's rows come out as
//   whole-picture calls of libyuv would make them (the band-wise scaler for the scaling, rows
//   that stand alone for the conversions). Scaled YUV comes out as ScalePlane of each plane to
//   the destination's height (keeping its width; a YUY2 image as one plane of bytes), then the
//   conversion of that to ARGB, then ARGBScale to the destination's width, all bilinear.
// - Scratch memory is kept from one picture to the next and only grows, so once the sizes are
//   stable a conversion allocates nothing.
// - Not locked: one conversion at a time per converter (its owner's lock).
#ifndef KIVPLAT_CONVERT_PICTURE_CONVERTER_H
#define KIVPLAT_CONVERT_PICTURE_CONVERTER_H

// The sizes a caller describes its pictures with (Half for chroma, RoundUp for rows).
#include "ImageRows.h"

#include <cstddef>
#include <cstdint>

namespace kivplat {

struct CPlan;
struct CPicture;

enum class CSourceFormat { kYV12, kYUY2, kArgb, kAbgr };

// The part of an off-screen surface that is blitted, already offset to the source rectangle.
// For kYV12 plane 0 is Y, 1 is U (Cb), 2 is V (Cr); the packed formats use plane 0 only.
//
// A surface of odd width or height has no place for the last chroma column or row that the
// picture's (width + 1) / 2 x (height + 1) / 2 chroma samples would fill: a YV12 surface
// holds width / 2 x height / 2, and a YUY2 row of odd width ends in a pixel pair without its
// Cr byte. The conversion fills what is missing from the nearest sample (neutral grey where
// there is none at all), as a display does, and never reads past what the surface holds.
struct CSourcePicture {
    CSourceFormat format;
    int width;
    int height;
    const std::uint8_t* plane[3];
    int stride[3];
    int chromaColumns = 0; // kYV12: the chroma samples each row of planes 1 and 2 holds
    int chromaRows = 0;    // kYV12: the rows of planes 1 and 2
    bool lastCrMissing = false; // kYUY2: the last pixel pair of each row has no Cr byte
};

// How the window's pixels lie in memory, as libyuv names the byte orders.
enum class CTargetLayout { kArgb, kAbgr, kBgra, kRgb24, kRaw, kRgb565 };

// ARGB rows turned into `layout` (nothing to do for kArgb); libyuv's result.
int FromArgb(CTargetLayout layout, const std::uint8_t* argb, int argbStride, std::uint8_t* to,
             int toStride, int width, int rows);

// A 64-byte aligned block that only grows.
class CAlignedBuffer {
public:
    CAlignedBuffer() = default;
    ~CAlignedBuffer();
    CAlignedBuffer(const CAlignedBuffer&) = delete;
    CAlignedBuffer& operator=(const CAlignedBuffer&) = delete;

    bool Reserve(std::size_t bytes);
    std::uint8_t* Data() const { return data; }

private:
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
};

// Told of each band of destination rows [first, end) as soon as it is written in full, on the
// lane that wrote it: bands come in any order and on several threads at once.
struct CBandSink {
    void (*done)(void* context, int first, int end);
    void* context;
};

class CPictureConverter {
public:
    CPictureConverter();
    ~CPictureConverter();
    CPictureConverter(const CPictureConverter&) = delete;
    CPictureConverter& operator=(const CPictureConverter&) = delete;

    // Writes `source` scaled to width x height into `target` (rows `targetStride` bytes apart)
    // in `layout`, telling `sink` (if any) of each band written. False when scratch memory
    // cannot be had or libyuv refuses the sizes; bands told of before a refusal are whole.
    bool Convert(const CSourcePicture& source, int width, int height, CTargetLayout layout,
                 std::uint8_t* target, int targetStride, const CBandSink* sink = nullptr);

private:
    bool Plan(const CSourcePicture& source, int width, int height, CTargetLayout layout);
    void Bind(const CSourcePicture& source, CPicture& picture);

    CPlan* plan = nullptr; // the steps, kept until the source's shape, the size or the lanes change
    CAlignedBuffer fullChroma;  // YV12 chroma completed to (w + 1) / 2 x (h + 1) / 2
    CAlignedBuffer split;       // the source pass's output: odd YUY2 as I422, ABGR as ARGB
    CAlignedBuffer scaled;      // scaled ARGB for windows of another layout
    CAlignedBuffer laneScratch; // per lane: the scalers' row buffer, then each step's rows
};

} // namespace kivplat

#endif
