// SPDX-License-Identifier: MIT
// A picture's conversion in up to three passes over the worker pool, each a set of independent
// items: the source turned into what libyuv scales (YUY2 to ARGB or split, ABGR reordered), by bands
// of source rows; the planes whose scaling cannot be cut into bands, one item each; then bands of
// destination rows, each scaled, converted to ARGB and to the window's layout on one lane.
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

    CInput input = CInput::kI420;
    int planes = 1;
    const std::uint8_t* plane[3] = {};
    int stride[3] = {};
    bool scaled = false;
    CBandScale scale[3];
    std::uint8_t* scaledPlane[3] = {};
    int scaledStride[3] = {};
    int scaledHeight[3] = {};
    int wholePlanes[3] = {};
    int wholeCount = 0;

    // The source pass: YUY2 split into split[0..2], or ABGR or YUY2 turned into ARGB in split[0].
    enum class CSourcePass { kNone, kSplitYuy2, kYuy2ToArgb, kAbgrToArgb };
    CSourcePass sourcePass = CSourcePass::kNone;
    std::uint8_t* split[3] = {};
    int sourceBands = 1, sourceBandRows = 0;

    int lanes = 1, bands = 1, bandRows = 0;
    std::uint8_t* scratch = nullptr;
    std::size_t scratchPerLane = 0, rowBufferBytes = 0;
    std::atomic<bool> failed{false};

    std::uint8_t* RowBuffer(int lane) const { return scratch + std::size_t(lane) * scratchPerLane; }
    std::uint8_t* ArgbBand(int lane) const { return RowBuffer(lane) + rowBufferBytes; }
    void Check(int result) {
        if (result != 0)
            failed.store(true, std::memory_order_relaxed);
    }
};

