// SPDX-License-Identifier: MIT
// A picture's conversion as a list of steps chosen once per source shape, destination size and
// layout, then run over bands of destination rows on the worker pool, a few rows at a time
// (a chunk), so that what a lane writes and reads again stays in its caches. Where the band
// pass cannot read the source as it is, a source pass over bands of source rows comes first
// (odd YUY2 split into planes, ABGR reordered), and short YV12 chroma is completed on the
// caller's thread.
//
// The band steps of each shape:
//   unscaled YUV   source rows -> ARGB -> layout
//   unscaled ARGB  source rows -> layout (a copy for ARGB windows)
//   scaled ARGB    scaled as ARGB -> layout
//   scaled YUV     rows scaled in its own layout -> ARGB at the source's width -> scaled
//                  across as ARGB -> layout
// Scaled YUV goes down the rows first so that the column filter, most of a scale's cost, runs
// once a pixel for all three channels, where scaling the planes ran it on Y and on both chroma
// planes, and the conversion sees the destination's rows only. A step that would turn ARGB
// into ARGB is left out, and the step before it writes into the window's image.
#include "PictureConverter.h"

#include "WorkPool.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kivplat {

CAlignedBuffer::~CAlignedBuffer() { std::free(data); }

bool CAlignedBuffer::Reserve(std::size_t bytes) {
    if (bytes <= capacity)
        return true;
    void* grown = nullptr;
    if (posix_memalign(&grown, 64, bytes) != 0)
        return false;
    std::free(data);
    data = static_cast<std::uint8_t*>(grown);
    capacity = bytes;
    return true;
}

int FromArgb(CTargetLayout layout, const std::uint8_t* argb, int argbStride, std::uint8_t* to,
             int toStride, int width, int rows) {
    switch (layout) {
    case CTargetLayout::kArgb:
        return 0;
    case CTargetLayout::kAbgr:
        return libyuv::ARGBToABGR(argb, argbStride, to, toStride, width, rows);
    case CTargetLayout::kBgra:
        return libyuv::ARGBToBGRA(argb, argbStride, to, toStride, width, rows);
    case CTargetLayout::kRgb24:
        return libyuv::ARGBToRGB24(argb, argbStride, to, toStride, width, rows);
    case CTargetLayout::kRaw:
        return libyuv::ARGBToRAW(argb, argbStride, to, toStride, width, rows);
    case CTargetLayout::kRgb565:
        return libyuv::ARGBToRGB565(argb, argbStride, to, toStride, width, rows);
    }
    return -1;
}

namespace {

// Rows that go through the steps together: a chunk of a 3840-pixel source (its planes' rows,
// their ARGB at source width, the destination rows) stays within a core's L2. Even, for 4:2:0
// chroma read as it is.
constexpr int kChunkRows = 8;

// What the band pass reads: I420 or I422 planes, or one YUY2 or ARGB image.
enum class CInput { kI420, kI422, kYuy2, kArgb };

// Up to three planes of rows, the first being the row a step starts at.
struct CRows {
    const std::uint8_t* plane[3];
    int stride[3];
};

// Where a step writes: the window's image, the whole-picture ARGB buffer, or the lane's
// scratch memory at `offset` (rows `stride` bytes apart).
struct COutput {
    enum class CKind { kTarget, kWhole, kLane };
    CKind kind = CKind::kLane;
    std::size_t offset = 0;
    int stride = 0;
};

using CPicture = CPictureConverter::CPicture;
using CPlan = CPictureConverter::CPlan;

// One step of the band pass over destination rows [at, at + rows): reads `in` (for a first
// step, the band pass's source, whose rows it finds itself) and writes `out` (row `at` first,
// rows `outStride` apart). Returns what the next step reads: usually `out`, or the rows as they
// are where nothing needed doing.
using CStep = CRows (*)(CPicture& picture, const CRows& in, int at, int rows, std::uint8_t* out,
                        int outStride, std::uint8_t* rowBuffer);
// One band of source rows [first, end) of the source pass.
using CSourceStep = void (*)(CPicture& picture, int first, int end);

constexpr int kMaxSteps = 4;

} // namespace

struct CPictureConverter::CPlan {
    // What the plan was made for.
    CSourceFormat format = CSourceFormat::kArgb;
    int sourceWidth = 0, sourceHeight = 0, chromaColumns = 0, chromaRows = 0;
    bool lastCrMissing = false;
    int width = 0, height = 0;
    CTargetLayout layout = CTargetLayout::kArgb;
    int lanes = 0;

