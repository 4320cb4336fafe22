// SPDX-License-Identifier: MIT
#include "StatusLine.h"

namespace kivplay {

void CStatusMeter::restart(TimePoint now)
{
    lastAt = now;
    lastFrames = 0;
    rate = 0;
    rateMeasured = false;
}

std::string CStatusMeter::line(TimePoint now, const PlayStatistics& stats, Duration played,
                               bool paused, bool last)
{
    const Duration since = now - lastAt;
    if (since < interval && !last)
        return std::string();
    // A few milliseconds hold a picture or none, which says nothing about the rate: a last line
    // that soon after the one before keeps that one's.
    if (since >= interval || (!rateMeasured && since > Duration::zero())) {
        rate = (stats.frames - lastFrames) / std::chrono::duration<double>(since).count();
        rateMeasured = true;
        lastAt = now;
        lastFrames = stats.frames;
    }
    char text[160];
    std::snprintf(text, sizeof text, "%9.2f s  frames %7lld  fps %6.1f  late %lld (worst %u ms)%s",
                  std::chrono::duration<double>(played).count(), stats.frames, rate, stats.late,
                  stats.worstLateMs, paused ? "  paused" : "");
    return text;
}

void CStatusLine::restart()
{
    std::lock_guard<std::mutex> guard(lock);
    meter.restart(std::chrono::steady_clock::now());
}

void CStatusLine::update(const PlayStatistics& stats, CStatusMeter::Duration played, bool paused,
                         bool last)
{
    if (!enabled)
        return;
    std::lock_guard<std::mutex> guard(lock);
    const std::string text = meter.line(std::chrono::steady_clock::now(), stats, played, paused, last);
    if (text.empty())
        return;
    // The spaces cover what is left of a longer line before it ("  paused").
    std::fprintf(out, "\r%s   ", text.c_str());
    std::fflush(out);
    shown = true;
}

void CStatusLine::finish()
{
    std::lock_guard<std::mutex> guard(lock);
    endLine();
}

void CStatusLine::note(const char* text)
{
    std::lock_guard<std::mutex> guard(lock);
    endLine();
    std::fprintf(out, "kivplay: %s\n", text);
    std::fflush(out);
}

void CStatusLine::endLine()
{
    if (shown)
        std::fputc('\n', out);
    shown = false;
}

} // namespace kivplay
