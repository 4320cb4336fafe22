// SPDX-License-Identifier: MIT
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
#include "ConvertPlan.h"

#include "ImageRows.h"
#include "WorkPool.h"

#include <algorithm>
#include <tuple>

namespace kivplat {

namespace {

auto Fields(const CPlanKey& k) {
    return std::tie(k.format, k.sourceWidth, k.sourceHeight, k.chromaColumns, k.chromaRows,
                    k.lastCrMissing, k.width, k.height, k.layout);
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

COutput Into(COutput::CKind kind, int stride = 0, std::size_t bytes = 0) {
    COutput into;
    into.kind = kind;
    into.stride = stride;
    into.bytes = bytes;
    return into;
}

} // namespace

bool CPlanKey::operator==(const CPlanKey& other) const { return Fields(*this) == Fields(other); }

CPlanKey KeyOf(const CSourcePicture& source, int width, int height, CTargetLayout layout) {
    CPlanKey key;
    key.format = source.format;
    key.sourceWidth = source.width;
    key.sourceHeight = source.height;
    key.chromaColumns = source.chromaColumns;
    key.chromaRows = source.chromaRows;
    key.lastCrMissing = source.lastCrMissing;
    key.width = width;
    key.height = height;
    key.layout = layout;
    return key;
}

void CPlan::Add(CStep step, COutput into, std::size_t stepWork) {
    steps[stepCount] = step;
    output[stepCount] = into;
    ++stepCount;
    work += stepWork;
}

bool CPlan::LanesHold() const {
    const CWorkPool& pool = CWorkPool::Shared();
    return pool.LanesFor(work, kWorkPerLane) == lanes &&
           pool.LanesFor(sourceWork, kWorkPerLane) == sourceLanes;
}

void ChooseInput(CPlan& p) {
    const CPlanKey& k = p.key;
    switch (k.format) {
    case CSourceFormat::kYV12:
        p.input = CInput::kI420;
        p.planes = 3;
        p.completeChroma = k.chromaColumns < Half(k.sourceWidth) ||
                           k.chromaRows < Half(k.sourceHeight);
        if (p.completeChroma)
            p.fullChromaBytes = 2 * std::size_t(Half(k.sourceWidth)) * Half(k.sourceHeight);
        break;
    case CSourceFormat::kYUY2:
        // Where the last Cr is missing, split into 4:2:2 planes, where it can be filled in.
        p.input = k.lastCrMissing ? CInput::kI422 : CInput::kYuy2;
        p.planes = k.lastCrMissing ? 3 : 1;
        if (k.lastCrMissing) {
            p.sourcePass = CSourcePass::kSplitYuy2;
            p.sourceWork = std::size_t(k.sourceWidth) * k.sourceHeight;
            p.splitBytes = std::size_t(k.sourceWidth) * k.sourceHeight +
                           2 * std::size_t(Half(k.sourceWidth)) * k.sourceHeight;
        }
        break;
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr:
        p.input = CInput::kArgb;
        p.planes = 1;
        if (k.format == CSourceFormat::kAbgr) {
            p.sourcePass = CSourcePass::kReorderAbgr;
            p.sourceWork = std::size_t(k.sourceWidth) * k.sourceHeight;
            p.splitBytes = std::size_t(k.sourceWidth) * 4 * k.sourceHeight;
        }
        break;
    }
}

void ChooseBandSteps(CPlan& p) {
    const CPlanKey& k = p.key;
    const bool direct = k.layout == CTargetLayout::kArgb;
    const bool scaledPicture = k.sourceWidth != k.width || k.sourceHeight != k.height;
    const std::size_t pixels = std::size_t(k.width) * k.height;
    const COutput target = Into(COutput::CKind::kTarget);
    auto laneRows = [](std::size_t bytes, int stride) {
        return Into(COutput::CKind::kLane, stride, bytes);
    };
    // The last ARGB step writes into the window's image when it takes ARGB, else into lane
    // rows that the layout step reads.
    auto argbInto = [&]() {
        return direct ? target
                      : laneRows(std::size_t(p.chunkRows) * k.width * 4, k.width * 4);
    };
    if (!scaledPicture) {
        p.Add(SourceRows, COutput{}, 0);
        if (p.input != CInput::kArgb) {
            p.decodeAs = p.input;
            p.decodeWidth = k.width;
            p.Add(Decode, argbInto(), pixels);
        } else if (direct) {
            p.Add(CopyArgb, target, pixels);
        }
    } else if (p.input == CInput::kArgb) {
        // libyuv's upward scale carries two rows from each row to the next: one chunk a band.
        p.chunkIsBand = true;
        p.argbScale.Plan(4, k.sourceWidth, k.sourceHeight, k.width, k.height);
        p.rowBufferBytes = p.argbScale.RowBufferBytes();
        p.wholeStride = k.width * 4;
        if (!direct)
            p.wholeBytes = std::size_t(p.wholeStride) * k.height;
        // Its rows are read at the source's width, two for each destination row.
        p.Add(ScaleArgb, direct ? target : Into(COutput::CKind::kWhole, p.wholeStride),
              2 * pixels + 2 * std::size_t(k.sourceWidth) * k.height);
    } else {
        // Chroma scaled to the destination's rows is 4:2:2 whatever the source had.
        const bool halfRows = p.input == CInput::kI420;
        std::size_t planeBytes = 0;
        for (int plane = 0; plane < p.planes; ++plane) {
            int bytes = plane == 0 ? k.sourceWidth : Half(k.sourceWidth);
            if (p.input == CInput::kYuy2)
                bytes = 4 * Half(k.sourceWidth);
            const int fromRows = plane > 0 && halfRows ? Half(k.sourceHeight) : k.sourceHeight;
            p.down[plane].Plan(1, bytes, fromRows, bytes, k.height);
            p.rowBytes[plane] = bytes;
            p.planeOffset[plane] = planeBytes;
            if (!p.down[plane].Copies())
                planeBytes += RoundUp(std::size_t(kChunkRows) * bytes, 64);
        }
        std::size_t rowsDown = 0;
        for (int plane = 0; plane < p.planes; ++plane)
            if (!p.down[plane].Copies())
                rowsDown += std::size_t(p.rowBytes[plane]) * k.height;
        p.Add(ScaleRows, laneRows(planeBytes, 0), rowsDown);
        const std::size_t decoded = std::size_t(k.sourceWidth) * k.height;
        p.decodeAs = halfRows ? CInput::kI422 : p.input;
        p.decodeWidth = k.sourceWidth;
        if (k.sourceWidth != k.width) {
            p.Add(Decode, laneRows(std::size_t(kChunkRows) * k.sourceWidth * 4,
                                   k.sourceWidth * 4), decoded);
            p.across.Plan(4, k.sourceWidth, 1, k.width, 1);
            p.rowBufferBytes = p.across.RowBufferBytes();
            p.Add(ScaleAcross, argbInto(), 2 * pixels);
        } else {
            p.Add(Decode, argbInto(), decoded);
        }
    }
    if (!direct)
        p.Add(ToLayout, target, pixels);
}

void ChooseLanes(CPlan& p) {
    const CWorkPool& pool = CWorkPool::Shared();
    p.lanes = pool.LanesFor(p.work, kWorkPerLane);
    p.sourceLanes = pool.LanesFor(p.sourceWork, kWorkPerLane);
    CutIntoBands(p.key.height, p.lanes, &p.bands, &p.bandRows);
    CutIntoBands(p.key.sourceHeight, p.sourceLanes, &p.sourceBands, &p.sourceBandRows);
    if (p.chunkIsBand)
        p.chunkRows = p.bandRows;
}

// Each lane's scratch: the scalers' row buffer, then each step's rows in the order of the
// steps, every part 64-byte aligned.
void LayOutScratch(CPlan& p) {
    std::size_t at = RoundUp(p.rowBufferBytes, 64);
    for (int s = 0; s < p.stepCount; ++s) {
        COutput& into = p.output[s];
        if (into.kind != COutput::CKind::kLane)
            continue;
        into.offset = at;
        at += RoundUp(into.bytes, 64);
    }
    p.scratchPerLane = at;
}

void MakePlan(const CPlanKey& key, CPlan& p) {
    p = CPlan();
    p.key = key;
    ChooseInput(p);
    ChooseBandSteps(p);
    ChooseLanes(p);
    LayOutScratch(p);
}

} // namespace kivplat
