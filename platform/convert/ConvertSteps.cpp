// SPDX-License-Identifier: MIT
// The source pass and the band steps: each a libyuv call (or the band scaler) over a few rows.
#include "ConvertSteps.h"

#include "ConvertPlan.h"
#include "ImageRows.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace kivplat {

namespace {

// --- the source pass ------------------------------------------------------------------------

void SplitYuy2(CPicture& picture, int first, int end) {
    const CSourcePicture& source = *picture.source;
    const int rows = end - first;
    const int chroma = Half(source.width);
    // The split planes are packed, each stride equal to its row width, so a band finds its place
    // from `first` alone and writes no row of another band.
    std::uint8_t* y = picture.split[0] + std::size_t(first) * source.width;
    std::uint8_t* u = picture.split[1] + std::size_t(first) * chroma;
    std::uint8_t* v = picture.split[2] + std::size_t(first) * chroma;
    picture.Check(libyuv::YUY2ToI422(source.plane[0] + std::size_t(first) * source.stride[0],
                                     source.stride[0], y, source.width, u, chroma, v, chroma,
                                     source.width, rows));
    // Must follow the conversion, which writes this last Cr sample too. Each row's last Cr takes
    // its left neighbour's value: with 3 chroma columns, cr[2] becomes cr[1]. A row with a single
    // chroma column has no neighbour and gets 128, the neutral value.
    for (int row = 0; row < rows; ++row) {
        std::uint8_t* cr = v + std::size_t(row) * chroma;
        cr[chroma - 1] = chroma > 1 ? cr[chroma - 2] : 128;
    }
}

// libyuv names these formats by the 32-bit word, so in little-endian memory ABGR is R, G, B, A and
// ARGB is B, G, R, A: red and blue change places. The output is packed at 4 bytes a pixel, as the
// plan sized splitBytes.
void ReorderAbgr(CPicture& picture, int first, int end) {
    const CSourcePicture& source = *picture.source;
    const int rowBytes = source.width * 4;
    picture.Check(libyuv::ABGRToARGB(source.plane[0] + std::size_t(first) * source.stride[0],
                                     source.stride[0],
                                     picture.split[0] + std::size_t(first) * rowBytes, rowBytes,
                                     source.width, end - first));
}

// ARGB rows at `width` from as many rows of YUV (4:2:2 or 4:2:0 planes, or YUY2) or ARGB.
int ToArgb(CInput input, const CRows& in, std::uint8_t* argb, int argbStride, int width,
           int rows) {
    switch (input) {
    case CInput::kI420:
        return libyuv::I420ToARGB(in.plane[0], in.stride[0], in.plane[1], in.stride[1],
                                  in.plane[2], in.stride[2], argb, argbStride, width, rows);
    // Takes one chroma row for every luma row, which is what ScaleRows leaves even when the source
    // was 4:2:0.
    case CInput::kI422:
        return libyuv::I422ToARGB(in.plane[0], in.stride[0], in.plane[1], in.stride[1],
                                  in.plane[2], in.stride[2], argb, argbStride, width, rows);
    case CInput::kYuy2:
        return libyuv::YUY2ToARGB(in.plane[0], in.stride[0], argb, argbStride, width, rows);
    case CInput::kArgb:
        return libyuv::ARGBCopy(in.plane[0], in.stride[0], argb, argbStride, width, rows);
    }
    // Reached only by a value outside the enumerators; nonzero is how libyuv's own calls report
    // failure.
    return -1;
}

// Describes packed output as the next step's input: plane 0 alone is set, so a step that follows
// may read only that one.
CRows Written(std::uint8_t* out, int outStride) {
    return CRows{{out, nullptr, nullptr}, {outStride, 0, 0}};
}

} // namespace

// `first` and `end` count source rows, not destination rows; these bands are cut apart from those
// of the band steps.
void RunSourcePass(CPicture& picture, int first, int end) {
    switch (picture.plan->sourcePass) {
    case CSourcePass::kNone:
        return;
    case CSourcePass::kSplitYuy2:
        SplitYuy2(picture, first, end);
        return;
    case CSourcePass::kReorderAbgr:
        ReorderAbgr(picture, first, end);
        return;
    }
}

// --- the band steps -------------------------------------------------------------------------

// The source's rows as they are; 4:2:0 chroma covers half the rows (chunks start on even
// rows, so they meet exactly).
CRows SourceRows(CPicture& picture, const CRows& in, int at, int, std::uint8_t*, int,
                 std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    CRows rows = in;
    // Only pointers move, nothing is copied. At row 24 of a 4:2:0 picture, Y starts at row 24 and
    // both chroma planes at row 12; with 4:2:2 all three start at 24.
    for (int p = 0; p < plan.planes; ++p) {
        const bool halfRows = p > 0 && plan.input == CInput::kI420;
        rows.plane[p] += std::size_t(halfRows ? at / 2 : at) * in.stride[p];
    }
    return rows;
}

