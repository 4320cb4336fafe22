// SPDX-License-Identifier: MIT
// The steps a picture's conversion is made of, for the plan (which chooses them) and the
// converter (which runs them over bands): what they read and write, and the picture they work
// on. Internal to the conversion module.
#ifndef KIVPLAT_CONVERT_CONVERT_STEPS_H
#define KIVPLAT_CONVERT_CONVERT_STEPS_H

#include "PictureConverter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kivplat {

struct CPlan;

// What the band pass reads: I420 or I422 planes, or one YUY2 or ARGB image.
enum class CInput { kI420, kI422, kYuy2, kArgb };

// The pass over bands of source rows that comes first where the band pass cannot read the
// source as it is.
enum class CSourcePass {
    kNone,
    kSplitYuy2,   // YUY2 without its last Cr: split into I422 planes, the missing Cr filled in
    kReorderAbgr, // ABGR turned into ARGB
};

// Up to three planes of rows, the first being the row a step starts at.
struct CRows {
    const std::uint8_t* plane[3];
    int stride[3];
};

// Where a step writes: the window's image, the whole-picture ARGB buffer, or the lane's
// scratch memory at `offset` (rows `stride` bytes apart, `bytes` of it).
struct COutput {
    enum class CKind { kTarget, kWhole, kLane };
    CKind kind = CKind::kLane;
    std::size_t offset = 0;
    int stride = 0;
    std::size_t bytes = 0;
};

// One picture going through a plan's steps: the buffers they read and write.
struct CPicture {
    const CPlan* plan = nullptr;
    const CSourcePicture* source = nullptr;
    CRows input{}; // what the band pass reads, at row 0
    std::uint8_t* split[3] = {}; // the source pass's output
    std::uint8_t* target = nullptr;
    int targetStride = 0;
    std::uint8_t* whole = nullptr;
    std::uint8_t* scratch = nullptr; // lane 0's scratch, the other lanes' following
    const CBandSink* sink = nullptr;
    std::atomic<bool> failed{false};

    void Check(int result) {
        if (result != 0)
            failed.store(true, std::memory_order_relaxed);
    }
};

// One step of the band pass over destination rows [at, at + rows): reads `in` (for a first
// step, the band pass's source, whose rows it finds itself) and writes `out` (row `at` first,
// rows `outStride` apart). Returns what the next step reads: usually `out`, or the rows as they
// are where nothing needed doing. `rowBuffer` is the lane's row buffer for the scalers.
using CStep = CRows (*)(CPicture& picture, const CRows& in, int at, int rows, std::uint8_t* out,
                        int outStride, std::uint8_t* rowBuffer);

// The band steps, in the order a plan may list them.
CRows SourceRows(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);
CRows ScaleRows(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);
CRows Decode(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);
CRows ScaleAcross(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);
CRows ScaleArgb(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);
CRows CopyArgb(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);
CRows ToLayout(CPicture&, const CRows&, int, int, std::uint8_t*, int, std::uint8_t*);

// Source rows [first, end) through the plan's source pass.
void RunSourcePass(CPicture& picture, int first, int end);

// Copies `haveColumns` x `haveRows` samples to a plane of `columns` x `rows`, repeating the last
// column and row where the destination is larger; neutral chroma where there is no sample.
void CompletePlane(const std::uint8_t* from, int fromStride, int haveColumns, int haveRows,
                   std::uint8_t* to, int columns, int rows);

} // namespace kivplat

#endif
