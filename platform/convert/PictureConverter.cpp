// SPDX-License-Identifier: MIT
// A picture's conversion as the plan's steps, run over bands of destination rows on the worker
// pool, a few rows at a time (a chunk), so that what a lane writes and reads again stays in its
// caches. Where the band pass cannot read the source as it is, a source pass over bands of
// source rows comes first, and short YV12 chroma is completed on the caller's thread.
#include "PictureConverter.h"

#include "ConvertPlan.h"
#include "ConvertSteps.h"
#include "WorkPool.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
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

void SourceBand(void* context, int item, int) {
    CPicture& picture = *static_cast<CPicture*>(context);
    const CPlan& plan = *picture.plan;
    const int first = item * plan.sourceBandRows;
    RunSourcePass(picture, first, std::min(plan.key.sourceHeight, first + plan.sourceBandRows));
}

void DestinationBand(void* context, int item, int lane) {
    CPicture& picture = *static_cast<CPicture*>(context);
    const CPlan& plan = *picture.plan;
    const int first = item * plan.bandRows;
    const int end = std::min(plan.key.height, first + plan.bandRows);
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

} // namespace

CPictureConverter::CPictureConverter() = default;

CPictureConverter::~CPictureConverter() { delete plan; }

bool CPictureConverter::Plan(const CSourcePicture& source, int width, int height,
                             CTargetLayout layout) {
    const CPlanKey key = KeyOf(source, width, height, layout);
    if (plan && plan->key == key && plan->LanesHold())
        return true;
    if (!plan)
        plan = new (std::nothrow) CPlan;
    if (!plan)
        return false;
    MakePlan(key, *plan);
    // A plan whose memory cannot be had fits no picture's key (no size is 0), so the next picture tries again.
    if (!fullChroma.Reserve(plan->fullChromaBytes) || !split.Reserve(plan->splitBytes) ||
        !scaled.Reserve(plan->wholeBytes) ||
        !laneScratch.Reserve(plan->scratchPerLane * std::size_t(plan->lanes))) {
        plan->key = CPlanKey();
        return false;
    }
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
    switch (p.sourcePass) {
    case CSourcePass::kNone:
        break;
    case CSourcePass::kSplitYuy2: {
        const int chroma = Half(source.width);
        picture.split[0] = split.Data();
        picture.split[1] = picture.split[0] + std::size_t(source.width) * source.height;
        picture.split[2] = picture.split[1] + std::size_t(chroma) * source.height;
        const int strides[3] = {source.width, chroma, chroma};
        for (int i = 0; i < 3; ++i) {
            picture.input.plane[i] = picture.split[i];
            picture.input.stride[i] = strides[i];
        }
        break;
    }
    case CSourcePass::kReorderAbgr:
        picture.split[0] = split.Data();
        picture.input.plane[0] = picture.split[0];
        picture.input.stride[0] = source.width * 4;
        break;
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
    if (plan->sourcePass != CSourcePass::kNone)
        pool.Run(plan->sourceBands, SourceBand, &picture, plan->sourceLanes);
    pool.Run(plan->bands, DestinationBand, &picture, plan->lanes);
    return !picture.failed.load(std::memory_order_relaxed);
}

} // namespace kivplat