// Each plane scaled down the rows to the destination's, in the step's scratch; a plane whose
// rows need no scaling is read where it is.
CRows ScaleRows(CPicture& picture, const CRows& in, int at, int rows, std::uint8_t* out, int,
                std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    CRows scaledRows{};
    for (int p = 0; p < plan.planes; ++p) {
        // Planes are decided one by one: a 4:2:0 picture going from 480 rows to 240 has its Y
        // scaled, while its 240 chroma rows already fit and are read in place. Such a plane has no
        // room in the scratch.
        if (plan.down[p].Copies()) {
            scaledRows.plane[p] = in.plane[p] + std::size_t(at) * in.stride[p];
            scaledRows.stride[p] = in.stride[p];
            continue;
        }
        std::uint8_t* into = out + plan.planeOffset[p];
        // The source pointer stays at the plane's first row, since the scaler works out source
        // positions from the destination row numbers; only `into` begins at row `at`.
        plan.down[p].RowsInto(in.plane[p], in.stride[p], into, plan.rowBytes[p], at, at + rows);
        scaledRows.plane[p] = into;
        scaledRows.stride[p] = plan.rowBytes[p];
    }
    return scaledRows;
}

// `in` already starts at the chunk's first row, so the row number is not needed. The width is the
// source's when the picture is scaled, as columns are scaled after this step.
CRows Decode(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
             int outStride, std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    picture.Check(ToArgb(plan.decodeAs, in, out, outStride, plan.decodeWidth, rows));
    return Written(out, outStride);
}

CRows ScaleAcross(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
                  int outStride, std::uint8_t* rowBuffer) {
    const CPlan& plan = *picture.plan;
    // The plan is for an image one row high, so each row is passed as its own image, always as row
    // 0. Neighbouring rows are therefore never blended here; ScaleRows has already done the
    // vertical part.
    for (int r = 0; r < rows; ++r)
        plan.across.Rows(in.plane[0] + std::size_t(r) * in.stride[0], in.stride[0],
                         out + std::size_t(r) * outStride, outStride, 0, 1, rowBuffer);
    return Written(out, outStride);
}

// The whole source scaled as ARGB, rows [at, at + rows) of it; `out` is a row of a buffer that
// holds the whole picture, as libyuv's clipped scale places rows by their number.
CRows ScaleArgb(CPicture& picture, const CRows& in, int at, int rows, std::uint8_t* out,
                int outStride, std::uint8_t* rowBuffer) {
    const CPlan& plan = *picture.plan;
    // Steps back to row 0, because Rows adds the row number itself. With `at` 16 and a stride of
    // 7680, `out` lies 122880 bytes into the picture.
    std::uint8_t* whole = out - std::ptrdiff_t(at) * outStride;
    plan.argbScale.Rows(in.plane[0], in.stride[0], whole, outStride, at, at + rows, rowBuffer);
    return Written(out, outStride);
}

// Used when neither size nor layout changes; SourceRows has already moved `in` to the chunk's
// first row.
CRows CopyArgb(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
               int outStride, std::uint8_t*) {
    picture.Check(libyuv::ARGBCopy(in.plane[0], in.stride[0], out, outStride,
                                   picture.plan->key.width, rows));
    return Written(out, outStride);
}

// Comes last, and only for layouts other than ARGB; its input already has the destination's width.
CRows ToLayout(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
               int outStride, std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    picture.Check(FromArgb(plan.key.layout, in.plane[0], in.stride[0], out, outStride,
                           plan.key.width, rows));
    return Written(out, outStride);
}

// Fills a packed plane of `columns` by `rows` from one that may be smaller, repeating the last
// column and row. With 3 of 4 columns and 2 of 3 rows present, row 2 is read from source row 1,
// and its column 3 repeats column 2.
void CompletePlane(const std::uint8_t* from, int fromStride, int haveColumns, int haveRows,
                   std::uint8_t* to, int columns, int rows) {
    for (int row = 0; row < rows; ++row, to += columns) {
        // With no samples at all there is no edge to repeat, and source[copied - 1] below would
        // read before the row; 128 gives neutral chroma.
        if (haveColumns <= 0 || haveRows <= 0) {
            std::memset(to, 128, std::size_t(columns));
            continue;
        }
        const std::uint8_t* source = from + std::size_t(std::min(row, haveRows - 1)) * fromStride;
        const int copied = std::min(columns, haveColumns);
        std::memcpy(to, source, std::size_t(copied));
        // Writes nothing when the source is at least as wide as the target.
        std::memset(to + copied, source[copied - 1], std::size_t(columns - copied));
    }
}

} // namespace kivplat
