// SPDX-License-Identifier: MIT
#include "PlayStatistics.h"

#include <cstdio>

namespace kivplay {

PlayStatistics::Duration lateAfterFor(double framesPerSecond)
{
    const double rate = framesPerSecond > 0 ? framesPerSecond : 25.0;
    return std::chrono::round<PlayStatistics::Duration>(
        std::chrono::duration<double>(1.0 / rate));
}

std::string damageNote(long long damagedPackets, long long concealedPictures)
{
    std::string note;
    if (damagedPackets != 0)
        note = std::to_string(damagedPackets) +
               (damagedPackets == 1 ? " damaged packet" : " damaged packets");
    if (concealedPictures != 0) {
        note += note.empty() ? "" : ", ";
        note += std::to_string(concealedPictures) +
                (concealedPictures == 1 ? " picture" : " pictures") + " with damage concealed";
    }
    return note;
}

std::string summaryLine(const PlayStatistics& stats, double wallSeconds, double cpuSeconds,
                        long long damagedPackets, long long concealedPictures)
{
    char text[256];
    std::string line = "kivplay: " + std::to_string(stats.frames) +
                       (stats.frames == 1 ? " frame" : " frames");
    std::snprintf(text, sizeof text, " in %.2f s, ", wallSeconds);
    line += text;
    if (stats.frames == 1) {
        line += "no rate from a single picture";
    } else {
        std::snprintf(text, sizeof text, "%.2f fps", stats.framesPerSecond());
        line += text;
    }
    std::snprintf(text, sizeof text, ", CPU %.3f ms/frame, %lld late",
                  stats.frames ? cpuSeconds * 1000 / stats.frames : 0.0, stats.late);
    line += text;
    if (stats.late > 0) {
        std::snprintf(text, sizeof text, " (worst %u ms)", stats.worstLateMs);
        line += text;
    }
    const std::string damage = damageNote(damagedPackets, concealedPictures);
    if (!damage.empty())
        line += ", " + damage;
    return line;
}

} // namespace kivplay
