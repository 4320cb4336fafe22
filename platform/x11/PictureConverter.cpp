// SPDX-License-Identifier: MIT
// A picture's conversion in up to two passes over the worker pool, each a set of independent
// items: the source turned into what the second pass reads (odd YUY2 split into planes, ABGR
// reordered), by bands of source rows; then bands of destination rows, each scaled, converted
// to ARGB and to the window's layout on one lane.
//
// Scaled YUV is scaled down the rows in its own layout first, then converted to ARGB at the
// source's width and scaled across as ARGB: the column filter, most of a scale's cost, then
// runs once a pixel for all three channels, where scaling the planes ran it on Y and on both
// chroma planes, and the conversion sees the destination's rows only. Bands go through that a
// few rows at a time, so that what a lane writes and reads again stays in its caches.
#include "PictureConverter.h"

#include "WorkPool.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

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

namespace {

int Half(int n) { return (n + 1) / 2; }

std::size_t Aligned64(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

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

} // namespace

struct CPictureConverter::CJob {
    // What the band pass reads: I420 or I422 planes, or one YUY2 or ARGB image, at source size.
    enum class CInput { kI420, kI422, kYuy2, kArgb };

    const CSourcePicture* source = nullptr;
    int width = 0, height = 0;
    CTargetLayout layout = CTargetLayout::kArgb;
    std::uint8_t* target = nullptr;
    int targetStride = 0;
    const CBandSink* sink = nullptr;

    CInput input = CInput::kI420;
    int planes = 1;
    const std::uint8_t* plane[3] = {};
    int stride[3] = {};
    bool scaled = false;

    // Scaled ARGB: one band-wise bilinear scale, into `scaledArgb` (the target itself when the
    // window takes ARGB).
    CBandScale argbScale;
    std::uint8_t* scaledArgb = nullptr;
    int scaledArgbStride = 0;

    // Scaled YUV: each plane (a YUY2 image: its rows of bytes) scaled down the rows to the
    // destination's height, `rowBytes` a row; then converted and, where the widths differ,
    // scaled across one ARGB row at a time.
    bool rowsFirst = false;
    CBandScale down[3];
    int rowBytes[3] = {};
    bool acrossNeeded = false;
    CBandScale across;

    // The source pass: YUY2 split into split[0..2], or ABGR turned into ARGB in split[0].
    enum class CSourcePass { kNone, kSplitYuy2, kAbgrToArgb };
    CSourcePass sourcePass = CSourcePass::kNone;
    std::uint8_t* split[3] = {};
    int sourceBands = 1, sourceBandRows = 0;

    // Per lane: a row buffer for the scalers, then (rows first) a chunk of each plane's rows
    // and of ARGB rows at the source's width, then destination ARGB rows for windows of
    // another layout: `argbRows` of them.
    int lanes = 1, bands = 1, bandRows = 0;
    std::uint8_t* scratch = nullptr;
    std::size_t scratchPerLane = 0, rowBufferBytes = 0;
    std::size_t planeOffset[3] = {}, wideOffset = 0, argbOffset = 0;
    std::atomic<bool> failed{false};

