// SPDX-License-Identifier: MIT
// What a lane of the conversion is worth: pictures of the sizes blits meet converted with 1 to 8
// lanes, wall and CPU time per picture against one lane in the same run. A lane pays for itself
// where it cuts the wall time without adding much CPU; the figure the converter uses
// (kWorkPerLane, in pixels the band steps read or write) is the least work per lane at which
// every lane count kept its CPU within 1.25x of one lane's, which the last lines print.
//
// No display needed; nothing is asserted.
//
//   build/linux/bench/kiv_lane_bench [pictures]
//   taskset -c 0,1 build/linux/bench/kiv_lane_bench [pictures]
#include "ConvertPlan.h"
#include "PictureConverter.h"
#include "WorkPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct CShape {
    int sourceWidth, sourceHeight, width, height;
};

// From the tiles of a 64-window wall to a 1080p picture shown at 1080p.
const CShape kShapes[] = {
    {704, 576, 240, 135},   {704, 576, 320, 180},   {704, 576, 480, 270},
    {704, 576, 640, 360},   {704, 576, 704, 576},   {704, 576, 960, 540},
    {1280, 720, 1280, 720}, {1920, 1080, 1280, 720}, {1920, 1080, 1920, 1080},
};

struct CFigure {
    double wallMs, cpuMs;
};

struct CSource {
    std::vector<std::uint8_t> y, u, v;
    kivplat::CSourcePicture picture;
};

CSource SourceOf(const CShape& s) {
    const int chromaWidth = (s.sourceWidth + 1) / 2, chromaHeight = (s.sourceHeight + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t(s.sourceWidth) * s.sourceHeight, 90);
    std::vector<std::uint8_t> u(std::size_t(chromaWidth) * chromaHeight, 100);
    std::vector<std::uint8_t> v(u.size(), 160);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = std::uint8_t(i * 7);
    CSource made{std::move(y), std::move(u), std::move(v), {}};
    made.picture = {kivplat::CSourceFormat::kYV12, s.sourceWidth, s.sourceHeight,
                    {made.y.data(), made.u.data(), made.v.data()},
                    {s.sourceWidth, chromaWidth, chromaWidth}, chromaWidth, chromaHeight};
    return made;
}

std::size_t WorkOf(const CShape& s) {
    const CSource source = SourceOf(s);
    kivplat::CPlan plan;
    kivplat::MakePlan(kivplat::KeyOf(source.picture, s.width, s.height,
                                     kivplat::CTargetLayout::kArgb), plan);
    return plan.work;
}

CFigure Time(const CShape& s, int lanes, int pictures) {
    const CSource made = SourceOf(s);
    const kivplat::CSourcePicture& source = made.picture;
    std::vector<std::uint8_t> target(std::size_t(s.width) * 4 * s.height);
    kivplat::CWorkPool::Shared().SetLanes(lanes);
    kivplat::CPictureConverter converter;
    for (int i = 0; i < 5; ++i) // the plan, the scratch and the workers
        converter.Convert(source, s.width, s.height, kivplat::CTargetLayout::kArgb, target.data(),
                          s.width * 4);
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < pictures; ++i)
        converter.Convert(source, s.width, s.height, kivplat::CTargetLayout::kArgb, target.data(),
                          s.width * 4);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    return {wall * 1000 / pictures, (CpuSeconds() - cpuBefore) * 1000 / pictures};
}

} // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    kivplat::CWorkPool& pool = kivplat::CWorkPool::Shared();
    pool.AddUser();
    const int machine = pool.Lanes();
    std::printf("%d pictures a case, I420 to ARGB, %d lanes on this machine; ratios against one "
                "lane\n\n", pictures, machine);
    std::printf("%-22s %10s %5s %9s %9s %10s %9s\n", "shape", "work/lane", "lanes", "wall ms",
                "cpu ms", "wall ratio", "cpu ratio");
    // The least work per lane at which a lane count's CPU stayed within 1.25x of one lane's, and
    // the most at which it did not.
    std::size_t paysFrom = 0, costsUpTo = 0;
    for (const CShape& s : kShapes) {
        const std::size_t work = WorkOf(s);
        const CFigure one = Time(s, 1, pictures);
        for (int lanes = 1; lanes <= machine; lanes += lanes < 4 ? 1 : 2) {
            const CFigure f = lanes == 1 ? one : Time(s, lanes, pictures);
            const std::size_t perLane = work / std::size_t(lanes);
            char shape[32];
            std::snprintf(shape, sizeof shape, "%dx%d->%dx%d", s.sourceWidth, s.sourceHeight,
                          s.width, s.height);
            const double cpuRatio = f.cpuMs / one.cpuMs;
            std::printf("%-22s %10zu %5d %9.3f %9.3f %10.2f %9.2f\n", shape, perLane, lanes,
                        f.wallMs, f.cpuMs, f.wallMs / one.wallMs, cpuRatio);
            if (lanes > 1 && cpuRatio > 1.25)
                costsUpTo = std::max(costsUpTo, perLane);
            else if (lanes > 1 && f.wallMs < one.wallMs)
                paysFrom = paysFrom == 0 ? perLane : std::min(paysFrom, perLane);
        }
    }
    pool.SetLanes(0);
    pool.DropUser();
    std::printf("\nlanes kept their CPU within 1.25x of one lane from %zu work a lane; above "
                "1.25x up to %zu; the converter takes %zu\n", paysFrom, costsUpTo,
                kivplat::kWorkPerLane);
    return 0;
}