    CInput input = CInput::kI420;
    int planes = 1;
    bool completeChroma = false;
    CSourceStep sourceStep = nullptr;
    int sourceBands = 1, sourceBandRows = 0;

    CStep steps[kMaxSteps] = {};
    COutput output[kMaxSteps];
    int stepCount = 0;
    int chunkRows = kChunkRows;
    int bands = 1, bandRows = 0;
    std::size_t scratchPerLane = 0;

    // What the steps use.
    CInput decodeAs = CInput::kI420; // the layout the ARGB step reads
    int decodeWidth = 0;
    CBandScale down[3]; // each plane (a YUY2 image: its rows of bytes) down the rows
    int rowBytes[3] = {};
    std::size_t planeOffset[3] = {}; // within the rows-down step's scratch
    CBandScale across;  // ARGB rows across
    CBandScale argbScale;
    int wholeStride = 0;

    bool Fits(const CSourcePicture& s, int w, int h, CTargetLayout l, int laneCount) const {
        return format == s.format && sourceWidth == s.width && sourceHeight == s.height &&
               chromaColumns == s.chromaColumns && chromaRows == s.chromaRows &&
               lastCrMissing == s.lastCrMissing && width == w && height == h && layout == l &&
               lanes == laneCount;
    }
    void Add(CStep step, COutput into) {
        steps[stepCount] = step;
        output[stepCount] = into;
        ++stepCount;
    }
};

struct CPictureConverter::CPicture {
    const CPlan* plan = nullptr;
    const CSourcePicture* source = nullptr;
    CRows input{}; // what the band pass reads, at row 0
    std::uint8_t* split[3] = {};
    std::uint8_t* target = nullptr;
    int targetStride = 0;
    std::uint8_t* whole = nullptr;
    std::uint8_t* scratch = nullptr;
    const CBandSink* sink = nullptr;
    std::atomic<bool> failed{false};

    void Check(int result) {
        if (result != 0)
            failed.store(true, std::memory_order_relaxed);
    }
};

namespace {

// --- the source pass ------------------------------------------------------------------------

void SplitYuy2(CPicture& picture, int first, int end) {
    const CSourcePicture& source = *picture.source;
    const int rows = end - first;
    const int chroma = Half(source.width);
    std::uint8_t* y = picture.split[0] + std::size_t(first) * source.width;
    std::uint8_t* u = picture.split[1] + std::size_t(first) * chroma;
    std::uint8_t* v = picture.split[2] + std::size_t(first) * chroma;
    picture.Check(libyuv::YUY2ToI422(source.plane[0] + std::size_t(first) * source.stride[0],
                                     source.stride[0], y, source.width, u, chroma, v, chroma,
                                     source.width, rows));
    for (int row = 0; row < rows; ++row) {
        std::uint8_t* cr = v + std::size_t(row) * chroma;
        cr[chroma - 1] = chroma > 1 ? cr[chroma - 2] : 128;
    }
}

void ReorderAbgr(CPicture& picture, int first, int end) {
    const CSourcePicture& source = *picture.source;
    const int rowBytes = source.width * 4;
    picture.Check(libyuv::ABGRToARGB(source.plane[0] + std::size_t(first) * source.stride[0],
                                     source.stride[0],
                                     picture.split[0] + std::size_t(first) * rowBytes, rowBytes,
                                     source.width, end - first));
}

// --- the band steps -------------------------------------------------------------------------

// ARGB rows at `width` from as many rows of YUV (4:2:2 or 4:2:0 planes, or YUY2) or ARGB.
int ToArgb(CInput input, const CRows& in, std::uint8_t* argb, int argbStride, int width,
           int rows) {
    switch (input) {
    case CInput::kI420:
        return libyuv::I420ToARGB(in.plane[0], in.stride[0], in.plane[1], in.stride[1],
                                  in.plane[2], in.stride[2], argb, argbStride, width, rows);
    case CInput::kI422:
        return libyuv::I422ToARGB(in.plane[0], in.stride[0], in.plane[1], in.stride[1],
                                  in.plane[2], in.stride[2], argb, argbStride, width, rows);
    case CInput::kYuy2:
        return libyuv::YUY2ToARGB(in.plane[0], in.stride[0], argb, argbStride, width, rows);
    case CInput::kArgb:
        return libyuv::ARGBCopy(in.plane[0], in.stride[0], argb, argbStride, width, rows);
    }
    return -1;
}

CRows Written(std::uint8_t* out, int outStride) {
    return CRows{{out, nullptr, nullptr}, {outStride, 0, 0}};
}

// The source's rows as they are; 4:2:0 chroma covers half the rows (chunks start on even
// rows, so they meet exactly).
CRows SourceRows(CPicture& picture, const CRows& in, int at, int, std::uint8_t*, int,
                 std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    CRows rows = in;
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
        if (plan.down[p].Copies()) {
            scaledRows.plane[p] = in.plane[p] + std::size_t(at) * in.stride[p];
            scaledRows.stride[p] = in.stride[p];
            continue;
        }
        std::uint8_t* into = out + plan.planeOffset[p];
        plan.down[p].RowsInto(in.plane[p], in.stride[p], into, plan.rowBytes[p], at, at + rows);
        scaledRows.plane[p] = into;
        scaledRows.stride[p] = plan.rowBytes[p];
    }
    return scaledRows;
}

