// SPDX-License-Identifier: MIT
// kivplay: plays a video file (or the built-in test pattern) through kivrender, the way a
// player program uses the library: one CRender bound to its window, pictures decoded ahead on
// a thread of their own, and each timed picture handed over a moment before it is due, so that
// the renderer's polling wait is short.
#include "DecodeAhead.h"
#include "FrameSource.h"
#include "Options.h"
#include "PlayClock.h"
#include "PlayStatistics.h"
#include "PngWriter.h"
#include "QuitSignals.h"
#include "Render.h"
#include "StatusLine.h"
#include "VideoWindow.h"

// The library's version: from its version header where the build has one, else from the
// project version the build passes in.
#if __has_include(<kivrender_version.h>)
#include <kivrender_version.h>
#define KIVPLAY_VERSION_TEXT KIVRENDER_VERSION_STRING
#else
#define KIVPLAY_VERSION_TEXT KIVPLAY_LIBRARY_VERSION
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#define kivIsTerminal(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define kivIsTerminal(f) isatty(fileno(f))
#endif

using namespace kivplay;

namespace {

// The renderer shows a timed picture once the clock lies less than this many milliseconds
// before its timestamp: 2 is "on time", at most 1 ms early.
constexpr unsigned short dueSpanMs = 2;
// How long before that span opens the player stops sleeping and calls InputData, whose wait
// then polls the clock for about this long: none, as the player's sleep ends on time (its
// clock and its wait run on the same steady clock), and every millisecond earlier is a
// millisecond of InputData spinning on the clock.
constexpr std::uint32_t wakeLeadMs = 0;
// Pictures decoded ahead of the one on screen.
constexpr std::size_t picturesAhead = 3;

// The play time at which to hand a picture due at `timestamp` to the renderer.
std::uint32_t handOverTime(std::uint32_t timestamp)
{
    const std::uint32_t spanStart = timestamp - std::min<std::uint32_t>(timestamp, dueSpanMs - 1);
    return spanStart - std::min(spanStart, wakeLeadMs);
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kivplay: %s\n", message.c_str());
    return 1;
}

using Seconds = std::chrono::duration<double>;

// Clears the signal handler before the objects it touches go away, on every way out of main.
class CSignalHandlerScope {
public:
    CSignalHandlerScope(CQuitSignals& signals, std::function<void()> handler) : signals(signals)
    {
        signals.onSignal(std::move(handler));
    }
    ~CSignalHandlerScope() { signals.onSignal(nullptr); }
    CSignalHandlerScope(const CSignalHandlerScope&) = delete;
    CSignalHandlerScope& operator=(const CSignalHandlerScope&) = delete;

private:
    CQuitSignals& signals;
};

// The decoder's messages go to the status output for as long as it lives (with -v; dropped
// otherwise), and nowhere once it is gone, however late a decoding thread logs.
class CDecoderLogScope {
public:
    CDecoderLogScope(CStatusLine& status, bool verbose)
    {
        if (verbose)
            routeDecoderLog([&status](const std::string& line) { status.note(line.c_str()); });
        else
            routeDecoderLog(nullptr);
    }
    ~CDecoderLogScope() { routeDecoderLog(nullptr); }
    CDecoderLogScope(const CDecoderLogScope&) = delete;
    CDecoderLogScope& operator=(const CDecoderLogScope&) = delete;
};

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: the signals are then taken by the watcher thread alone.
    CQuitSignals signals;

    PlayOptions options;
    std::string error;
    switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseResult::Help:
        std::fputs(usageText(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("kivplay (kivrender %s)\n", KIVPLAY_VERSION_TEXT);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "kivplay: %s\nTry 'kivplay --help'.\n", error.c_str());
        return 2;
    case ParseResult::Ok:
        break;
    }

    // Before anything is opened: a screenshot that could not be written is better known now
    // than after the whole clip.
    if (!options.screenshot.empty() && !canWriteFile(options.screenshot, error))
        return fail("screenshot: " + error);

    CStatusLine status(stderr, kivIsTerminal(stderr) != 0);
    CDecoderLogScope decoderLog(status, options.verbose);
    std::unique_ptr<IFrameSource> source =
        options.file.empty() ? openPatternSource(options.patternSize.width, options.patternSize.height)
                             : openFileSource(options.file, error);
    if (!source)
        return fail(error);
    const SourceInfo info = source->info();
    const enuPixFmt format = formatFor(options.format, info.native);
    source->setFormat(format);
    CDecodeAhead decoder(*source, options.loop, picturesAhead);

    // The first picture is decoded before anything is shown, so that a file that opens but
    // cannot be decoded is reported as such.
    Picture* picture = nullptr;
    ReadResult read = decoder.take(picture, error);
    if (read == ReadResult::Error)
        return fail("'" + options.file + "': " + error);
    if (read == ReadResult::End) {
        const std::string damage =
            damageNote(source->damagedPackets(), source->concealedPictures());
        return fail("'" + options.file + "' holds no pictures that can be shown" +
                    (damage.empty() ? "" : " (" + damage + ")"));
    }

    CPlayClock clock;
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> redrawWanted{false};
    std::mutex lostLock;
    std::string lostReason; // set once when the window goes away under us
    auto quit = [&] {
        quitRequested = true;
        clock.stop(); // ends the player's sleep and any wait of the renderer at once
    };
    CSignalHandlerScope signalHandler(signals, quit);