namespace {

using CJob = CPictureConverter::CJob;

void SourceBand(void* context, int item, int) {
    CJob& job = *static_cast<CJob*>(context);
    const CSourcePicture& source = *job.source;
    const int first = item * job.sourceBandRows;
    const int rows = std::min(source.height, first + job.sourceBandRows) - first;
    const std::uint8_t* from = source.plane[0] + std::size_t(first) * source.stride[0];
    if (job.sourcePass != CJob::CSourcePass::kSplitYuy2) {
        const int rowBytes = source.width * 4;
        std::uint8_t* to = job.split[0] + std::size_t(first) * rowBytes;
        job.Check(job.sourcePass == CJob::CSourcePass::kAbgrToArgb
                      ? libyuv::ABGRToARGB(from, source.stride[0], to, rowBytes, source.width, rows)
                      : libyuv::YUY2ToARGB(from, source.stride[0], to, rowBytes, source.width,
                                           rows));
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

void WholePlane(void* context, int item, int lane) {
    CJob& job = *static_cast<CJob*>(context);
    const int p = job.wholePlanes[item];
    job.scale[p].Rows(job.plane[p], job.stride[p], job.scaledPlane[p], job.scaledStride[p], 0,
                      job.scaledHeight[p], job.RowBuffer(lane));
}

void DestinationBand(void* context, int item, int lane) {
    CJob& job = *static_cast<CJob*>(context);
    const int first = item * job.bandRows;
    const int end = std::min(job.height, first + job.bandRows);
    const int rows = end - first;

    // The band's rows of every plane that scales band-wise; chroma of 4:2:0 covers half the
    // rows (bands start on even rows, so they meet exactly).
    const std::uint8_t* plane[3];
    int stride[3];
    for (int p = 0; p < job.planes; ++p) {
        plane[p] = job.scaled ? job.scaledPlane[p] : job.plane[p];
        stride[p] = job.scaled ? job.scaledStride[p] : job.stride[p];
        if (!job.scaled || !job.scale[p].Bandable())
            continue;
        const bool halfRows = p > 0 && job.input == CJob::CInput::kI420;
        const int from = halfRows ? first / 2 : first;
        const int to = halfRows ? (end == job.height ? job.scaledHeight[p] : end / 2) : end;
        job.scale[p].Rows(job.plane[p], job.stride[p], job.scaledPlane[p], job.scaledStride[p],
                          from, to, job.RowBuffer(lane));
    }

    const bool direct = job.layout == CTargetLayout::kArgb;
    std::uint8_t* out = job.target + std::size_t(first) * job.targetStride;
    std::uint8_t* argb = direct ? out : job.ArgbBand(lane);
    int argbStride = direct ? job.targetStride : job.width * 4;
    switch (job.input) {
    case CJob::CInput::kI420: {
        const std::size_t chromaRow = std::size_t(first / 2);
        job.Check(libyuv::I420ToARGB(plane[0] + std::size_t(first) * stride[0], stride[0],
                                     plane[1] + chromaRow * stride[1], stride[1],
                                     plane[2] + chromaRow * stride[2], stride[2], argb,
                                     argbStride, job.width, rows));
        break;
    }
    case CJob::CInput::kI422:
        job.Check(libyuv::I422ToARGB(plane[0] + std::size_t(first) * stride[0], stride[0],
                                     plane[1] + std::size_t(first) * stride[1], stride[1],
                                     plane[2] + std::size_t(first) * stride[2], stride[2], argb,
                                     argbStride, job.width, rows));
        break;
    case CJob::CInput::kYuy2:
        job.Check(libyuv::YUY2ToARGB(plane[0] + std::size_t(first) * stride[0], stride[0], argb,
                                     argbStride, job.width, rows));
        break;
    case CJob::CInput::kArgb:
        if (job.scaled) {
            // Scaled straight into place; converted to the layout from there.
            argb = job.scaledPlane[0] + std::size_t(first) * job.scaledStride[0];
            argbStride = job.scaledStride[0];
        } else {
            job.Check(libyuv::ARGBCopy(plane[0] + std::size_t(first) * stride[0], stride[0], argb,
                                       argbStride, job.width, rows));
        }
        break;
    }
    if (!direct)
        job.Check(FromArgb(job.layout, argb, argbStride, out, job.targetStride, job.width, rows));
}

// Sets the job up to turn the source into ARGB at source size first, in `argb`, and to scale and
// convert that.
bool ArgbFirst(CJob& job, CJob::CSourcePass pass, CAlignedBuffer& argb) {
    const CSourcePicture& source = *job.source;
    if (!argb.Reserve(std::size_t(source.width) * 4 * source.height))
        return false;
    job.sourcePass = pass;
    job.input = CJob::CInput::kArgb;
    job.planes = 1;
    job.split[0] = argb.Data();
    job.plane[0] = job.split[0];
    job.stride[0] = source.width * 4;
    return true;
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
    const bool sameSize = source.width == job.width && source.height == job.height;
    job.scaled = !sameSize;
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
        if (sameSize && !source.lastCrMissing) {
            job.input = CJob::CInput::kYuy2;
            job.planes = 1;
            job.plane[0] = source.plane[0];
            job.stride[0] = source.stride[0];
        } else if (!source.lastCrMissing) {
            // Turned into ARGB and scaled as such: libyuv's ARGB columns cost about what one
            // plane's do, where 4:2:2 planes would need three passes over as many columns.
            if (!ArgbFirst(job, CJob::CSourcePass::kYuy2ToArgb, sourceArgb))
                return false;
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
        if (source.format == CSourceFormat::kAbgr) {
            if (!ArgbFirst(job, CJob::CSourcePass::kAbgrToArgb, sourceArgb))
                return false;
            break;
        }
        job.input = CJob::CInput::kArgb;
        job.planes = 1;
        job.plane[0] = source.plane[0];
        job.stride[0] = source.stride[0];
        break;
    }

    std::size_t rowBuffer = 0;
    if (job.scaled) {
        const bool argb = job.input == CJob::CInput::kArgb;
        const bool halfRows = job.input == CJob::CInput::kI420;
        const int sourceChroma[2] = {Half(source.width), halfRows ? Half(source.height) : source.height};
        const int chroma[2] = {Half(job.width), halfRows ? Half(job.height) : job.height};
        std::size_t offset[3];
        std::size_t total = 0;
        for (int p = 0; p < job.planes; ++p) {
            const int fromWidth = p == 0 ? source.width : sourceChroma[0];
            const int fromHeight = p == 0 ? source.height : sourceChroma[1];
            const int toWidth = p == 0 ? job.width : chroma[0];
            job.scaledHeight[p] = p == 0 ? job.height : chroma[1];
            job.scaledStride[p] = toWidth * (argb ? 4 : 1);
            job.scale[p].Plan(argb ? 4 : 1, fromWidth, fromHeight, toWidth, job.scaledHeight[p]);
            rowBuffer = std::max(rowBuffer, job.scale[p].RowBufferBytes());
            if (!job.scale[p].Bandable())
                job.wholePlanes[job.wholeCount++] = p;
            offset[p] = total;
            total += Aligned64(std::size_t(job.scaledStride[p]) * job.scaledHeight[p]);
        }
        if (argb && job.layout == CTargetLayout::kArgb) {
            // Scaled straight into the target.
            job.scaledPlane[0] = job.target;
            job.scaledStride[0] = job.targetStride;
        } else {
            if (!scaled.Reserve(total))
                return false;
            for (int p = 0; p < job.planes; ++p)
                job.scaledPlane[p] = scaled.Data() + offset[p];
        }
    }

    const int lanes = job.lanes = CWorkPool::Shared().Lanes();
    CutIntoBands(job.height, lanes, &job.bands, &job.bandRows);
    CutIntoBands(source.height, lanes, &job.sourceBands, &job.sourceBandRows);
    job.rowBufferBytes = Aligned64(rowBuffer);
    const bool argbBand = job.layout != CTargetLayout::kArgb &&
                          !(job.scaled && job.input == CJob::CInput::kArgb);
    job.scratchPerLane = job.rowBufferBytes +
                         (argbBand ? Aligned64(std::size_t(job.bandRows) * job.width * 4) : 0);
    if (job.scratchPerLane) {
        if (!laneScratch.Reserve(job.scratchPerLane * std::size_t(lanes)))
            return false;
        job.scratch = laneScratch.Data();
    }
    return true;
}

bool CPictureConverter::Convert(const CSourcePicture& source, int width, int height,
                                CTargetLayout layout, std::uint8_t* target, int targetStride) {
    CJob job;
    job.source = &source;
    job.width = width;
    job.height = height;
    job.layout = layout;
    job.target = target;
    job.targetStride = targetStride;
    if (!Prepare(job))
        return false;
    CWorkPool& pool = CWorkPool::Shared();
    if (job.sourcePass != CJob::CSourcePass::kNone)
        pool.Run(job.sourceBands, SourceBand, &job, job.lanes);
    if (job.wholeCount)
        pool.Run(job.wholeCount, WholePlane, &job, job.lanes);
    pool.Run(job.bands, DestinationBand, &job, job.lanes);
    return !job.failed.load(std::memory_order_relaxed);
}

} // namespace kivplat