CRows Decode(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
             int outStride, std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    picture.Check(ToArgb(plan.decodeAs, in, out, outStride, plan.decodeWidth, rows));
    return Written(out, outStride);
}

CRows ScaleAcross(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
                  int outStride, std::uint8_t* rowBuffer) {
    const CPlan& plan = *picture.plan;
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
    std::uint8_t* whole = out - std::ptrdiff_t(at) * outStride;
    plan.argbScale.Rows(in.plane[0], in.stride[0], whole, outStride, at, at + rows, rowBuffer);
    return Written(out, outStride);
}

CRows CopyArgb(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
               int outStride, std::uint8_t*) {
    picture.Check(libyuv::ARGBCopy(in.plane[0], in.stride[0], out, outStride,
                                   picture.plan->width, rows));
    return Written(out, outStride);
}

CRows ToLayout(CPicture& picture, const CRows& in, int, int rows, std::uint8_t* out,
               int outStride, std::uint8_t*) {
    const CPlan& plan = *picture.plan;
    picture.Check(FromArgb(plan.layout, in.plane[0], in.stride[0], out, outStride, plan.width,
                           rows));
    return Written(out, outStride);
}

// --- running ----------------------------------------------------------------------------------

void SourceBand(void* context, int item, int) {
    CPicture& picture = *static_cast<CPicture*>(context);
    const CPlan& plan = *picture.plan;
    const int first = item * plan.sourceBandRows;
    plan.sourceStep(picture, first, std::min(plan.sourceHeight, first + plan.sourceBandRows));
}

void DestinationBand(void* context, int item, int lane) {
    CPicture& picture = *static_cast<CPicture*>(context);
    const CPlan& plan = *picture.plan;
    const int first = item * plan.bandRows;
    const int end = std::min(plan.height, first + plan.bandRows);
    std::uint8_t* scratch = picture.scratch + std::size_t(lane) * plan.scratchPerLane;
    for (int at = first; at < end; at += plan.chunkRows) {
        const int rows = std::min(plan.chunkRows, end - at);
        CRows rowsRead = picture.input;
        for (int s = 0; s < plan.stepCount; ++s) {
            const COutput& into = plan.output[s];
            std::uint8_t* out = nullptr;
            int outStride = into.stride;
            switch (into.kind) {
            case COutput::CKind::kTarget:
                outStride = picture.targetStride;
                out = picture.target + std::size_t(at) * outStride;
                break;
            case COutput::CKind::kWhole:
                out = picture.whole + std::size_t(at) * outStride;
                break;
            case COutput::CKind::kLane:
                out = scratch + into.offset;
                break;
            }
            rowsRead = plan.steps[s](picture, rowsRead, at, rows, out, outStride, scratch);
        }
    }
    if (picture.sink && !picture.failed.load(std::memory_order_relaxed))
        picture.sink->done(picture.sink->context, first, end);
}

// Bands of about the same rows for every lane, two per lane so that an early finisher takes
// another: each band is also a put and a flush, and three a lane made pictures slower now that
// the server copies them while they are converted. An even number of rows each, for 4:2:0
// chroma.
void CutIntoBands(int rows, int lanes, int* bands, int* bandRows) {
    const int wanted = lanes <= 1 ? 1 : std::clamp(rows / 16, 1, lanes * 2);
    int each = (rows + wanted - 1) / wanted;
    each += each & 1;
    *bandRows = std::max(each, 2);
    *bands = (rows + *bandRows - 1) / *bandRows;
}