    // The picture in its display aspect, unless --window says otherwise; the renderer scales.
    const Size windowSize = windowSizeFor(info.width, info.height, info.sampleAspect, options.window);
    const int windowWidth = windowSize.width;
    const int windowHeight = windowSize.height;
    WindowHandlers handlers;
    handlers.togglePause = [&clock, &status] {
        status.note(clock.togglePause() ? "paused" : "playing");
    };
    handlers.quit = quit;
    handlers.exposed = [&] {
        redrawWanted = true;
        clock.interrupt();
    };
    handlers.lost = [&](const std::string& reason) {
        {
            std::lock_guard<std::mutex> guard(lostLock);
            if (lostReason.empty())
                lostReason = reason;
        }
        quit();
    };
    std::unique_ptr<IVideoWindow> window = openVideoWindow(
        windowWidth, windowHeight,
        "kivplay - " + (options.file.empty() ? std::string("test pattern") : options.file), handlers,
        error);
    if (!window)
        return fail(error);

    CRender render;
    if (render.Init(window->handle(), info.width, info.height, format) != 0)
        return fail(std::string("the renderer cannot show ") + formatName(format) + " " +
                    std::to_string(info.width) + "x" + std::to_string(info.height) +
                    " pictures in this window");
    CPlayClock::CRendererView rendererClock(clock);
    if (!options.untimed)
        render.setPlayer(&rendererClock);

    const std::string turned =
        info.rotation ? ", turned " + std::to_string(info.rotation) + " degrees clockwise" : "";
    std::fprintf(stderr, "kivplay: %s, %dx%d at %.3g fps%s, shown as %s in a %dx%d window%s\n",
                 info.description.c_str(), info.width, info.height, info.framesPerSecond,
                 turned.c_str(), formatName(format), windowWidth, windowHeight,
                 options.untimed ? ", untimed" : "");

    PlayStatistics stats;
    stats.lateAfter = lateAfterFor(info.framesPerSecond);
    Picture* onScreen = nullptr; // kept to draw again while paused
    int exitCode = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    clock.start();
    status.restart();
    while (!quitRequested) {
        // Sleep until the picture is nearly due (untimed: while paused), drawing the last
        // picture again when the window was uncovered meanwhile.
        const std::uint32_t timestamp = picture->timestampMs;
        const std::uint32_t wakeAt = options.untimed ? 0 : handOverTime(timestamp);
        CPlayClock::WaitResult waited;
        while ((waited = clock.waitUntil(wakeAt)) == CPlayClock::WaitResult::Interrupted)
            if (redrawWanted.exchange(false) && clock.paused() && onScreen)
                render.InputData(onScreen->data(), static_cast<unsigned int>(onScreen->size()),
                                 nullptr);
        if (waited == CPlayClock::WaitResult::Stopped)
            break;

        mediaParam param{};
        param.frameRate = dueSpanMs;
        param.timestamp = timestamp;
        // Counted from when it is handed over: the first picture's InputData also starts the
        // renderer's own machinery (threads, shared memory), which would shorten the first
        // interval by that much.
        const auto handedOverAt = clock.playedFor();
        render.InputData(picture->data(), static_cast<unsigned int>(picture->size()),
                         options.untimed ? nullptr : &param);
        if (options.untimed)
            stats.shown(handedOverAt);
        else
            stats.shown(handedOverAt, timestamp);
        decoder.release(onScreen);
        onScreen = picture;
        status.update(stats, clock.playedFor(), clock.paused());
        if (options.frames && stats.frames >= options.frames)
            break;

        read = decoder.take(picture, error);
        if (read == ReadResult::Error) {
            status.finish();
            std::fprintf(stderr, "kivplay: '%s': %s\n", options.file.c_str(), error.c_str());
            exitCode = 1;
            break;
        }
        if (read == ReadResult::End)
            break;
    }
    const double wallSeconds = Seconds(std::chrono::steady_clock::now() - wallStart).count();
    const double cpuSeconds = processCpuSeconds() - cpuStart;
    status.update(stats, clock.playedFor(), false, true);
    status.finish();

    std::string lost;
    {
        std::lock_guard<std::mutex> guard(lostLock);
        lost = lostReason;
    }
    if (!lost.empty()) {
        std::fprintf(stderr, "kivplay: %s\n", lost.c_str());
        exitCode = 1;
    } else if (!options.screenshot.empty() && !signals.received()) {
        RgbImage image;
        if (!window->capture(image, error) || !writePng(options.screenshot, image, error)) {
            std::fprintf(stderr, "kivplay: screenshot: %s\n", error.c_str());
            exitCode = 1;
        } else {
            std::fprintf(stderr, "kivplay: screenshot written to %s\n", options.screenshot.c_str());
        }
    }
    render.UnInit();

    // Frames a second of play, pauses left out; the time is the whole run's.
    const std::string summary = summaryLine(stats, wallSeconds, cpuSeconds,
                                            source->damagedPackets(), source->concealedPictures());
    std::printf("%s\n", summary.c_str());
    if (signals.received()) {
        std::fprintf(stderr, "kivplay: stopped by signal %d\n", signals.received());
        return signals.exitCode();
    }
    return exitCode;
}