    std::uint8_t* Lane(int lane) const { return scratch + std::size_t(lane) * scratchPerLane; }
    void Check(int result) {
        if (result != 0)
            failed.store(true, std::memory_order_relaxed);
    }
};

namespace {

using CJob = CPictureConverter::CJob;

// Rows that go through the scaled-YUV steps together: a chunk of a 3840-pixel source (its
// planes' rows, their ARGB at source width, the destination rows) stays within a core's L2.
constexpr int kChunkRows = 8;

void SourceBand(void* context, int item, int) {
    CJob& job = *static_cast<CJob*>(context);
    const CSourcePicture& source = *job.source;
    const int first = item * job.sourceBandRows;
    const int rows = std::min(source.height, first + job.sourceBandRows) - first;
    const std::uint8_t* from = source.plane[0] + std::size_t(first) * source.stride[0];
    if (job.sourcePass == CJob::CSourcePass::kAbgrToArgb) {
        const int rowBytes = source.width * 4;
        job.Check(libyuv::ABGRToARGB(from, source.stride[0],
                                     job.split[0] + std::size_t(first) * rowBytes, rowBytes,
                                     source.width, rows));
        return;
    }
    const int chroma = Half(source.width);
    std::uint8_t* y = job.split[0] + std::size_t(first) * source.width;
    std::uint8_t* u = job.split[1] + std::size_t(first) * chroma;
    std::uint8_t* v = job.split[2] + std::size_t(first) * chroma;
    job.Check(libyuv::YUY2ToI422(from, source.stride[0], y, source.width, u, chroma, v, chroma,
                                 source.width, rows));
    if (source.lastCrMissing) {
        for (int row = 0; row < rows; ++row) {
            std::uint8_t* cr = v + std::size_t(row) * chroma;
            cr[chroma - 1] = chroma > 1 ? cr[chroma - 2] : 128;
        }
    }
}

// ARGB rows at the source's width from YUV rows (4:2:2 planes or YUY2) of as many rows.
int ToArgb(CJob::CInput input, const std::uint8_t* const* plane, const int* stride,
           std::uint8_t* argb, int argbStride, int width, int rows) {
    switch (input) {
    case CJob::CInput::kI420:
        return libyuv::I420ToARGB(plane[0], stride[0], plane[1], stride[1], plane[2], stride[2],
                                  argb, argbStride, width, rows);
    case CJob::CInput::kI422:
        return libyuv::I422ToARGB(plane[0], stride[0], plane[1], stride[1], plane[2], stride[2],
                                  argb, argbStride, width, rows);
    case CJob::CInput::kYuy2:
        return libyuv::YUY2ToARGB(plane[0], stride[0], argb, argbStride, width, rows);
    case CJob::CInput::kArgb:
        return libyuv::ARGBCopy(plane[0], stride[0], argb, argbStride, width, rows);
    }
    return -1;
}

// Destination rows [first, end) of scaled YUV, kChunkRows at a time.
void RowsFirstBand(CJob& job, int first, int end, int lane) {
    std::uint8_t* scratch = job.Lane(lane);
    const bool direct = job.layout == CTargetLayout::kArgb;
    const int sourceWidth = job.source->width;
    // Chroma scaled to the destination's rows is 4:2:2 whatever the source had.
    const CJob::CInput decoded = job.input == CJob::CInput::kI420 ? CJob::CInput::kI422 : job.input;
    for (int at = first; at < end; at += kChunkRows) {
        const int rows = std::min(kChunkRows, end - at);
        const std::uint8_t* row[3];
        int rowStride[3];
        for (int p = 0; p < job.planes; ++p) {
            if (job.down[p].Copies()) {
                row[p] = job.plane[p] + std::size_t(at) * job.stride[p];
                rowStride[p] = job.stride[p];
                continue;
            }
            std::uint8_t* into = scratch + job.planeOffset[p];
            job.down[p].RowsInto(job.plane[p], job.stride[p], into, job.rowBytes[p], at, at + rows);
            row[p] = into;
            rowStride[p] = job.rowBytes[p];
        }
        std::uint8_t* out = job.target + std::size_t(at) * job.targetStride;
        std::uint8_t* argb = direct ? out : scratch + job.argbOffset;
        int argbStride = direct ? job.targetStride : job.width * 4;
        if (job.acrossNeeded) {
            std::uint8_t* wide = scratch + job.wideOffset;
            const int wideStride = sourceWidth * 4;
            job.Check(ToArgb(decoded, row, rowStride, wide, wideStride, sourceWidth, rows));
            for (int r = 0; r < rows; ++r)
                job.across.Rows(wide + std::size_t(r) * wideStride, wideStride,
                                argb + std::size_t(r) * argbStride, argbStride, 0, 1, scratch);
        } else {
            job.Check(ToArgb(decoded, row, rowStride, argb, argbStride, job.width, rows));
        }
        if (!direct)
            job.Check(FromArgb(job.layout, argb, argbStride, out, job.targetStride, job.width,
                               rows));
    }
}

void ConvertBand(CJob& job, int first, int end, int lane) {
    const int rows = end - first;
    if (job.rowsFirst) {
        RowsFirstBand(job, first, end, lane);
        return;
    }

    const bool direct = job.layout == CTargetLayout::kArgb;
    std::uint8_t* out = job.target + std::size_t(first) * job.targetStride;
    std::uint8_t* argb = direct ? out : job.Lane(lane) + job.argbOffset;
    int argbStride = direct ? job.targetStride : job.width * 4;
    if (job.scaled) {
        // Scaled ARGB, straight into place; converted to the layout from there.
        job.argbScale.Rows(job.plane[0], job.stride[0], job.scaledArgb, job.scaledArgbStride,
                           first, end, job.Lane(lane));
        argb = job.scaledArgb + std::size_t(first) * job.scaledArgbStride;
        argbStride = job.scaledArgbStride;
    } else if (job.input != CJob::CInput::kArgb || !direct) {
        // Unscaled: chroma of 4:2:0 covers half the rows (bands start on even rows, so they
        // meet exactly).
        const std::uint8_t* plane[3];
        for (int p = 0; p < job.planes; ++p) {
            const bool halfRows = p > 0 && job.input == CJob::CInput::kI420;
            plane[p] = job.plane[p] + std::size_t(halfRows ? first / 2 : first) * job.stride[p];
        }
        job.Check(ToArgb(job.input, plane, job.stride, argb, argbStride, job.width, rows));
    } else {
        job.Check(libyuv::ARGBCopy(job.plane[0] + std::size_t(first) * job.stride[0],
                                   job.stride[0], argb, argbStride, job.width, rows));
    }
    if (!direct)
        job.Check(FromArgb(job.layout, argb, argbStride, out, job.targetStride, job.width, rows));
}

void DestinationBand(void* context, int item, int lane) {
    CJob& job = *static_cast<CJob*>(context);
    const int first = item * job.bandRows;
    const int end = std::min(job.height, first + job.bandRows);
    ConvertBand(job, first, end, lane);
    if (job.sink && !job.failed.load(std::memory_order_relaxed))
        job.sink->done(job.sink->context, first, end);
}

// Bands of about the same rows for every lane, a few per lane so that an early finisher takes
// another; an even number of rows each, for 4:2:0 chroma.
void CutIntoBands(int rows, int lanes, int* bands, int* bandRows) {
    const int wanted = lanes <= 1 ? 1 : std::clamp(rows / 16, 1, lanes * 3);
    int each = (rows + wanted - 1) / wanted;
    each += each & 1;
    *bandRows = std::max(each, 2);
    *bands = (rows + *bandRows - 1) / *bandRows;
}

} // namespace

bool CPictureConverter::Prepare(CJob& job) {
    const CSourcePicture& source = *job.source;
    job.scaled = source.width != job.width || source.height != job.height;
    switch (source.format) {
    case CSourceFormat::kYV12: {
        job.input = CJob::CInput::kI420;
        job.planes = 3;
        for (int p = 0; p < 3; ++p) {
            job.plane[p] = source.plane[p];
            job.stride[p] = source.stride[p];
        }
        const int chromaWidth = Half(source.width), chromaHeight = Half(source.height);
        if (source.chromaColumns < chromaWidth || source.chromaRows < chromaHeight) {
            const std::size_t planeBytes = std::size_t(chromaWidth) * chromaHeight;
            if (!fullChroma.Reserve(2 * planeBytes))
                return false;
            std::uint8_t* u = fullChroma.Data();
            std::uint8_t* v = u + planeBytes;
            CompletePlane(source.plane[1], source.stride[1], source.chromaColumns,
                          source.chromaRows, u, chromaWidth, chromaHeight);
            CompletePlane(source.plane[2], source.stride[2], source.chromaColumns,
                          source.chromaRows, v, chromaWidth, chromaHeight);
            job.plane[1] = u;
            job.plane[2] = v;
            job.stride[1] = job.stride[2] = chromaWidth;
        }
        break;
    }
    case CSourceFormat::kYUY2:
        if (!source.lastCrMissing) {
            job.input = CJob::CInput::kYuy2;
            job.planes = 1;
            job.plane[0] = source.plane[0];
            job.stride[0] = source.stride[0];
        } else {
            // Split into 4:2:2 planes, where the missing last Cr can be filled in.
            job.input = CJob::CInput::kI422;
            job.planes = 3;
            job.sourcePass = CJob::CSourcePass::kSplitYuy2;
            const int chroma = Half(source.width);
            const std::size_t luma = std::size_t(source.width) * source.height;
            const std::size_t chromaBytes = std::size_t(chroma) * source.height;
            if (!sourceYuv.Reserve(luma + 2 * chromaBytes))
                return false;
            job.split[0] = sourceYuv.Data();
            job.split[1] = job.split[0] + luma;
            job.split[2] = job.split[1] + chromaBytes;
            const int strides[3] = {source.width, chroma, chroma};
            for (int p = 0; p < 3; ++p) {
                job.plane[p] = job.split[p];
                job.stride[p] = strides[p];
            }
        }
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        job.input = CJob::CInput::kArgb;
        job.planes = 1;
        if (source.format == CSourceFormat::kAbgr) {
            if (!sourceArgb.Reserve(std::size_t(source.width) * 4 * source.height))
                return false;
            job.sourcePass = CJob::CSourcePass::kAbgrToArgb;
            job.split[0] = sourceArgb.Data();
            job.plane[0] = job.split[0];
            job.stride[0] = source.width * 4;
        } else {
            job.plane[0] = source.plane[0];
            job.stride[0] = source.stride[0];
        }
        break;
    }

    const int lanes = job.lanes = CWorkPool::Shared().Lanes();
    CutIntoBands(job.height, lanes, &job.bands, &job.bandRows);
    CutIntoBands(source.height, lanes, &job.sourceBands, &job.sourceBandRows);
    const bool direct = job.layout == CTargetLayout::kArgb;
    std::size_t rowBuffer = 0, lane = 0;
    int argbRows = direct ? 0 : job.bandRows;
    if (job.scaled && job.input == CJob::CInput::kArgb) {
        job.argbScale.Plan(4, source.width, source.height, job.width, job.height);
        rowBuffer = job.argbScale.RowBufferBytes();
        argbRows = 0;
        if (direct) {
            job.scaledArgb = job.target;
            job.scaledArgbStride = job.targetStride;
        } else {
            job.scaledArgbStride = job.width * 4;
            if (!scaled.Reserve(std::size_t(job.scaledArgbStride) * job.height))
                return false;
            job.scaledArgb = scaled.Data();
        }
    } else if (job.scaled) {
        job.rowsFirst = true;
        const bool halfRows = job.input == CJob::CInput::kI420;
        for (int p = 0; p < job.planes; ++p) {
            int bytes = p == 0 ? source.width : Half(source.width);
            if (job.input == CJob::CInput::kYuy2)
                bytes = 4 * Half(source.width);
            const int fromRows = p > 0 && halfRows ? Half(source.height) : source.height;
            job.down[p].Plan(1, bytes, fromRows, bytes, job.height);
            job.rowBytes[p] = bytes;
        }
        job.acrossNeeded = source.width != job.width;
        if (job.acrossNeeded) {
            job.across.Plan(4, source.width, 1, job.width, 1);
            rowBuffer = job.across.RowBufferBytes();
        }
        argbRows = direct ? 0 : kChunkRows;
    }
    job.rowBufferBytes = Aligned64(rowBuffer);
    lane = job.rowBufferBytes;
    if (job.rowsFirst) {
        for (int p = 0; p < job.planes; ++p) {
            job.planeOffset[p] = lane;
            if (!job.down[p].Copies())
                lane += Aligned64(std::size_t(kChunkRows) * job.rowBytes[p]);
        }
        job.wideOffset = lane;
        if (job.acrossNeeded)
            lane += Aligned64(std::size_t(kChunkRows) * source.width * 4);
    }
    job.argbOffset = lane;
    lane += Aligned64(std::size_t(argbRows) * job.width * 4);
    job.scratchPerLane = lane;
    if (job.scratchPerLane) {
        if (!laneScratch.Reserve(job.scratchPerLane * std::size_t(lanes)))
            return false;
        job.scratch = laneScratch.Data();
    }
    return true;
}

bool CPictureConverter::Convert(const CSourcePicture& source, int width, int height,
                                CTargetLayout layout, std::uint8_t* target, int targetStride,
                                const CBandSink* sink) {
    CJob job;
    job.source = &source;
    job.width = width;
    job.height = height;
    job.layout = layout;
    job.target = target;
    job.targetStride = targetStride;
    job.sink = sink;
    if (!Prepare(job))
        return false;
    CWorkPool& pool = CWorkPool::Shared();
    if (job.sourcePass != CJob::CSourcePass::kNone)
        pool.Run(job.sourceBands, SourceBand, &job, job.lanes);
    pool.Run(job.bands, DestinationBand, &job, job.lanes);
    return !job.failed.load(std::memory_order_relaxed);
}

} // namespace kivplat