// Copies `haveColumns` x `haveRows` samples to a plane of `columns` x `rows`, repeating the last
// column and row where the destination is larger; neutral chroma where there is no sample.
void CompletePlane(const std::uint8_t* from, int fromStride, int haveColumns, int haveRows,
                   std::uint8_t* to, int columns, int rows) {
    for (int row = 0; row < rows; ++row, to += columns) {
        if (haveColumns <= 0 || haveRows <= 0) {
            std::memset(to, 128, std::size_t(columns));
            continue;
        }
        const std::uint8_t* source = from + std::size_t(std::min(row, haveRows - 1)) * fromStride;
        const int copied = std::min(columns, haveColumns);
        std::memcpy(to, source, std::size_t(copied));
        std::memset(to + copied, source[copied - 1], std::size_t(columns - copied));
    }
}

} // namespace

CPictureConverter::CPictureConverter() = default;

CPictureConverter::~CPictureConverter() { delete plan; }

bool CPictureConverter::Plan(const CSourcePicture& source, int width, int height,
                             CTargetLayout layout) {
    const int lanes = CWorkPool::Shared().Lanes();
    if (plan && plan->Fits(source, width, height, layout, lanes))
        return true;
    if (!plan)
        plan = new (std::nothrow) CPlan;
    if (!plan)
        return false;
    CPlan& p = *plan;
    p = CPlan();
    p.format = source.format;
    p.sourceWidth = source.width;
    p.sourceHeight = source.height;
    p.chromaColumns = source.chromaColumns;
    p.chromaRows = source.chromaRows;
    p.lastCrMissing = source.lastCrMissing;
    p.width = width;
    p.height = height;
    p.layout = layout;
    // p.lanes stays 0, which no call fits, until the plan is whole.

    // What the band pass reads, and what makes it so.
    switch (source.format) {
    case CSourceFormat::kYV12:
        p.input = CInput::kI420;
        p.planes = 3;
        p.completeChroma = source.chromaColumns < Half(source.width) ||
                           source.chromaRows < Half(source.height);
        if (p.completeChroma &&
            !fullChroma.Reserve(2 * std::size_t(Half(source.width)) * Half(source.height)))
            return false;
        break;
    case CSourceFormat::kYUY2:
        // Where the last Cr is missing, split into 4:2:2 planes, where it can be filled in.
        p.input = source.lastCrMissing ? CInput::kI422 : CInput::kYuy2;
        p.planes = source.lastCrMissing ? 3 : 1;
        if (source.lastCrMissing) {
            p.sourceStep = SplitYuy2;
            const std::size_t luma = std::size_t(source.width) * source.height;
            if (!sourceYuv.Reserve(luma + 2 * std::size_t(Half(source.width)) * source.height))
                return false;
        }
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        p.input = CInput::kArgb;
        p.planes = 1;
        if (source.format == CSourceFormat::kAbgr) {
            p.sourceStep = ReorderAbgr;
            if (!sourceArgb.Reserve(std::size_t(source.width) * 4 * source.height))
                return false;
        }
        break;
    }
    CutIntoBands(height, lanes, &p.bands, &p.bandRows);
    CutIntoBands(source.height, lanes, &p.sourceBands, &p.sourceBandRows);

    // The band steps. Lane scratch: the scalers' row buffer, then each step's rows.
    const bool direct = layout == CTargetLayout::kArgb;
    const bool scaledPicture = source.width != width || source.height != height;
    std::size_t rowBuffer = 0;
    std::size_t lane = 0; // past the row buffer, added once it is known
    auto laneRows = [&lane](std::size_t bytes, int stride) {
        COutput into{COutput::CKind::kLane, lane, stride};
        lane += RoundUp(bytes, 64);
        return into;
    };
    const COutput target{COutput::CKind::kTarget, 0, 0};
    // The last ARGB step writes into the window's image when it takes ARGB, else into lane
    // rows that the layout step reads.
    auto argbInto = [&]() {
        return direct ? target : laneRows(std::size_t(p.chunkRows) * width * 4, width * 4);
    };
    if (!scaledPicture) {
        p.Add(SourceRows, COutput{});
        if (p.input != CInput::kArgb) {
            p.decodeAs = p.input;
            p.decodeWidth = width;
            p.Add(Decode, argbInto());
        } else if (direct) {
            p.Add(CopyArgb, target);
        }
    } else if (p.input == CInput::kArgb) {
        // libyuv's upward scale carries two rows from each row to the next: one chunk a band.
        p.chunkRows = p.bandRows;
        p.argbScale.Plan(4, source.width, source.height, width, height);
        rowBuffer = p.argbScale.RowBufferBytes();
        p.wholeStride = width * 4;
        if (!direct && !scaled.Reserve(std::size_t(p.wholeStride) * height))
            return false;
        p.Add(ScaleArgb, direct ? target : COutput{COutput::CKind::kWhole, 0, p.wholeStride});
    } else {
        // Chroma scaled to the destination's rows is 4:2:2 whatever the source had.
        const bool halfRows = p.input == CInput::kI420;
        std::size_t planeBytes = 0;
        for (int plane = 0; plane < p.planes; ++plane) {
            int bytes = plane == 0 ? source.width : Half(source.width);
            if (p.input == CInput::kYuy2)
                bytes = 4 * Half(source.width);
            const int fromRows = plane > 0 && halfRows ? Half(source.height) : source.height;
            p.down[plane].Plan(1, bytes, fromRows, bytes, height);
            p.rowBytes[plane] = bytes;
            p.planeOffset[plane] = planeBytes;
            if (!p.down[plane].Copies())
                planeBytes += RoundUp(std::size_t(kChunkRows) * bytes, 64);
        }
        p.Add(ScaleRows, laneRows(planeBytes, 0));
        p.decodeAs = halfRows ? CInput::kI422 : p.input;
        p.decodeWidth = source.width;
        if (source.width != width) {
            p.Add(Decode, laneRows(std::size_t(kChunkRows) * source.width * 4, source.width * 4));
            p.across.Plan(4, source.width, 1, width, 1);
            rowBuffer = p.across.RowBufferBytes();
            p.Add(ScaleAcross, argbInto());
        } else {
            p.Add(Decode, argbInto());
        }
    }
    if (!direct)
        p.Add(ToLayout, target);

    // Lane offsets were counted from the end of the row buffer.
    const std::size_t rowBufferBytes = RoundUp(rowBuffer, 64);
    for (int s = 0; s < p.stepCount; ++s)
        if (p.output[s].kind == COutput::CKind::kLane)
            p.output[s].offset += rowBufferBytes;
    p.scratchPerLane = rowBufferBytes + lane;
    if (p.scratchPerLane && !laneScratch.Reserve(p.scratchPerLane * std::size_t(lanes)))
        return false;
    p.lanes = lanes;
    return true;
}

