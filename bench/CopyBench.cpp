// SPDX-License-Identifier: MIT
// The per-picture copies of a 1080p picture against the bandwidth reference, memcpy of the
// same bytes, measured in the same run. After the usual table it prints each routine's ratio
// to its reference: 1.0 means the routine runs at memory speed.
#include "PixelFormats.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kChromaWidth = kWidth / 2;
constexpr std::uint32_t kChromaHeight = kHeight / 2;

struct Case {
    const char* name;
    CopyRoutine routine;
    std::uint32_t pictureBytes;
    std::int32_t pitch;          // a surface row wider than the picture's, as displays hand out
    std::uint32_t surfaceBytes;  // what the routine writes
};

const Case kCases[] = {
    {"YV12", CopyYV12, kWidth * kHeight * 3 / 2, 2048, kWidth * kHeight * 3 / 2},
    {"YUY2", CopyYUY2, kWidth * kHeight * 2, 3968, kWidth * kHeight * 2},
    {"RGB24to32", ExpandRGB24ToRGB32, kWidth * kHeight * 3, 8192, kWidth * kHeight * 4},
};

struct Buffers {
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> surface;
    PlaneSet planes = {};
};

Buffers MakeBuffers(const Case& c)
{
    Buffers b;
    b.picture.assign(c.pictureBytes, 0x5A);
    b.surface.assign(std::size_t(c.pitch) * (kHeight * 2), 0);
    b.planes.plane[0] = b.picture.data();
    if (c.routine == CopyYV12) {
        b.planes.stride[0] = kWidth;
        b.planes.plane[1] = b.picture.data() + kWidth * kHeight;
        b.planes.plane[2] = b.planes.plane[1] + kChromaWidth * kChromaHeight;
        b.planes.stride[1] = b.planes.stride[2] = kChromaWidth;
    } else {
        b.planes.stride[0] = static_cast<std::int32_t>(c.pictureBytes / kHeight);
    }
    return b;
}

void Routine(benchmark::State& state, const Case& c)
{
    Buffers b = MakeBuffers(c);
    for (auto _ : state) {
        c.routine(b.surface.data(), &b.planes, kWidth, kHeight, c.pitch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * c.surfaceBytes);
}

// Reads and writes as many bytes as the routine writes, in one block.
void Reference(benchmark::State& state, const Case& c)
{
    std::vector<std::uint8_t> source(c.surfaceBytes, 0x5A), destination(c.surfaceBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), c.surfaceBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * c.surfaceBytes);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-12s %12s %12s %8s\n", "routine", "time (us)", "memcpy (us)", "ratio");
        for (const Case& c : kCases) {
            const double routine = times["copy/" + std::string(c.name)];
            const double reference = times["memcpy/" + std::string(c.name)];
            if (reference > 0)
                std::printf("%-12s %12.1f %12.1f %8.2f\n", c.name, routine, reference,
                            routine / reference);
        }
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(("copy/" + std::string(c.name)).c_str(), Routine, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("memcpy/" + std::string(c.name)).c_str(), Reference, c)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
