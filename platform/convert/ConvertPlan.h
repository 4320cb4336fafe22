// SPDX-License-Identifier: MIT
// The plan of a picture's conversion: the steps chosen once for a source shape, destination
// size and layout (the key), kept by the converter until the key or the lanes the pool gives
// for the plan's work change. Made by MakePlan from four choices: what the band pass reads,
// the band steps, the lanes and bands, and the layout of each lane's scratch memory. Internal
// to the conversion module.
#ifndef KIVPLAT_CONVERT_CONVERT_PLAN_H
#define KIVPLAT_CONVERT_CONVERT_PLAN_H

#include "BandScale.h"
#include "ConvertSteps.h"

#include <cstddef>

namespace kivplat {

// Rows that go through the steps together: a chunk of a 3840-pixel source (its planes' rows,
// their ARGB at source width, the destination rows) stays within a core's L2. Even, for 4:2:0
// chroma read as it is.
constexpr int kChunkRows = 8;

// The work a lane is worth, in the plan's units (CPlan::work): below this much per lane,
// another lane costs more CPU in waking, handing out and caches than it saves in time.
// Measured with kiv_lane_bench (bench/LaneBench.cpp): on 15 cores a second lane added 0.02 to
// 0.13 ms of CPU to a picture whatever its size, and from about this much work a lane every
// lane count kept its CPU within 1.25x of one lane's while cutting the wall time; below it,
// lanes cost up to 4x the CPU for no time saved.
constexpr std::size_t kWorkPerLane = 1000000;

// What a plan is made for: the source's shape, the destination's size and layout. The lanes
// follow from the plan's work and the pool's lane count (Lanes).
struct CPlanKey {
    CSourceFormat format = CSourceFormat::kArgb;
    int sourceWidth = 0, sourceHeight = 0, chromaColumns = 0, chromaRows = 0;
    bool lastCrMissing = false;
    int width = 0, height = 0;
    CTargetLayout layout = CTargetLayout::kArgb;

    bool operator==(const CPlanKey& other) const;
    bool operator!=(const CPlanKey& other) const { return !(*this == other); }
};

CPlanKey KeyOf(const CSourcePicture& source, int width, int height, CTargetLayout layout);

constexpr int kMaxSteps = 4;

struct CPlan {
    CPlanKey key;

    // What the band pass reads (ChooseInput).
    CInput input = CInput::kI420;
    int planes = 1;
    bool completeChroma = false;
    CSourcePass sourcePass = CSourcePass::kNone;

    // The band steps (ChooseBandSteps), the rows they go through at a time, and their work:
    // the pixels they write (bytes for planes scaled down the rows), an ARGB pixel scaled
    // across counting twice for its column filter, and for a scaled ARGB source the two
    // source rows read for each destination row; the source pass's is its pixels.
    CStep steps[kMaxSteps] = {};
    COutput output[kMaxSteps];
    int stepCount = 0;
    int chunkRows = kChunkRows;
    bool chunkIsBand = false; // rows that depend on the row before: one chunk a band
    std::size_t work = 0, sourceWork = 0;

    // The lanes (Lanes) and the bands cut for them.
    int lanes = 1, sourceLanes = 1;
    int bands = 1, bandRows = 0;
    int sourceBands = 1, sourceBandRows = 0;
    std::size_t rowBufferBytes = 0; // the scalers' row buffer of one lane

    // What the steps use.
    CInput decodeAs = CInput::kI420; // the layout the ARGB step reads
    int decodeWidth = 0;
    CBandScale down[3]; // each plane (a YUY2 image: its rows of bytes) down the rows
    int rowBytes[3] = {};
    std::size_t planeOffset[3] = {}; // within the rows-down step's scratch
    CBandScale across;  // ARGB rows across
    CBandScale argbScale;
    int wholeStride = 0;

    // The memory the converter provides (LayOutScratch for the lanes').
    std::size_t fullChromaBytes = 0; // YV12 chroma completed
    std::size_t splitBytes = 0;      // the source pass's output
    std::size_t wholeBytes = 0;      // the whole scaled ARGB picture
    std::size_t scratchPerLane = 0;

    void Add(CStep step, COutput into, std::size_t stepWork);
    // Whether the lanes the pool gives for the plan's work are still those it was cut for.
    bool LanesHold() const;
};

void ChooseInput(CPlan& plan);
void ChooseBandSteps(CPlan& plan);
// The lanes the pool gives for the work, and the bands for them.
void ChooseLanes(CPlan& plan);
void LayOutScratch(CPlan& plan);

// The four in turn.
void MakePlan(const CPlanKey& key, CPlan& plan);

} // namespace kivplat

#endif