void CPictureConverter::Bind(const CSourcePicture& source, CPicture& picture) {
    const CPlan& p = *plan;
    picture.plan = plan;
    picture.source = &source;
    for (int i = 0; i < 3; ++i) {
        picture.input.plane[i] = source.plane[i];
        picture.input.stride[i] = source.stride[i];
    }
    picture.whole = scaled.Data();
    picture.scratch = laneScratch.Data();
    if (p.completeChroma) {
        const int columns = Half(source.width), rows = Half(source.height);
        std::uint8_t* u = fullChroma.Data();
        std::uint8_t* v = u + std::size_t(columns) * rows;
        CompletePlane(source.plane[1], source.stride[1], source.chromaColumns, source.chromaRows,
                      u, columns, rows);
        CompletePlane(source.plane[2], source.stride[2], source.chromaColumns, source.chromaRows,
                      v, columns, rows);
        picture.input.plane[1] = u;
        picture.input.plane[2] = v;
        picture.input.stride[1] = picture.input.stride[2] = columns;
    }
    if (p.sourceStep == SplitYuy2) {
        const int chroma = Half(source.width);
        picture.split[0] = sourceYuv.Data();
        picture.split[1] = picture.split[0] + std::size_t(source.width) * source.height;
        picture.split[2] = picture.split[1] + std::size_t(chroma) * source.height;
        const int strides[3] = {source.width, chroma, chroma};
        for (int i = 0; i < 3; ++i) {
            picture.input.plane[i] = picture.split[i];
            picture.input.stride[i] = strides[i];
        }
    } else if (p.sourceStep == ReorderAbgr) {
        picture.split[0] = sourceArgb.Data();
        picture.input.plane[0] = picture.split[0];
        picture.input.stride[0] = source.width * 4;
    }
}

bool CPictureConverter::Convert(const CSourcePicture& source, int width, int height,
                                CTargetLayout layout, std::uint8_t* target, int targetStride,
                                const CBandSink* sink) {
    if (!Plan(source, width, height, layout))
        return false;
    CPicture picture;
    picture.target = target;
    picture.targetStride = targetStride;
    picture.sink = sink;
    Bind(source, picture);
    CWorkPool& pool = CWorkPool::Shared();
    if (plan->sourceStep)
        pool.Run(plan->sourceBands, SourceBand, &picture, plan->lanes);
    pool.Run(plan->bands, DestinationBand, &picture, plan->lanes);
    return !picture.failed.load(std::memory_order_relaxed);
}

} // namespace kivplat
